import { describe, expect, test } from "vitest";
import { ManualFrames } from "../test/frames";
import { frameLoop } from "./stageFrames";

describe("frameLoop", () => {
  test.each([
    ["a 60 Hz display", 1000 / 60, 60, [29, 31]],
    ["a 144 Hz display", 1000 / 144, 144, [29, 31]],
    ["a display slower than the stage", 50, 20, [20, 20]],
  ] as const)("on %s it steps at most 30 times a second, each step told the time since the last", (_, ms, frames, [low, high]) => {
    const source = new ManualFrames();
    const steps: number[] = [];
    frameLoop((elapsed) => (steps.push(elapsed), true), source);
    source.tick(ms, frames);
    expect(steps.length).toBeGreaterThanOrEqual(low);
    expect(steps.length).toBeLessThanOrEqual(high);
    expect(steps[0]).toBe(0);
    // The steps account for the whole second after the first one, whatever the display's rate.
    const sum = steps.reduce((a, b) => a + b, 0);
    expect(sum).toBeGreaterThan(1000 - 2 * Math.max(ms, 1000 / 30));
    expect(sum).toBeLessThanOrEqual(1000);
  });

  test("loops started at different times step on the same display frames", () => {
    const source = new ManualFrames();
    const first: number[] = [];
    const second: number[] = [];
    frameLoop(() => (first.push(source.now), true), source);
    source.tick(1000 / 60, 7);
    frameLoop(() => (second.push(source.now), true), source);
    source.tick(1000 / 60, 60);
    const since = first.filter((t) => t >= second[0]);
    expect(second.length).toBeGreaterThan(25);
    expect(since).toEqual(second);
  });

  test("ends when its step answers no, and when stopped", () => {
    const source = new ManualFrames();
    let left = 3;
    frameLoop(() => --left > 0, source);
    source.tick(50, 10);
    expect(left).toBe(0);
    expect(source.pending).toBe(false);

    let steps = 0;
    const stop = frameLoop(() => (steps++, true), source);
    source.tick(50, 2);
    stop();
    expect(source.pending).toBe(false);
    source.tick(50, 2);
    expect(steps).toBe(2);
  });
});
