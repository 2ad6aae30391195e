// The length a song plays for, when the deck's own reading and the stored length disagree: the
// bar's length, where seeks stop and where the change to the next song is planned.
import { describe, expect, test, vi } from "vitest";
import { flush, makeRig, playTo, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("song length", () => {
  test.each([
    // stored, deck's reading, shown length, where a click at 80 % lands, where a seek to 24 s lands
    ["a cut VBR file whose header claims the whole song", 18, 30, 18, 14.4, 18],
    ["a whole file read a little longer than stored", 30, 30.3, 30.3, 24.24, 24],
    ["a file the deck reads shorter than stored", 30, 18, 18, 14.4, 18],
    ["a song with no stored length", 0, 30, 30, 24, 24],
  ])("%s: stored %f s, read %f s, shown %f s", async (_what, stored, read, shown, click, far) => {
    const rig = makeRig([song(1, { duration: stored })]);
    await started(rig, [1], 0, read);
    expect(rig.state().duration).toBe(shown);
    rig.state().seek(0.8 * rig.state().duration);
    expect(rig.current().currentTime).toBeCloseTo(click, 6);
    rig.state().seek(24);
    expect(rig.current().currentTime).toBe(far);
  });

  test("a stored length that was too short gives way once the song plays on past it", async () => {
    const rig = makeRig([song(1, { duration: 10 })]);
    await started(rig, [1], 0, 20);
    await playTo(rig, 10.4);
    expect(rig.state().duration).toBe(10);
    await playTo(rig, 10.6);
    expect(rig.state().duration).toBe(20);
    rig.state().seek(15);
    expect(rig.current().currentTime).toBe(15);
  });

  // The change to the next song goes by the deck while its reading is within the margin of the
  // stored length: a stored length a little short must not cut the song off.
  test("a song stored a little short plays on to the deck's end before the next takes over", async () => {
    const rig = makeRig([song(1, { duration: 10 }), song(2, { duration: 100 })]);
    await started(rig, [1, 2], 0, 10.4);
    await playTo(rig, 5);
    await flush();
    rig.standby().readyState = 2;
    await playTo(rig, 10.2);
    expect(rig.state().index).toBe(0);
    expect(rig.current().paused).toBe(false);
    await playTo(rig, 10.26);
    expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
  });

  // A file cut short whose header tells the whole song: the deck reads it far longer than stored,
  // and fails where its data ends. The change is planned at the stored end.
  test.each([
    // crossfade, last time before the change, time of the change, ramps
    ["a gapless change", 0, 3.7, 3.76, []],
    ["a 1 s crossfade", 1, 2.85, 2.9, ["ramp deck1 in 1", "ramp deck0 out 1"]],
  ])("a cut file: %s at its stored end", async (_name, crossfade, before, at, ramps) => {
    const rig = makeRig([song(1, { duration: 3.9 }), song(2, { duration: 100 })], { attached: true });
    rig.state().setCrossfade(crossfade);
    await started(rig, [1, 2], 0, 8);
    expect(rig.state().duration).toBe(3.9);
    await playTo(rig, 1);
    await flush();
    rig.standby().readyState = 2;
    await playTo(rig, before);
    expect(rig.state().index).toBe(0);
    await playTo(rig, at);
    expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
    expect(rig.graph.calls.filter((c) => c.startsWith("ramp"))).toEqual(ramps);
  });

  test("a song played on past its stored length changes at the deck's end", async () => {
    // The next song could not be prepared in time: the stored length gave way to the deck's.
    const rig = makeRig([song(1, { duration: 10 }), song(2, { duration: 100 })]);
    await started(rig, [1, 2], 0, 20);
    await playTo(rig, 10.6);
    expect(rig.state().duration).toBe(20);
    await flush();
    rig.standby().readyState = 2;
    await playTo(rig, 12);
    expect(rig.state().index).toBe(0);
    await playTo(rig, 19.9);
    expect(rig.state().index).toBe(1);
  });

  // The deck's error where a cut file's data ends is the song's end: no notice, the next song,
  // and the cut song counted once. Anywhere else, or on a file read at its stored length, an
  // error is a broken file.
  test.each([
    // stored, deck's reading, the error at, a next song prepared, taken as the end
    ["prepared next song", 3.9, 8, 3.2, true, true],
    ["next song not prepared", 3.9, 8, 3.85, false, true],
    ["an error before the last second", 3.9, 8, 2.5, false, false],
    ["a deck that reads the stored length", 3.9, 4, 3.5, false, false],
  ])("a cut file's error: %s", async (_name, stored, read, errorAt, prepared, end) => {
    const rig = makeRig([song(1, { duration: stored }), song(2, { duration: 100 })]);
    await started(rig, [1, 2], 0, read);
    await playTo(rig, 1);
    await flush();
    // The next song is loading; prepared once the standby deck has data.
    if (prepared) rig.standby().readyState = 2;
    await playTo(rig, 2.1);
    rig.current().currentTime = errorAt;
    rig.current().fire("error");
    await flush();
    if (end) {
      expect(rig.toasts).toEqual([]);
      expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
      expect(rig.current().paused).toBe(false);
      expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
      expect(rig.deps.recordPlay).toHaveBeenCalledWith(1);
    } else {
      expect(rig.toasts.map((t) => t.text)).toEqual([`Can't play "Song 1" — the file may be missing or unsupported.`]);
      expect(rig.state().index).toBe(0);
    }
  });

  // With repeat one the cut song starts again: the deck's error at the cut leaves the element
  // unable to seek or play until it reads its file again.
  test.each([
    ["the deck's error at the cut", true],
    ["the deck's end at the cut", false],
  ])("repeat one on a cut file: %s plays it again from its start", async (_name, fails) => {
    const rig = makeRig([song(1, { duration: 3.9 }), song(2, { duration: 100 })]);
    rig.state().cycleRepeat();
    rig.state().cycleRepeat();
    expect(rig.state().repeat).toBe("one");
    await started(rig, [1, 2], 0, 8);
    await playTo(rig, 3.85);
    const deck = rig.current();
    const plays = deck.plays;
    if (fails) {
      deck.error = { code: 3 };
      deck.fire("error");
    } else {
      deck.fire("ended");
    }
    await flush();
    expect(rig.toasts).toEqual([]);
    expect(rig.state()).toMatchObject({ index: 0, current: { id: 1 } });
    expect(rig.current()).toBe(deck);
    expect(deck.error).toBeNull();
    expect(deck.currentTime).toBe(0);
    expect(deck.plays).toBe(plays + 1);
    expect(deck.paused).toBe(false);
  });

  test("a cut file that ends at its data starts the next song", async () => {
    const rig = makeRig([song(1, { duration: 18 }), song(2, { duration: 100 })]);
    await started(rig, [1, 2], 0, 30);
    await playTo(rig, 18);
    rig.current().pause();
    rig.current().fire("ended");
    await flush();
    expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
  });
});

// A deck may read a song longer than stored for a reason other than a cut (a length stored by an
// older reading of a file whose stream changes rate part-way): the core is asked, and only a
// file it finds cut ends at its stored length.
describe("a song read longer than stored", () => {
  test.each([
    // the core finds the file cut, shown length, time of the change to the next song
    ["cut short", true, 6, 6],
    ["whole", false, 12, 12],
  ])("a file the core finds %s", async (_name, cut, shown, change) => {
    const songFileCut = vi.fn(async () => cut);
    const rig = makeRig([song(1, { duration: 6 }), song(2, { duration: 100 })], { over: { songFileCut } });
    await started(rig, [1, 2], 0, 12);
    expect(songFileCut).toHaveBeenCalledWith(1);
    expect(rig.state().duration).toBe(shown);
    await playTo(rig, 1);
    await flush();
    rig.standby().readyState = 2;
    await playTo(rig, change - 0.2);
    expect(rig.state().index).toBe(0);
    await playTo(rig, change - 0.01);
    expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
  });

  test("the next song, whole but read longer than stored, plays to its deck's end", async () => {
    const songFileCut = vi.fn(async () => false);
    const rig = makeRig([song(1, { duration: 10 }), song(2, { duration: 6 }), song(3, { duration: 100 })], {
      over: { songFileCut },
    });
    await started(rig, [1, 2, 3], 0, 10);
    expect(songFileCut).not.toHaveBeenCalled();
    await playTo(rig, 1);
    await flush();
    rig.standby().loaded(12);
    rig.standby().readyState = 2;
    await playTo(rig, 9.99);
    expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
    await flush();
    expect(songFileCut).toHaveBeenCalledWith(2);
    expect(rig.state().duration).toBe(12);
    // The deck that played the first song is let go.
    await vi.advanceTimersByTimeAsync(1000);
    await playTo(rig, 6.5);
    expect(rig.state().index).toBe(1);
    await flush();
    rig.standby().readyState = 2;
    await playTo(rig, 11.8);
    expect(rig.state().index).toBe(1);
    await playTo(rig, 11.99);
    expect(rig.state()).toMatchObject({ index: 2, current: { id: 3 } });
  });

  test("a whole file's error at its stored end is a broken file's", async () => {
    const rig = makeRig([song(1, { duration: 3.9 }), song(2, { duration: 100 })], {
      over: { songFileCut: vi.fn(async () => false) },
    });
    await started(rig, [1, 2], 0, 8);
    await playTo(rig, 3.5);
    rig.current().fire("error");
    await flush();
    expect(rig.toasts.map((t) => t.text)).toEqual([`Can't play "Song 1" — the file may be missing or unsupported.`]);
    expect(rig.state().index).toBe(0);
  });
});
