// The saved player state: what is written, when, and what restore brings back.
import { describe, expect, test, vi } from "vitest";
import { flush, ids, makeRig, MemoryStorage, playTo, song, started, useFakeTimers } from "./fixtures/rig";
import { PLAYER_KEY } from "./rules";

useFakeTimers();

describe("saved state", () => {
  test("a 12,000-song queue is saved as its first 10,000 and restored at the last saved entry", async () => {
    const storage = new MemoryStorage();
    const songs = ids(12000).map((i) => song(i));
    const first = makeRig(songs, { storage });
    await first.state().playIds(ids(12000), 11000);
    await flush();
    first.current().currentTime = 42.7;
    await vi.advanceTimersByTimeAsync(500);
    const saved = JSON.parse(storage.getItem(PLAYER_KEY) as string);
    expect(saved.queue).toHaveLength(10000);
    expect(saved).toMatchObject({ index: 11000, position: 42, volume: 0.8, repeat: "off" });

    const second = makeRig(songs, { storage });
    await second.state().restore();
    expect(second.state().index).toBe(9999);
    expect(second.state().current?.id).toBe(10000);
    expect(second.current().plays).toBe(0);
    second.current().loaded(200);
    expect(second.current().currentTime).toBe(42);
  });

  test("restore after something already plays changes nothing", async () => {
    const storage = new MemoryStorage();
    storage.setItem(PLAYER_KEY, JSON.stringify({ queue: [1, 2], index: 1 }));
    const rig = makeRig([song(1), song(2), song(3)], { storage });
    await rig.state().playIds([3]);
    await rig.state().restore();
    expect(rig.state().queue).toEqual([3]);
    expect(rig.state().current?.id).toBe(3);
  });

  test("saved settings become the start values and set both decks' volume", () => {
    const storage = new MemoryStorage();
    storage.setItem(PLAYER_KEY, JSON.stringify({ volume: 0.3, muted: true, repeat: "one", crossfade: 4.2 }));
    const rig = makeRig([], { storage });
    expect(rig.state()).toMatchObject({ volume: 0.3, muted: true, repeat: "one", crossfade: 4.2 });
    expect(rig.decks.map((d) => d.volume)).toEqual([0, 0]);
    rig.state().setVolume(0.5);
    expect(rig.decks.map((d) => d.volume)).toEqual([0.5, 0.5]);
    expect(rig.state().muted).toBe(false);
  });

  test("a save is written every 10 s while playing", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1)], { storage });
    await started(rig, [1]);
    await vi.advanceTimersByTimeAsync(600);
    storage.items.clear();
    rig.current().currentTime = 17.2;
    await vi.advanceTimersByTimeAsync(10500);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string).position).toBe(17);
  });

  // Written at once, with no timer run: a quit or a crash right after still finds it.
  test.each<[string, (rig: ReturnType<typeof makeRig>) => void, number]>([
    ["a seek", (rig) => rig.state().seek(62.4), 62],
    ["a pause", (rig) => {
      rig.current().currentTime = 71.6;
      rig.state().toggle();
    }, 71],
    ["a restart by Previous", (rig) => {
      rig.current().currentTime = 71.6;
      rig.state().prev();
    }, 0],
  ])("%s of the second song is saved at once and restored there", async (_what, act, position) => {
    const storage = new MemoryStorage();
    const songs = [song(1), song(2), song(3)];
    const first = makeRig(songs, { storage });
    await started(first, [1, 2, 3], 1);
    first.current().currentTime = 30;
    await vi.advanceTimersByTimeAsync(600);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 1, position: 30 });
    act(first);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ queue: [1, 2, 3], index: 1, position });

    const second = makeRig(songs, { storage });
    await second.state().restore();
    await flush();
    second.current().loaded(200);
    const back = second.state();
    expect([back.current?.id, second.current().currentTime, back.isPlaying]).toEqual([2, position, false]);
  });

  test("stopping at the end of the queue saves the start of the last song", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1)], { storage });
    await started(rig, [1]);
    // At its end the element pauses itself, then reports the end.
    rig.current().currentTime = 199.9;
    rig.current().pause();
    rig.current().fire("ended");
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 0, position: 0 });
  });

  test("leaving the page writes the position the deck last reported, even once the deck reads 0", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1), song(2)], { storage });
    await started(rig, [1, 2], 1);
    await playTo(rig, 37.4);
    rig.current().currentTime = 0;
    rig.player.leaving();
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 1, position: 37 });
  });

  test("a save while radio plays keeps the queue's entry at its start, not at the stream's time", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1), song(2)], { storage });
    await started(rig, [1, 2], 1);
    rig.current().currentTime = 50;
    await rig.state().playRadio({
      id: 1, uuid: null, name: "Night FM", url: "http://radio.example/live", homepage: null,
      favicon: null, country: null, codec: null, bitrate: null, tags: null,
    });
    await flush();
    rig.current().at(3000);
    rig.player.leaving();
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ queue: [1, 2], index: 1, position: 0 });
  });

  // A song the web view may not play through (an MP3) waits for the core's playable file while
  // the deck still holds the song before it, at that song's time.
  test.each<[string, (rig: ReturnType<typeof makeRig>) => unknown]>([
    ["Next", (rig) => rig.state().next()],
    ["playing an album", (rig) => rig.state().playIds([3, 4], 0)],
  ])("after %s, every save names the new song at its start until it plays", async (_what, act) => {
    const storage = new MemoryStorage();
    const mp3 = (id: number) => song(id, { path: `/music/${id}.mp3` });
    let answer: (path: string) => void = () => {};
    const rig = makeRig([mp3(1), mp3(2), mp3(3), mp3(4)], { storage });
    await started(rig, [1, 2], 0);
    await playTo(rig, 102.4);
    vi.mocked(rig.deps.playbackFile).mockImplementation(() => new Promise((r) => (answer = r)));
    vi.mocked(rig.deps.recordPlay).mockClear();
    void act(rig);
    await flush();
    const deck = rig.current();
    const newIndex = rig.state().index;
    expect(rig.state().current?.id).not.toBe(1);
    // Late reports of the old song's time, and the saves of the wait (its pause, the timer).
    deck.at(102.6);
    await vi.advanceTimersByTimeAsync(10600);
    const during = JSON.parse(storage.getItem(PLAYER_KEY) as string);
    expect([during.index, during.position]).toEqual([newIndex, 0]);
    expect(rig.state().position).toBe(0);
    expect(rig.deps.recordPlay).not.toHaveBeenCalled();
    rig.player.leaving();
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string).position).toBe(0);
    answer(`/cache/${rig.state().current?.id}.mp3`);
    await flush();
    deck.loaded(200);
    await playTo(rig, 4.2);
    rig.state().toggle();
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: newIndex, position: 4 });
  });

  test("a save before a restored song has moved to its place keeps that place", async () => {
    const storage = new MemoryStorage();
    storage.setItem(PLAYER_KEY, JSON.stringify({ queue: [1, 2], index: 1, position: 41 }));
    const rig = makeRig([song(1), song(2)], { storage });
    await rig.state().restore();
    await flush();
    rig.current().fire("timeupdate");
    rig.player.leaving();
    rig.state().setVolume(0.4);
    await vi.advanceTimersByTimeAsync(600);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 1, position: 41 });
    rig.current().loaded(200);
    expect(rig.current().currentTime).toBe(41);
  });

  // Storage may be switched off, or full: reading gives the defaults, a failed write is dropped.
  test("storage that refuses every read and write leaves the defaults and a working player", async () => {
    const storage = {
      getItem(): string | null {
        throw new DOMException("denied", "SecurityError");
      },
      setItem(): void {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    const rig = makeRig([song(1)], { over: { storage } });
    expect(rig.state()).toMatchObject({ volume: 0.8, muted: false, repeat: "off", crossfade: 0 });
    await started(rig, [1]);
    rig.state().setVolume(0.5);
    await vi.advanceTimersByTimeAsync(10600);
    expect(rig.state()).toMatchObject({ volume: 0.5, isPlaying: true });
  });
});

// The web engine writes local storage to the disk only now and then; the desktop program keeps a
// second copy in its data folder, and the page starts from the one saved last.
describe("the kept copy beside local storage", () => {
  /** The desktop program's side: what the page sent, and what it had when the page started. */
  function keptCopies(atStart: Record<string, string> = {}) {
    const sent: { name: string; text: string }[] = [];
    let release: () => void = () => {};
    const answered = new Promise<void>((r) => (release = r));
    return {
      sent,
      release,
      copies: {
        atStart: (name: string) => atStart[name] ?? null,
        keep: (name: string, text: string) => {
          sent.push({ name, text });
          return answered;
        },
      },
    };
  }

  test("every save goes to both copies with the same text, stamped later each time", async () => {
    const storage = new MemoryStorage();
    const kept = keptCopies();
    const rig = makeRig([song(1), song(2)], { storage, over: { kept: kept.copies } });
    await started(rig, [1, 2], 1);
    rig.current().currentTime = 12;
    rig.state().toggle();
    rig.state().seek(20);
    const last = kept.sent[kept.sent.length - 1];
    expect(last.name).toBe(PLAYER_KEY);
    expect(last.text).toBe(storage.getItem(PLAYER_KEY));
    expect(JSON.parse(last.text)).toMatchObject({ queue: [1, 2], index: 1, position: 20 });
    const stamps = kept.sent.map((k) => JSON.parse(k.text).saveNo as number);
    expect(stamps.length).toBeGreaterThanOrEqual(2);
    for (let i = 1; i < stamps.length; i++) expect(stamps[i]).toBeGreaterThan(stamps[i - 1]);
  });

  // A crash: local storage on the disk is behind the kept copy (or empty in a new profile); a
  // kept copy that failed to be written is behind local storage.
  test.each<[string, Record<string, unknown> | null, Record<string, unknown> | null, number[], number]>([
    ["local storage behind", { queue: [1], index: 0, position: 3, volume: 0.2, savedAt: 100 }, { queue: [2, 3], index: 1, position: 14, volume: 0.6, savedAt: 200 }, [2, 3], 0.6],
    ["local storage empty", null, { queue: [2, 3], index: 1, position: 14, volume: 0.6, savedAt: 200 }, [2, 3], 0.6],
    ["local storage from before the kept copy", { queue: [1], index: 0, position: 3, volume: 0.2 }, { queue: [2, 3], index: 1, position: 14, volume: 0.6, savedAt: 1 }, [2, 3], 0.6],
    ["the kept copy behind", { queue: [1], index: 0, position: 3, volume: 0.2, savedAt: 300 }, { queue: [2, 3], index: 1, position: 14, volume: 0.6, savedAt: 200 }, [1], 0.2],
    ["no kept copy", { queue: [1], index: 0, position: 3, volume: 0.2, savedAt: 300 }, null, [1], 0.2],
    ["a kept copy that is not JSON", { queue: [1], index: 0, position: 3, volume: 0.2 }, "{\"queue\":[2" as unknown as null, [1], 0.2],
  ])("starts from the copy saved last: %s", async (_what, local, kept, queue, volume) => {
    const storage = new MemoryStorage();
    if (local) storage.setItem(PLAYER_KEY, JSON.stringify(local));
    const atStart: Record<string, string> = kept === null ? {} : { [PLAYER_KEY]: typeof kept === "string" ? kept : JSON.stringify(kept) };
    const rig = makeRig([song(1), song(2), song(3)], { storage, over: { kept: keptCopies(atStart).copies } });
    expect(rig.state().volume).toBe(volume);
    await rig.state().restore();
    expect(rig.state().queue).toEqual(queue);
  });

  // Each field comes from the copy saved last that holds it valid: a damaged field of the newer
  // copy falls back to the other copy's, not to the default, and never wins over a good one.
  test.each<[string, Record<string, unknown>, Record<string, unknown>, { queue: number[] | null; index: number; position: number; volume: number; repeat: string }]>([
    ["a newer queue of the wrong type", { queue: [1, 2], index: 1, position: 33, volume: 0.4, saveNo: 3 }, { queue: "2,3", index: 0, position: 5, volume: 0.6, saveNo: 4 }, { queue: [1, 2], index: 1, position: 33, volume: 0.6, repeat: "off" }],
    ["a newer negative volume", { queue: [1], index: 0, position: 3, volume: 0.4, repeat: "all", saveNo: 3 }, { queue: [2, 3], index: 1, position: 14, volume: -0.5, repeat: 7, saveNo: 4 }, { queue: [2, 3], index: 1, position: 14, volume: 0.4, repeat: "all" }],
    ["a volume past full, and one that is no number", { queue: [1], index: 0, position: 3, volume: 1.5, saveNo: 3 }, { volume: "loud", saveNo: 4 }, { queue: [1], index: 0, position: 3, volume: 1, repeat: "off" }],
    ["an index past the queue", { queue: [1, 2], index: 0, position: 3, saveNo: 3 }, { queue: [2, 3], index: 9, position: 14, saveNo: 4 }, { queue: [2, 3], index: 1, position: 14, volume: 0.8, repeat: "off" }],
  ])("takes each field from the copy saved last that holds it valid: %s", async (_what, local, kept, expected) => {
    const storage = new MemoryStorage();
    storage.setItem(PLAYER_KEY, JSON.stringify(local));
    const rig = makeRig([song(1), song(2), song(3)], { storage, over: { kept: keptCopies({ [PLAYER_KEY]: JSON.stringify(kept) }).copies } });
    await rig.state().restore();
    await flush();
    rig.current().loaded(200);
    const s = rig.state();
    expect({ queue: s.queue, index: s.index, position: rig.current().currentTime, volume: s.volume, repeat: s.repeat }).toEqual(expected);
    expect(rig.decks.map((d) => d.volume)).toEqual([expected.volume, expected.volume]);
  });

  test("leaving settles only once the kept copy has been taken", async () => {
    const kept = keptCopies();
    const rig = makeRig([song(1)], { over: { kept: kept.copies } });
    await started(rig, [1]);
    await playTo(rig, 8.6);
    let settled = false;
    void rig.player.leaving().then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    expect(JSON.parse(kept.sent[kept.sent.length - 1].text)).toMatchObject({ position: 8 });
    kept.release();
    await flush();
    expect(settled).toBe(true);
  });
});
