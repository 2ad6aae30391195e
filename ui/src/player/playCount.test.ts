// Play counting: once per load, at min(30 s, half the song).
import { describe, expect, test, vi } from "vitest";
import { makeRig, playTo, song, started, useFakeTimers } from "./fixtures/rig";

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
});
