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
    // Play loads the fifth song again; it plays, so its later failure starts a new run.
    rig.state().toggle();
    await flush();
    rig.current().fire("playing");
    rig.current().fire("error");
    await vi.advanceTimersByTimeAsync(800);
    expect(rig.state().index).toBe(5);
  });

  test("the fifth failure in a row leaves the player stopped, and Play tries that song again", async () => {
    const rig = makeRig(ids(7).map((i) => song(i)));
    await rig.state().playIds(ids(7));
    await flush();
    for (let k = 0; k < 5; k++) {
      expect(rig.state().isPlaying).toBe(true);
      rig.current().fire("error");
      await vi.advanceTimersByTimeAsync(800);
    }
    // Shown as stopped beside its notice: no Pause button, no turning reels.
    expect(rig.state()).toMatchObject({ index: 4, isPlaying: false, current: { id: 5 } });
    expect(rig.current().paused).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(rig.state()).toMatchObject({ index: 4, isPlaying: false });

    const plays = rig.current().plays;
    rig.state().toggle();
    await flush();
    expect(rig.current().src).toContain("5.flac");
    expect(rig.current().plays).toBe(plays + 1);
    expect(rig.state().isPlaying).toBe(true);
  });
});
