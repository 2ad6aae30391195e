// Levelling trims on the decks.
import { describe, expect, test } from "vitest";
import { flush, makeRig, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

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
