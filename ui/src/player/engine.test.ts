// The composed player: transport actions and settings through the whole store.
import { describe, expect, test, vi } from "vitest";
import { flush, ids, makeRig, playTo, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("transport and settings", () => {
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
});

describe("a song that stalls", () => {
  const notice = 'Can\'t play "Song 1" — the file may be missing or unsupported.';

  test.each([
    ["its file answers: it plays on", true, false, [], 0],
    ["its file is gone: one notice, then the next song", false, false, [notice], 1],
    ["its file is gone and the deck's error came first: still one notice", false, true, [notice], 1],
  ])("%s", async (_what, answers, errorFirst, notices, index) => {
    const fileAnswers = vi.fn(async () => answers);
    const rig = makeRig(ids(2).map((i) => song(i)), { over: { fileAnswers } });
    await started(rig, ids(2));
    await playTo(rig, 30);
    const deck = rig.current();
    const src = deck.src;
    if (errorFirst) {
      Object.assign(deck, { error: { code: 2 } });
      deck.fire("error");
    }
    deck.fire("waiting");
    await flush();
    expect(fileAnswers).toHaveBeenCalledWith(src);
    // The web view's own error for the vanished file, half a minute later, adds nothing.
    if (!answers && !errorFirst) deck.fire("error");
    await vi.advanceTimersByTimeAsync(800);
    await flush();
    expect(rig.toasts.map((t) => t.text)).toEqual(notices);
    expect(rig.state().index).toBe(index);
    if (answers) expect(deck.src).toBe(src);
  });
});
