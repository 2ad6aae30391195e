import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { ManualFrames } from "../test/frames";
import { useUiStore } from "../stores/uiStore";
import { StageCassette } from "./StageCassette";

let frames: ManualFrames;

/** Display frames at 60 Hz for `ms` milliseconds. */
const run = (ms: number) => act(() => frames.tick(1000 / 60, Math.round(ms / (1000 / 60))));

/** The reels' angles in degrees, from the transform the stage gives them. */
const angles = (box: HTMLElement) =>
  [...box.querySelectorAll<SVGElement>(".reel")].map((reel) => Number(reel.style.transform.match(/^rotate\(([\d.]+)deg\)$/)?.[1]));

const packs = (box: HTMLElement) => ["left", "right"].map((side) => Number(box.querySelector(`[data-pack="${side}"]`)?.getAttribute("r")));

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

beforeEach(() => {
  frames = new ManualFrames();
  useUiStore.setState({ dialog: null });
});
afterEach(() => setHidden(false));

describe("the big cassette's reels", () => {
  test("turn a turn per 2.4 s while spinning, keep their angle when stopped and go on from there", () => {
    const { container, rerender } = render(<StageCassette title="T" spinning frames={frames} />);
    expect(container.querySelectorAll(".reel.running")).toHaveLength(2);
    run(600);
    const quarter = angles(container);
    expect(quarter[0]).toBeGreaterThan(80);
    expect(quarter[0]).toBeLessThan(91);
    expect(quarter[1]).toBe(quarter[0]);

    rerender(<StageCassette title="T" spinning={false} frames={frames} />);
    expect(frames.pending).toBe(false);
    run(1000);
    expect(angles(container)).toEqual(quarter);

    rerender(<StageCassette title="T" spinning frames={frames} />);
    run(1200);
    expect(angles(container)[0]).toBeGreaterThan(quarter[0] + 170);
  });

  test("stand still while the window is hidden", () => {
    const { container } = render(<StageCassette title="T" spinning frames={frames} />);
    run(300);
    setHidden(true);
    expect(frames.pending).toBe(false);
    const still = angles(container);
    run(1000);
    expect(angles(container)).toEqual(still);
    setHidden(false);
    run(300);
    expect(angles(container)[0]).toBeGreaterThan(still[0]);
  });
});

describe("the big cassette's tape packs", () => {
  test("take a step too small to see at once and slide over 0.6 s to a new place", () => {
    const { container, rerender } = render(<StageCassette title="T" progress={0} frames={frames} />);
    expect(packs(container)).toEqual([46, 17]);
    // The position moves on by less than a step: nothing to redraw.
    rerender(<StageCassette title="T" progress={0.001} frames={frames} />);
    expect(packs(container)).toEqual([46, 17]);
    rerender(<StageCassette title="T" progress={1 / 256} frames={frames} />);
    expect(packs(container)[0]).toBeCloseTo(46 - 29 / 256, 6);
    expect(frames.pending).toBe(false);

    // A seek to the middle of the side.
    rerender(<StageCassette title="T" progress={0.5} frames={frames} />);
    run(300);
    const [left] = packs(container);
    expect(left).toBeLessThan(46 - 29 * 0.15);
    expect(left).toBeGreaterThan(46 - 29 * 0.4);
    run(400);
    expect(packs(container)).toEqual([31.5, 31.5]);
    expect(frames.pending).toBe(false);
  });
});
