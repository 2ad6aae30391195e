// Radio playback: tuning, the automatic re-tune and the failing station, titles, transport.
import { describe, expect, test, vi } from "vitest";
import { flush, makeRig, song, started, useFakeTimers, type FakeDeck, type Rig } from "./fixtures/rig";

useFakeTimers();

describe("radio", () => {
  const station = {
    id: 1, uuid: null, name: "Night FM", url: "http://radio.example/live", homepage: null,
    favicon: null, country: null, codec: null, bitrate: null, tags: null,
  };

  test("a stream that drops after playing reconnects once; a second drop before playing gives one notice", async () => {
    const rig = makeRig([song(1)]);
    await rig.state().playRadio(station);
    await flush();
    expect(rig.state().radio?.status).toBe("connecting");
    rig.current().fire("playing");
    expect(rig.state().radio?.status).toBe("playing");
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    expect(rig.state().radio?.status).toBe("error");
    expect(rig.current().src).toBe("");
    expect(rig.toasts).toEqual([{ text: "Can't play Night FM — the station may be offline.", kind: "error" }]);
  });

  test("next and prev are ignored during radio; enqueue ends radio by loading the song", async () => {
    const rig = makeRig([song(1), song(2)]);
    await started(rig, [1, 2]);
    await rig.state().playRadio(station);
    await flush();
    rig.state().next();
    rig.state().prev();
    await flush();
    expect(rig.state().radio).not.toBeNull();
    expect(rig.state().queue).toEqual([1, 2]);
    rig.state().enqueue([song(2)]);
    await flush();
    expect(rig.state().radio).toBeNull();
    expect(rig.state().current?.id).toBe(2);
  });

  const offline = { text: "Can't play Night FM — the station may be offline.", kind: "error" };
  const refusal = (name: string) => Object.assign(new Error(name), { name });

  /** A rig whose tunes get keys that differ even within one millisecond. */
  function radioRig(): Rig {
    let clock = 0;
    return makeRig([song(1)], { over: { now: () => ++clock } });
  }

  /** The deck's plays wait; the function given back refuses the oldest waiting one. */
  function heldPlays(deck: FakeDeck): (err: Error) => void {
    const waiting: ((err: Error) => void)[] = [];
    deck.play = () => new Promise((_, reject) => waiting.push(reject));
    return (err) => waiting.shift()?.(err);
  }

  // A station that never plays: whichever way its stream fails, it is tuned again once, then
  // the station is in its error state with one notice, and later events of the dead stream add
  // nothing.
  const neverPlays: [string, (deck: FakeDeck) => () => void][] = [
    ["ends", (deck) => () => deck.fire("ended")],
    ["sends bytes that do not decode", (deck) => () => deck.fire("error")],
    [
      "refuses to play",
      (deck) => {
        const refuse = heldPlays(deck);
        return () => refuse(refusal("NotAllowedError"));
      },
    ],
    [
      "fails to decode and so refuses the play it was given (one failure, reported twice)",
      (deck) => {
        const refuse = heldPlays(deck);
        return () => {
          deck.fire("error");
          refuse(refusal("NotSupportedError"));
        };
      },
    ],
  ];
  test.each(neverPlays)("a station whose stream %s fails after one re-tune", async (_how, arm) => {
    const rig = radioRig();
    const fail = arm(rig.current());
    await rig.state().playRadio(station);
    await flush();
    fail();
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    expect(rig.state().radio?.status).toBe("connecting");
    fail();
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    expect(rig.state()).toMatchObject({ isPlaying: false, radio: { status: "error" } });
    expect(rig.current().src).toBe("");
    rig.current().fire("error");
    rig.current().fire("ended");
    await flush();
    expect(rig.toasts).toEqual([offline]);
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
  });

  // Each try of the station plays for the given seconds of stream time and then drops; with an
  // announced length, the deck's time jumps to it as the stream ends, as it does for a cut MP3
  // stream whose first frame tells the length of a whole file. Only a stream that has played for
  // a while earns another silent re-tune; one that drops sooner after a re-tune ends in the
  // notice, with no further tune.
  // With silence, the stream stops sending after its play and the deck waits for that many
  // milliseconds, showing the station as tuning, before the relay ends the stream (just before
  // the page would give it up itself).
  type DropWay = { announced?: number; silence?: number };
  const playsThenDrops: [string, number[], number, { text: string; kind: string }[], DropWay?][] = [
    ["plays 10 s before each of its drops", [10, 10, 10], 4, []],
    ["plays a moment, drops, and does the same after its re-tune", [0.1, 0.1], 2, [offline]],
    ["plays a while, drops, then plays a moment after its re-tune", [3, 0.1], 2, [offline]],
    ["plays just short of 10 s twice", [9.9, 9.9], 2, [offline]],
    ["settles after its first re-tune, then plays moments", [3, 12, 3, 3], 3, [offline]],
    ["plays a moment of a stream that announces 20 s, twice", [0.2, 0.2], 2, [offline], { announced: 20 }],
    ["plays 12 s and falls silent until its stream is dropped, twice", [12, 12], 3, [], { silence: 19_000 }],
    ["plays 3 s and falls silent, and again after its re-tune", [3, 3], 2, [offline], { silence: 19_000 }],
  ];
  test.each(playsThenDrops)("a station that %s", async (_how, plays, tunes, toasts, way = {}) => {
    const rig = radioRig();
    await rig.state().playRadio(station);
    await flush();
    for (const seconds of plays) {
      if (rig.state().radio?.status === "error") break;
      rig.current().fire("playing");
      expect(rig.state().radio?.status).toBe("playing");
      // Time updates a few times a second, as a playing deck sends them.
      for (let t = 0.25; t < seconds; t += 0.25) rig.current().at(t);
      rig.current().at(seconds);
      if (way.announced !== undefined) rig.current().at(way.announced);
      if (way.silence !== undefined) {
        rig.current().fire("waiting");
        await vi.advanceTimersByTimeAsync(way.silence);
        expect(rig.state().radio?.status).toBe("connecting");
      }
      rig.current().fire("ended");
      await flush();
    }
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(tunes);
    expect(rig.state().radio?.status).toBe(toasts.length ? "error" : "connecting");
    expect(rig.toasts).toEqual(toasts);
  });

  // After the stream has played, the deck's events and the milliseconds between them (a number),
  // or a press of play/pause ("toggle"); the station shows as tuning only when the deck has
  // waited for data for 3 s. Each status change is given with the milliseconds since the first
  // step.
  type Step = "waiting" | "playing" | "toggle" | number;
  const gaps: [string, Step[], string[], number][] = [
    ["waits for data 3 s", ["waiting", 3000], ["connecting at 3000"], 1],
    ["waits 8 s and then plays on", ["waiting", 8000, "playing"], ["connecting at 3000", "playing at 8000"], 1],
    [
      "plays on after waiting just short of 3 s, and later waits 3 s",
      ["waiting", 2990, "playing", 10_000, "waiting", 3000],
      ["connecting at 15990"],
      1,
    ],
    [
      "waits in short gaps one after another, which do not add up",
      ["waiting", 2000, "playing", 500, "waiting", 2000, "playing", 500, "waiting", 3000],
      ["connecting at 8000"],
      1,
    ],
    [
      "is paused while it waits, then played afresh and waits again",
      ["waiting", 1000, "toggle", 10_000, "toggle", "playing", "waiting", 3000],
      ["connecting at 11000", "playing at 11000", "connecting at 14000"],
      2,
    ],
  ];
  test.each(gaps)("a stream that %s", async (_how, steps, changes, tunes) => {
    const rig = radioRig();
    await rig.state().playRadio(station);
    await flush();
    rig.current().fire("playing");
    for (let t = 0.25; t <= 12; t += 0.25) rig.current().at(t);
    const start = Date.now();
    const seen: string[] = [];
    rig.player.store.subscribe((s, before) => {
      if (s.radio?.status !== before.radio?.status) seen.push(`${s.radio?.status} at ${Date.now() - start}`);
    });
    for (const step of steps) {
      if (typeof step === "number") await vi.advanceTimersByTimeAsync(step);
      else if (step === "toggle") {
        rig.state().toggle();
        await flush();
      } else rig.current().fire(step);
    }
    expect(seen).toEqual(changes);
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(tunes);
    expect(rig.toasts).toEqual([]);
  });

  // A stream that plays nothing for 20 s is given up as if it had ended, whatever still arrives:
  // here the station sends a byte now and then (a "progress" and a time update that does not
  // move) while the deck waits. Steps: seconds of sound played at its pace, milliseconds of
  // trickle, or a press of play/pause. Each tune and the notice are given with the milliseconds
  // since the station was chosen.
  type Stall = ["play", number] | ["trickle", number] | ["toggle"];
  const stalls: [string, Stall[], string[]][] = [
    [
      "plays 12 s and then trickles: a silent re-tune 20 s after its last sound, whose trickle from the head gives the notice",
      [["play", 12], ["trickle", 45_000]],
      ["tune at 0", "tune at 32000", "notice at 52000"],
    ],
    ["trickles from its head, and again after its re-tune", [["trickle", 45_000]], ["tune at 0", "tune at 20000", "notice at 40000"]],
    [
      "plays 3 s and trickles, and again after its re-tune",
      [["play", 3], ["trickle", 25_000], ["play", 3], ["trickle", 25_000]],
      ["tune at 0", "tune at 23000", "notice at 51000"],
    ],
    [
      "plays 12 s before each of its stalls",
      [["play", 12], ["trickle", 20_000], ["play", 12], ["trickle", 20_000], ["play", 12], ["trickle", 1000]],
      ["tune at 0", "tune at 32000", "tune at 64000"],
    ],
    ["plays on for two minutes", [["play", 120]], ["tune at 0"]],
    [
      "waits for data just short of 20 s, again and again, and plays on in between",
      [["play", 12], ["trickle", 19_500], ["play", 1], ["trickle", 19_500], ["play", 1], ["trickle", 19_500]],
      ["tune at 0"],
    ],
    ["is paused by the user while it plays", [["play", 5], ["toggle"], ["trickle", 60_000]], ["tune at 0"]],
    ["is paused by the user while it tunes in", [["trickle", 2000], ["toggle"], ["trickle", 60_000]], ["tune at 0"]],
    [
      "is paused by the user, played again a minute later, and trickles",
      [["play", 12], ["toggle"], ["trickle", 60_000], ["toggle"], ["trickle", 25_000]],
      ["tune at 0", "tune at 72000", "tune at 92000"],
    ],
  ];
  test.each(stalls)("a station that %s", async (_how, steps, events) => {
    const start = Date.now();
    const seen: string[] = [];
    let clock = 0;
    const rig = makeRig([song(1)], {
      over: {
        now: () => ++clock,
        radioStreamUrl: vi.fn(async (key: string) => {
          seen.push(`tune at ${Date.now() - start}`);
          return `http://127.0.0.1:9/stream/${key}?t=x`;
        }),
      },
    });
    rig.player.store.subscribe((s, before) => {
      if (s.radio?.status === "error" && before.radio?.status !== "error") seen.push(`notice at ${Date.now() - start}`);
    });
    await rig.state().playRadio(station);
    await flush();
    for (const [what, amount] of steps) {
      if (what === "toggle") {
        rig.state().toggle();
        await flush();
      } else if (what === "play") {
        // The deck's time moves in quarter seconds as the sound comes at its pace.
        const deck = rig.current();
        deck.fire("playing");
        for (let t = 0.25; t <= amount; t += 0.25) {
          await vi.advanceTimersByTimeAsync(250);
          deck.at(deck.currentTime + 0.25);
        }
      } else {
        const deck = rig.current();
        deck.fire("waiting");
        for (let left = amount; left > 0; left -= 5000) {
          await vi.advanceTimersByTimeAsync(Math.min(left, 5000));
          if (rig.current() !== deck || deck.paused) continue;
          deck.fire("progress");
          deck.at(deck.currentTime);
        }
      }
    }
    expect(seen).toEqual(events);
    expect(rig.toasts).toEqual(events.some((e) => e.startsWith("notice")) ? [offline] : []);
  });

  // Before its first sound, a stream's audio bytes reaching the deck (as the relay reports them,
  // once a second) count as progress: a station at a low rate, or one whose audio starts late,
  // plays once the deck holds the 30 KB it starts on. A trickle, or a rate well under the lowest
  // bitrate in use, is still given up; after the first sound only the deck's play counts.
  // `bytes` gives the audio bytes a connection has passed, by the milliseconds since its tune;
  // `plays` the seconds of sound the deck then gives before the stream stalls.
  type Flow = { bytes: (ms: number) => number; plays?: number; otherKey?: boolean };
  const DECK_START_BYTES = 30_000;
  const flows: [string, Flow, number, string[]][] = [
    ["sends 8 kbit/s from the tune, with no burst", { bytes: (ms) => ms }, 60_000, ["tune at 0", "playing at 30000"]],
    [
      "sends 32 kbit/s from 14 s after the tune",
      { bytes: (ms) => Math.max(0, ms - 14_000) * 4 },
      60_000,
      ["tune at 0", "playing at 22000"],
    ],
    [
      "sends a byte every 3 s",
      { bytes: (ms) => Math.floor(ms / 3000) },
      60_000,
      ["tune at 0", "tune at 20000", "notice at 40000"],
    ],
    [
      "sends 3.2 kbit/s, well under any station's rate",
      { bytes: (ms) => ms * 0.4 },
      60_000,
      ["tune at 0", "tune at 20000", "notice at 40000"],
    ],
    [
      "sends 8 kbit/s, but reported for an older tune",
      { bytes: (ms) => ms, otherKey: true },
      60_000,
      ["tune at 0", "tune at 20000", "notice at 40000"],
    ],
    [
      "plays 12 s and then stalls while its bytes still come",
      { bytes: (ms) => ms, plays: 12 },
      70_000,
      ["tune at 0", "playing at 30000", "tune at 62000"],
    ],
  ];
  test.each(flows)("a station that %s", async (_how, flow, horizon, events) => {
    const start = Date.now();
    const seen: string[] = [];
    let clock = 0;
    let key = "";
    let tunedAt = 0;
    const handlers = new Map<string, (event: { payload: unknown }) => void>();
    const rig = makeRig([song(1)], {
      over: {
        now: () => ++clock,
        listen: async (name, handler) => void handlers.set(name, handler),
        radioStreamUrl: vi.fn(async (k: string) => {
          seen.push(`tune at ${Date.now() - start}`);
          key = k;
          tunedAt = Date.now();
          return `http://127.0.0.1:9/stream/${k}?t=x`;
        }),
      },
    });
    rig.player.store.subscribe((s, before) => {
      const [now, was] = [s.radio?.status, before.radio?.status];
      if (now === "error" && was !== "error") seen.push(`notice at ${Date.now() - start}`);
      if (now === "playing" && was !== "playing") seen.push(`playing at ${Date.now() - start}`);
    });
    await rig.state().playRadio(station);
    await flush();
    let sounding = null as { deck: FakeDeck; left: number } | null;
    while (Date.now() - start < horizon) {
      await vi.advanceTimersByTimeAsync(1000);
      const deck = rig.current();
      if (rig.state().radio?.status === "error" || deck.paused) continue;
      if (sounding?.deck !== deck) sounding = null;
      const bytes = Math.floor(flow.bytes(Date.now() - tunedAt));
      if (bytes > 0) handlers.get("radio-flow")?.({ payload: { key: flow.otherKey ? "radio-0" : key, bytes } });
      if (sounding) {
        if (sounding.left > 0) deck.at(deck.currentTime + 1);
        else if (sounding.left === 0) deck.fire("waiting");
        sounding.left--;
      } else if (bytes >= DECK_START_BYTES) {
        deck.fire("playing");
        sounding = { deck, left: flow.plays ?? Infinity };
      }
    }
    expect(seen).toEqual(events);
    expect(rig.toasts).toEqual(events.some((e) => e.startsWith("notice")) ? [offline] : []);
  });

  test("play time of a dropped stream still on the deck does not count for its re-tune", async () => {
    const rig = radioRig();
    await rig.state().playRadio(station);
    await flush();
    rig.current().fire("playing");
    for (let t = 0.25; t <= 12; t += 0.25) rig.current().at(t);
    let answer!: (address: string) => void;
    vi.mocked(rig.deps.radioStreamUrl).mockImplementationOnce(() => new Promise((r) => (answer = r)));
    rig.current().fire("ended");
    await flush();
    // The old stream's last time update, while the re-tune waits for its address.
    rig.current().at(12);
    answer("http://127.0.0.1:9/stream/again?t=x");
    await flush();
    rig.current().fire("playing");
    rig.current().at(1);
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    expect(rig.toasts).toEqual([offline]);
  });

  test("an error of the song still on the deck while the station is asked for is not the station's", async () => {
    const rig = radioRig();
    await started(rig, [1]);
    let answer!: (address: string) => void;
    vi.mocked(rig.deps.radioStreamUrl).mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const tuned = rig.state().playRadio(station);
    rig.current().fire("error");
    answer("http://127.0.0.1:9/stream/a?t=x");
    await tuned;
    await flush();
    expect(rig.toasts).toEqual([]);
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(1);
    expect(rig.current().src).toBe("http://127.0.0.1:9/stream/a?t=x");
    // The stream's own error is.
    rig.current().fire("error");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
  });

  test("a failing relay request gives its own text at once, with no re-tune", async () => {
    const rig = radioRig();
    vi.mocked(rig.deps.radioStreamUrl).mockRejectedValueOnce("Radio links start with http:// or https://");
    await rig.state().playRadio(station);
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(1);
    expect(rig.state().radio?.status).toBe("error");
    expect(rig.toasts).toEqual([
      { text: "Can't play Night FM — Radio links start with http:// or https://", kind: "error" },
    ]);
  });

  test("play and pause: pausing stops the stream, play tunes afresh, also from the error state", async () => {
    const rig = radioRig();
    await rig.state().playRadio(station);
    await flush();
    rig.current().fire("playing");
    rig.state().toggle();
    expect(rig.current().src).toBe("");
    expect(rig.state()).toMatchObject({ isPlaying: false, radio: { status: "playing" } });
    rig.state().toggle();
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(2);
    expect(rig.current().paused).toBe(false);
    // Two drops before playing put it in the error state; play starts over with a re-tune to spare.
    rig.current().fire("ended");
    await flush();
    rig.current().fire("ended");
    await flush();
    expect(rig.state().radio?.status).toBe("error");
    rig.state().toggle();
    await flush();
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.radioStreamUrl).toHaveBeenCalledTimes(5);
    expect(rig.state().radio?.status).toBe("connecting");
    expect(rig.toasts).toEqual([offline]);
  });

  test("titles: only the latest tune's are shown; the same station keeps its title while re-tuning", async () => {
    const titles: ((event: { payload: unknown }) => void)[] = [];
    let clock = 0;
    const rig = makeRig([], {
      over: {
        now: () => ++clock,
        listen: async (_name, handler) => titles.push(handler),
      },
    });
    const title = (key: string, text: string) => titles.forEach((h) => h({ payload: { key, title: text } }));
    await rig.state().playRadio(station);
    title("radio-1", "First Song");
    expect(rig.state().radio?.title).toBe("First Song");
    expect(rig.session.metadata).toMatchObject({ title: "First Song", artist: "Night FM", album: "Radio" });
    await rig.state().playRadio(station);
    expect(rig.state().radio).toMatchObject({ title: "First Song", status: "connecting" });
    title("radio-1", "Old Song");
    expect(rig.state().radio?.title).toBe("First Song");
    title("radio-2", "Second Song");
    expect(rig.state().radio?.title).toBe("Second Song");
    await rig.state().playRadio({ ...station, name: "Day FM", url: "http://radio.example/day" });
    expect(rig.state().radio?.title).toBeNull();
  });
});
