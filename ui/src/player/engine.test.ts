import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { flush, makeRig, MemoryStorage, song, type Rig } from "./fixtures/rig";
import { PLAYER_KEY } from "./rules";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const ids = (n: number, from = 1) => Array.from({ length: n }, (_, k) => k + from);

async function started(rig: Rig, list: number[], start?: number, duration = 200) {
  await rig.state().playIds(list, start);
  await flush();
  rig.current().loaded(duration);
}

/** Moves the current deck to `t` and lets one engine tick run. */
async function playTo(rig: Rig, t: number) {
  rig.current().at(t);
  await vi.advanceTimersByTimeAsync(25);
}

describe("queue", () => {
  test.each([
    [7, 4],
    [-3, 0],
    [2, 2],
  ])("playIds with start %i on five songs plays entry %i", async (start, entry) => {
    const rig = makeRig(ids(5).map((i) => song(i)));
    await rig.state().playIds(ids(5), start);
    expect(rig.state().index).toBe(entry);
    expect(rig.state().current?.id).toBe(entry + 1);
    expect(rig.current().src).toBe(`zasset://localhost/music/${entry + 1}.flac`);
    expect(rig.state().isPlaying).toBe(true);
  });

  test("shuffled play starts with the chosen song; turning shuffle off restores the order around it", async () => {
    const songs = ids(6).map((i) => song(i));
    const rig = makeRig(songs);
    await rig.state().playSongs(songs, 2, { shuffle: true });
    const s = rig.state();
    expect(s.queue[0]).toBe(3);
    expect([...s.queue].sort()).toEqual(ids(6));
    expect(s.original).toEqual(ids(6));
    expect(s.shuffle).toBe(true);
    rig.state().toggleShuffle();
    expect(rig.state().queue).toEqual(ids(6));
    expect(rig.state().index).toBe(2);
    expect(rig.state().original).toBeNull();
    expect(rig.state().current?.id).toBe(3);
  });

  test("an explicit shuffle of false plays in order and keeps the shuffle setting", async () => {
    const rig = makeRig(ids(4).map((i) => song(i)));
    rig.state().toggleShuffle();
    await rig.state().playIds(ids(4), undefined, { shuffle: false });
    expect(rig.state().queue).toEqual(ids(4));
    expect(rig.state().shuffle).toBe(true);
  });

  test.each([
    [3, "previous entry", 0],
    [3.1, "restart", 1],
  ])("prev at %f s: %s", async (t, _what, index) => {
    const rig = makeRig(ids(3).map((i) => song(i)));
    await started(rig, ids(3), 1);
    rig.current().currentTime = t;
    rig.state().prev();
    await flush();
    expect(rig.state().index).toBe(index);
    expect(rig.current().currentTime).toBe(0);
  });

  test.each([
    ["all", 2],
    ["off", 0],
  ] as const)("prev on entry 0 with repeat %s goes to entry %i", async (repeat, index) => {
    const rig = makeRig(ids(3).map((i) => song(i)));
    if (repeat === "all") rig.state().cycleRepeat();
    await started(rig, ids(3));
    rig.state().prev();
    await flush();
    expect(rig.state().index).toBe(index);
  });

  test.each(["off", "one"] as const)("next on the last entry with repeat %s stops and rewinds", async (repeat) => {
    const rig = makeRig(ids(2).map((i) => song(i)));
    while (rig.state().repeat !== repeat) rig.state().cycleRepeat();
    await started(rig, ids(2), 1);
    await playTo(rig, 50);
    rig.state().next();
    await flush();
    expect(rig.state()).toMatchObject({ isPlaying: false, position: 0, index: 1, queue: ids(2) });
    expect(rig.current().paused).toBe(true);
    expect(rig.current().currentTime).toBe(0);
  });

  test("repeat one restarts the song at its end without counting it again; next still moves on", async () => {
    const rig = makeRig(ids(2).map((i) => song(i, { duration: 40 })));
    rig.state().cycleRepeat();
    rig.state().cycleRepeat();
    await started(rig, ids(2), 0, 40);
    await playTo(rig, 25);
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
    const deck = rig.current();
    deck.currentTime = 40;
    deck.fire("ended");
    await flush();
    expect(rig.state().index).toBe(0);
    expect(deck.currentTime).toBe(0);
    await playTo(rig, 30);
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
    rig.state().next();
    await flush();
    expect(rig.state().index).toBe(1);
  });

  test("removeAt keeps the current song and shifts the index; the current entry cannot be removed", async () => {
    const rig = makeRig(ids(4).map((i) => song(i)));
    await started(rig, ids(4), 2);
    rig.state().removeAt(2);
    expect(rig.state().queue).toEqual(ids(4));
    rig.state().removeAt(0);
    expect(rig.state().queue).toEqual([2, 3, 4]);
    expect(rig.state().index).toBe(1);
    expect(rig.state().current?.id).toBe(3);
  });

  test("clearUpcoming keeps up to the current song, or empties the queue when none is current", async () => {
    const rig = makeRig(ids(4).map((i) => song(i)));
    rig.player.store.setState({ queue: ids(4) });
    rig.state().clearUpcoming();
    expect(rig.state().queue).toEqual([]);
    await started(rig, ids(4), 1);
    rig.state().clearUpcoming();
    expect(rig.state().queue).toEqual([1, 2]);
  });

  test("enqueue and playNext: toasts, insertion point, and starting when nothing is current", async () => {
    const rig = makeRig(ids(6).map((i) => song(i)));
    rig.state().playNext([song(5), song(6)]);
    await flush();
    expect(rig.state().queue).toEqual([5, 6]);
    expect(rig.state().current?.id).toBe(5);
    expect(rig.toasts).toEqual([]);
    rig.state().playNext([song(1)]);
    rig.state().enqueue([song(2), song(3)]);
    expect(rig.state().queue).toEqual([5, 1, 6, 2, 3]);
    expect(rig.toasts.map((t) => t.text)).toEqual(['"Song 1" will play next', "Added 2 songs to the queue"]);
  });

  test("setCrossfade rounds to half seconds within 0 to 12", () => {
    const rig = makeRig();
    const cases: [number, number][] = [
      [3.3, 3.5],
      [0.25, 0.5],
      [20, 12],
      [-1, 0],
    ];
    for (const [given, kept] of cases) {
      rig.state().setCrossfade(given);
      expect(rig.state().crossfade).toBe(kept);
    }
  });

  test("toggle with no current song and an empty queue does nothing", () => {
    const rig = makeRig();
    rig.state().toggle();
    expect(rig.decks.every((d) => d.plays === 0)).toBe(true);
  });

  test("a song the catalogue no longer has is skipped silently", async () => {
    const rig = makeRig([song(1), song(3)]);
    await rig.state().playIds([2, 3]);
    await flush();
    expect(rig.state().current?.id).toBe(3);
    expect(rig.state().index).toBe(1);
    expect(rig.toasts).toEqual([]);
  });

  test("a newer load wins over an older one still waiting for its song", async () => {
    const rig = makeRig([song(1), song(2)]);
    let answer!: (s: ReturnType<typeof song>[]) => void;
    vi.mocked(rig.deps.getSongs).mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const first = rig.state().playIds([1]);
    rig.state().remember([song(2)]);
    await rig.state().playIds([2]);
    answer([song(1)]);
    await first;
    expect(rig.state().current?.id).toBe(2);
    expect(rig.current().src).toContain("/music/2.flac");
  });
});

describe("play counting", () => {
  test.each([
    [40, 19.9, 20],
    [600, 29.9, 30],
  ])("a %i s song is counted at %f -> %f s, once", async (length, before, at) => {
    const rig = makeRig([song(1, { duration: length })]);
    await started(rig, [1], 0, length);
    await playTo(rig, before);
    expect(rig.deps.recordPlay).not.toHaveBeenCalled();
    await playTo(rig, at);
    rig.state().seek(0);
    await playTo(rig, at + 1);
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
    expect(rig.deps.recordPlay).toHaveBeenCalledWith(1);
  });

  test("a song of length 0 counts at its first time update", async () => {
    const rig = makeRig([song(1, { duration: 0 })]);
    await rig.state().playIds([1]);
    await playTo(rig, 0);
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
  });

  test("a failed count is not retried for the same load", async () => {
    const rig = makeRig([song(1, { duration: 40 })]);
    vi.mocked(rig.deps.recordPlay).mockRejectedValue("database is locked");
    await started(rig, [1], 0, 40);
    await playTo(rig, 21);
    await playTo(rig, 22);
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
  });
});

describe("decks and transitions", () => {
  async function nearEnd(rig: Rig, remaining: number) {
    const d = rig.current().duration;
    await playTo(rig, d - remaining);
    await flush();
  }

  test.each([
    [0, 12],
    [6, 18],
  ])("with crossfade %i the next song starts loading %i s before the end", async (fade, lead) => {
    const rig = makeRig([song(1, { duration: 100 }), song(2, { duration: 100 })], { attached: true });
    rig.state().setCrossfade(fade);
    await started(rig, [1, 2], 0, 100);
    await nearEnd(rig, lead + 0.05);
    expect(rig.standby().src).toBe("");
    await nearEnd(rig, lead - 0.05);
    expect(rig.standby().src).toBe("zasset://localhost/music/2.flac");
    expect(rig.standby().paused).toBe(true);
    expect(rig.graph.calls).toContain(`fade ${rig.standby() === rig.decks[0] ? "deck0" : "deck1"} 0`);
  });

  test("a crossfade swaps at the fade length, ramps both decks and retires the old deck after fade + 250 ms", async () => {
    const rig = makeRig(
      [song(1, { duration: 12, albumId: 5 }), song(2, { duration: 30, albumId: 6 })],
      { attached: true },
    );
    rig.state().setCrossfade(6);
    await started(rig, [1, 2], 0, 12);
    const old = rig.current();
    await nearEnd(rig, 11);
    rig.standby().readyState = 2;
    await nearEnd(rig, 4.05);
    expect(rig.state().index).toBe(0);
    await nearEnd(rig, 4);
    const fresh = rig.current();
    expect(fresh).not.toBe(old);
    expect(rig.state()).toMatchObject({ index: 1, position: 0, duration: 30 });
    expect(rig.state().current?.id).toBe(2);
    expect(rig.graph.calls.slice(-3)).toEqual(["fade deck1 0", "ramp deck1 in 4", "ramp deck0 out 4"]);
    expect(fresh.paused).toBe(false);
    await vi.advanceTimersByTimeAsync(4240);
    expect(old.src).not.toBe("");
    await vi.advanceTimersByTimeAsync(20);
    expect(old.src).toBe("");
    expect(rig.graph.calls.at(-1)).toBe("fade deck0 1");
  });

  test.each([
    ["same album, same-album crossfade off", 5, 5, false, "instant"],
    ["same album, same-album crossfade on", 5, 5, true, "fade"],
    ["no album ids", null, null, false, "fade"],
  ] as const)("%s: %s change", async (_name, a, b, albums, kind) => {
    const rig = makeRig(
      [song(1, { duration: 60, albumId: a }), song(2, { duration: 60, albumId: b })],
      { attached: true },
    );
    rig.state().setCrossfade(6);
    rig.state().setCrossfadeAlbums(albums);
    await started(rig, [1, 2], 0, 60);
    await nearEnd(rig, 17);
    rig.standby().readyState = 2;
    await nearEnd(rig, 0.2);
    expect(rig.state().index).toBe(kind === "fade" ? 1 : 0);
    await nearEnd(rig, 0.15);
    expect(rig.state().index).toBe(1);
    if (kind === "instant") {
      expect(rig.graph.calls.filter((c) => c.startsWith("ramp"))).toEqual([]);
      const old = rig.decks[0];
      await vi.advanceTimersByTimeAsync(390);
      expect(old.src).not.toBe("");
      await vi.advanceTimersByTimeAsync(20);
      expect(old.src).toBe("");
    } else {
      expect(rig.graph.calls.filter((c) => c.startsWith("ramp"))).toEqual(["ramp deck1 in 6", "ramp deck0 out 6"]);
    }
  });

  // What a listener hears at a change: the next song starts while the last one still plays,
  // ramped over the fade, or at full level for the last 0.15 s of a gapless change.
  test.each([
    ["a 2 s crossfade", 2, 3.99, 4, ["ramp deck1 in 2", "ramp deck0 out 2"], 2250],
    ["a gapless change", 0, 5.84, 5.86, [], 400],
  ])(
    "%s between two 6 s songs: the next song, primed ahead, starts before the last one stops",
    async (_name, crossfade, before, at, ramps, retireMs) => {
      const rig = makeRig([song(1, { duration: 6, albumId: 1 }), song(2, { duration: 6, albumId: 2 })], { attached: true });
      rig.state().setCrossfade(crossfade);
      await started(rig, [1, 2], 0, 6);
      const [old, fresh] = [rig.current(), rig.standby()];
      await nearEnd(rig, 5);
      expect([fresh.src, fresh.plays, fresh.paused]).toEqual(["zasset://localhost/music/2.flac", 1, true]);
      fresh.readyState = 2;
      await playTo(rig, before);
      expect(rig.state().index).toBe(0);
      await playTo(rig, at);
      expect(rig.state().index).toBe(1);
      expect([fresh.paused, fresh.currentTime, old.paused]).toEqual([false, 0, false]);
      expect(rig.graph.calls.filter((c) => c.startsWith("ramp"))).toEqual(ramps);
      if (ramps.length === 0) expect(rig.graph.calls.at(-1)).toBe("fade deck1 1");
      // The old song's own end is not taken for the new one's.
      old.fire("ended");
      await flush();
      expect(rig.state().index).toBe(1);
      await vi.advanceTimersByTimeAsync(retireMs - 10);
      expect(old.paused).toBe(false);
      await vi.advanceTimersByTimeAsync(10);
      expect([old.paused, old.src]).toEqual([true, ""]);
    },
  );

  test("without an attached graph every change is instant", async () => {
    const rig = makeRig([song(1, { duration: 60 }), song(2, { duration: 60 })], { attached: false });
    rig.state().setCrossfade(6);
    await started(rig, [1, 2], 0, 60);
    await nearEnd(rig, 17);
    rig.standby().readyState = 2;
    await nearEnd(rig, 1);
    expect(rig.state().index).toBe(0);
    await nearEnd(rig, 0.1);
    expect(rig.state().index).toBe(1);
  });

  test("seeking during a crossfade stops the old deck at once", async () => {
    const rig = makeRig([song(1, { duration: 60 }), song(2, { duration: 60 })], { attached: true });
    rig.state().setCrossfade(6);
    await started(rig, [1, 2], 0, 60);
    await nearEnd(rig, 17);
    rig.standby().readyState = 2;
    await nearEnd(rig, 5.9);
    const old = rig.decks[0];
    expect(rig.current()).toBe(rig.decks[1]);
    expect(old.src).not.toBe("");
    rig.state().seek(10);
    expect(old.src).toBe("");
    expect(old.paused).toBe(true);
  });

  test("repeat one prepares nothing ahead", async () => {
    const rig = makeRig([song(1, { duration: 30 }), song(2, { duration: 30 })], { attached: true });
    rig.state().cycleRepeat();
    rig.state().cycleRepeat();
    await started(rig, [1, 2], 0, 30);
    await nearEnd(rig, 1);
    expect(rig.standby().src).toBe("");
  });

  test("five unplayable files in a row: five notices, four skips; a song that plays resets the run", async () => {
    const rig = makeRig(ids(7).map((i) => song(i)));
    await rig.state().playIds(ids(7));
    await flush();
    for (let k = 0; k < 5; k++) {
      rig.current().fire("error");
      await vi.advanceTimersByTimeAsync(800);
    }
    expect(rig.toasts.map((t) => t.text)).toEqual(
      ids(5).map((i) => `Can't play "Song ${i}" — the file may be missing or unsupported.`),
    );
    expect(rig.state().index).toBe(4);
    rig.current().fire("playing");
    rig.current().fire("error");
    await vi.advanceTimersByTimeAsync(800);
    expect(rig.state().index).toBe(5);
  });

  test("a failed playable copy shows the core's text, stops the deck and does not skip", async () => {
    const rig = makeRig([song(1, { path: "/m/a.aiff" }), song(2)]);
    vi.mocked(rig.deps.playbackFile).mockRejectedValueOnce("Couldn't decode a.aiff");
    await rig.state().playIds([1, 2]);
    await flush();
    expect(rig.toasts).toEqual([{ text: `Can't play "Song 1" — Couldn't decode a.aiff`, kind: "error" }]);
    expect(rig.current().src).toBe("");
    expect(rig.state().index).toBe(0);
  });

  test("a playable copy is played from the path the core answers", async () => {
    const rig = makeRig([song(1, { path: "/m/Ünï b.M4A" })]);
    await rig.state().playIds([1]);
    await flush();
    expect(rig.deps.playbackFile).toHaveBeenCalledWith(1);
    expect(rig.current().src).toBe("zasset://localhost/cache/1.wav");
  });

  test("a copy that failed while preloading is not asked for again until the song is reached", async () => {
    const rig = makeRig([song(1, { duration: 100 }), song(2, { path: "/m/b.aif" })]);
    vi.mocked(rig.deps.playbackFile).mockRejectedValueOnce("no");
    await started(rig, [1, 2], 0, 100);
    await nearEnd(rig, 11);
    await nearEnd(rig, 10);
    await nearEnd(rig, 9);
    expect(rig.deps.playbackFile).toHaveBeenCalledTimes(1);
    expect(rig.toasts).toEqual([]);
    rig.current().fire("ended");
    await flush();
    expect(rig.deps.playbackFile).toHaveBeenCalledTimes(2);
    expect(rig.current().src).toBe("zasset://localhost/cache/2.wav");
  });

  test("a refused play shows a notice unless a newer source replaced it or the deck reports the file", async () => {
    const rig = makeRig([song(1), song(2)]);
    rig.decks[0].refuse = Object.assign(new Error("aborted"), { name: "AbortError" });
    await rig.state().playIds([1]);
    await flush();
    expect(rig.toasts).toEqual([]);
    // An undecodable file refuses play and fires "error": one notice, from the error.
    rig.decks[0].refuse = Object.assign(new Error("no supported sources"), { name: "NotSupportedError" });
    await rig.state().playIds([1]);
    await flush();
    rig.decks[0].fire("error");
    expect(rig.toasts.map((t) => t.text)).toEqual(['Can\'t play "Song 1" — the file may be missing or unsupported.']);
    rig.toasts.length = 0;
    rig.decks[0].refuse = Object.assign(new Error("not allowed"), { name: "NotAllowedError" });
    await rig.state().playIds([2]);
    await flush();
    expect(rig.toasts).toEqual([{ text: 'Can\'t play "Song 2"', kind: "error" }]);
  });
});

describe("levelling", () => {
  test("the trim follows the mode, and a song's fresher loudness is applied", async () => {
    const rig = makeRig([song(1, { loudness: -8, albumLoudness: -20, peak: 0.5 })]);
    await started(rig, [1]);
    expect(rig.graph.calls).toContain("trim deck0 1.000");
    rig.catalogue.set(1, song(1, { loudness: -10, albumLoudness: -20, peak: 0.5 }));
    rig.state().setLevelling("track");
    expect(rig.graph.calls.at(-1)).toBe("trim deck0 0.398");
    await flush();
    expect(rig.graph.calls.at(-1)).toBe("trim deck0 0.501");
    rig.state().setLevelling("album");
    expect(rig.graph.calls).toContain("trim deck0 1.585");
  });
});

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
});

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
});

describe("Media Session", () => {
  test("handlers drive the store and each load sets the metadata", async () => {
    const rig = makeRig([song(1, { album: null }), song(2)]);
    await started(rig, [1, 2]);
    expect(rig.session.metadata).toEqual({ title: "Song 1", artist: "Artist", album: "", artwork: [] });
    rig.session.handlers.get("seekto")?.({ seekTime: 50 });
    expect(rig.current().currentTime).toBe(50);
    rig.session.handlers.get("pause")?.({});
    expect(rig.state().isPlaying).toBe(false);
    rig.session.handlers.get("nexttrack")?.({});
    await flush();
    expect(rig.state().index).toBe(1);
  });

  // The session refuses images under the program's own scheme: covers go as blob: images.
  test("a song's cover follows as a blob: image; a song without one and radio release it", async () => {
    const rig = makeRig([
      song(1, { album: "Roja", artworkPath: "/art/roja.jpg" }),
      song(2, { album: "Roja", artworkPath: null }),
    ]);
    await started(rig, [1, 2]);
    await flush();
    expect(rig.session.metadata).toEqual({
      title: "Song 1", artist: "Artist", album: "Roja", artwork: [{ src: "blob:zasset://localhost/art/roja.jpg" }],
    });
    rig.state().next();
    await flush();
    expect(rig.session.metadata).toMatchObject({ title: "Song 2", artwork: [] });
    expect(rig.covers.release).toHaveBeenCalledTimes(1);
    await rig.state().playRadio({
      id: 1, uuid: null, name: "Night FM", url: "http://radio.example/live", homepage: null,
      favicon: "https://radio.example/icon.png", country: null, codec: null, bitrate: null, tags: null,
    });
    expect(rig.session.metadata).toMatchObject({ title: "Night FM", artwork: [{ src: "https://radio.example/icon.png" }] });
    expect(rig.covers.release).toHaveBeenCalledTimes(2);
  });

  test("a cover read that ends after the next song began is not shown", async () => {
    const rig = makeRig([song(1, { artworkPath: "/art/a.jpg" }), song(2, { artworkPath: "/art/b.jpg" })]);
    const late: ((url: string | null) => void)[] = [];
    rig.covers.image.mockImplementationOnce(() => new Promise((r) => late.push(r)));
    await started(rig, [1, 2]);
    rig.state().next();
    await flush();
    late[0]("blob:a");
    await flush();
    expect(rig.session.metadata).toMatchObject({ title: "Song 2", artwork: [{ src: "blob:zasset://localhost/art/b.jpg" }] });
  });
});
