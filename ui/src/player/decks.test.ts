// The two decks: preloading, crossfades, gapless changes and retiring the old deck.
import { describe, expect, test, vi } from "vitest";
import { flush, makeRig, playTo, song, started, useFakeTimers, type Rig } from "./fixtures/rig";

useFakeTimers();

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

});
