// The run of unplayable songs: a notice each, skipped until five in a row failed.
import { describe, expect, test, vi } from "vitest";
import { flush, ids, makeRig, song, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("error run", () => {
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
});
