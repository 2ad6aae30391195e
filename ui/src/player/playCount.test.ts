// Play counting: once per load, at min(30 s, half the song).
import { describe, expect, test, vi } from "vitest";
import { flush, makeRig, MemoryStorage, playTo, song, started, useFakeTimers } from "./fixtures/rig";
import { BUSY_RETRIES, BUSY_RETRY_MS, LIBRARY_BUSY } from "./playCount";
import { PLAYER_KEY } from "./rules";

useFakeTimers();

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

  // Another program's long write refuses the report: the play is told again later, not lost,
  // and a refusal of another kind is still not repeated.
  test.each([
    { what: "once the library is free", busyFor: 3, calls: 4 },
    { what: "until the tries run out", busyFor: Infinity, calls: BUSY_RETRIES + 1 },
  ])("a play met by a busy library is reported again $what", async ({ busyFor, calls }) => {
    const rig = makeRig([song(1, { duration: 40 })]);
    let refused = 0;
    vi.mocked(rig.deps.recordPlay).mockImplementation(async () => {
      if (refused++ < busyFor) throw LIBRARY_BUSY;
      return null;
    });
    await started(rig, [1], 0, 40);
    await playTo(rig, 21);
    for (let i = 0; i < BUSY_RETRIES + 5; i++) {
      await vi.advanceTimersByTimeAsync(BUSY_RETRY_MS);
    }
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(calls);
    expect(vi.mocked(rig.deps.recordPlay).mock.calls.every(([id]) => id === 1)).toBe(true);
  });
});

// Only time heard counts: the deck's play time may be moved past the mark by a seek or by a
// restored position, and neither is listening.
describe("heard time", () => {
  type Step = ["at", number] | ["seek", number];
  test.each<[string, { restoreAt?: number }, Step[], number | null]>([
    ["played through from the start", {}, [["at", 5], ["at", 10], ["at", 19.9], ["at", 20], ["at", 25]], 3],
    ["sought past the mark, then played 14 s to the end", {}, [["seek", 25], ["at", 25], ["at", 30], ["at", 39]], null],
    ["restored past the mark, then played 19 s", { restoreAt: 30 }, [["at", 30], ["at", 35], ["at", 40], ["at", 49]], null],
    ["restored at 10 s, then played 20 s", { restoreAt: 10 }, [["at", 10], ["at", 20], ["at", 29.9], ["at", 30]], 3],
    ["sought back after 15 s, then played 5 s more", {}, [["at", 15], ["seek", 0], ["at", 4.9], ["at", 5]], 3],
    ["sought forward in the middle", {}, [["at", 10], ["seek", 35], ["at", 39.9], ["at", 40]], null],
  ])("a 40 s song %s", async (_what, { restoreAt }, steps, countedAt) => {
    const storage = new MemoryStorage();
    const songs = [song(1, { duration: 40 })];
    let rig;
    if (restoreAt !== undefined) {
      storage.setItem(PLAYER_KEY, JSON.stringify({ queue: [1], index: 0, position: restoreAt }));
      rig = makeRig(songs, { storage });
      await rig.state().restore();
      await flush();
      rig.current().loaded(40);
      expect(rig.current().currentTime).toBe(restoreAt);
      rig.state().toggle();
    } else {
      rig = makeRig(songs, { storage });
      await started(rig, [1], 0, 40);
    }
    let counted: number | null = null;
    for (const [k, [kind, t]] of steps.entries()) {
      if (kind === "seek") rig.state().seek(t);
      else await playTo(rig, t);
      if (counted === null && vi.mocked(rig.deps.recordPlay).mock.calls.length > 0) counted = k;
    }
    expect(counted).toBe(countedAt);
    expect(vi.mocked(rig.deps.recordPlay).mock.calls.length).toBe(countedAt === null ? 0 : 1);
  });

  test("the next song counts from its own start, not from the time heard of the one before", async () => {
    const rig = makeRig([song(1, { duration: 40 }), song(2, { duration: 40 })]);
    await started(rig, [1, 2], 0, 40);
    await playTo(rig, 25);
    rig.state().next();
    await flush();
    rig.current().loaded(40);
    await playTo(rig, 19);
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
    await playTo(rig, 20);
    expect(vi.mocked(rig.deps.recordPlay).mock.calls).toEqual([[1], [2]]);
  });
});

test("a time update of the song before, while the next one's playable copy is made, is not the next one's", async () => {
  let made!: (path: string) => void;
  const copy = new Promise<string>((resolve) => (made = resolve));
  const rig = makeRig([song(1, { duration: 200 }), song(2, { duration: 200, path: "/music/2.m4a" })], {
    over: { playbackFile: vi.fn(() => copy) },
  });
  await started(rig, [1, 2], 0, 200);
  await playTo(rig, 150);
  expect(vi.mocked(rig.deps.recordPlay).mock.calls).toEqual([[1]]);
  rig.state().next();
  await flush();
  expect(rig.state().current?.id).toBe(2);
  // Pausing the deck for the wait reports the old song's time once more.
  rig.current().fire("timeupdate");
  made("/cache/2.wav");
  await flush();
  rig.current().loaded(200);
  await playTo(rig, 5);
  expect(vi.mocked(rig.deps.recordPlay).mock.calls).toEqual([[1]]);
  await playTo(rig, 30);
  expect(vi.mocked(rig.deps.recordPlay).mock.calls).toEqual([[1], [2]]);
});
