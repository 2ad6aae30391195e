// When the play time is read: on the deck's time updates, or on the slow clock's ticks while
// something on screen moves with the song.
import { describe, expect, test, vi } from "vitest";
import { makeRig, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

const TICK = 1000 / 6;

describe("the position clock", () => {
  test("while set, a playing deck's time is read on its ticks and its time updates are left to them", async () => {
    const rig = makeRig([song(1, { duration: 200 })]);
    await started(rig, [1]);
    rig.state().setPositionClock(TICK);
    rig.current().at(4);
    expect(rig.state().position).toBe(0);
    await vi.advanceTimersByTimeAsync(TICK);
    expect(rig.state().position).toBe(4);
    rig.current().currentTime = 4.2;
    await vi.advanceTimersByTimeAsync(TICK);
    expect(rig.state().position).toBe(4.2);

    // Paused: no ticks, and a seek's time update is read at once.
    rig.current().pause();
    const timers = vi.getTimerCount();
    rig.current().at(50);
    expect(rig.state().position).toBe(50);
    await vi.advanceTimersByTimeAsync(TICK);
    expect(vi.getTimerCount()).toBe(timers);

    // Playing again, ticks again; unset, the time updates again.
    await rig.current().play();
    rig.current().currentTime = 51;
    await vi.advanceTimersByTimeAsync(TICK);
    expect(rig.state().position).toBe(51);
    rig.state().setPositionClock(null);
    rig.current().at(52);
    expect(rig.state().position).toBe(52);
    rig.current().currentTime = 53;
    await vi.advanceTimersByTimeAsync(TICK);
    expect(rig.state().position).toBe(52);
  });

  test("time heard on the ticks counts the play", async () => {
    const rig = makeRig([song(1, { duration: 20 })]);
    await started(rig, [1], 0, 20);
    rig.state().setPositionClock(TICK);
    for (let t = 0; t <= 10.5; t += TICK / 1000) {
      rig.current().currentTime = t;
      await vi.advanceTimersByTimeAsync(TICK);
    }
    expect(rig.deps.recordPlay).toHaveBeenCalledTimes(1);
  });
});
