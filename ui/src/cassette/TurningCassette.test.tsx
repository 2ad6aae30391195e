import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { PlayingBars } from "../library/PlayingBars";
import { TurningCassette } from "./TurningCassette";

/** The reels' angles in degrees, from the transform they were given. */
const angles = (box: HTMLElement) =>
  [...box.querySelectorAll<SVGElement>("[data-reel]")].map((reel) => Number(reel.style.transform.match(/^rotate\(([\d.]+)deg\)$/)?.[1] ?? 0));

const packs = (box: HTMLElement) => ["left", "right"].map((side) => Number(box.querySelector(`[data-pack="${side}"]`)?.getAttribute("r")));

/** The player's reads of the play time, one every 250 ms of wall time, for `ms` of song after `from` s; ends on the last. */
function play(from: number, ms: number) {
  for (let t = 250; t <= ms; t += 250) {
    act(() => void vi.advanceTimersByTime(t === 250 ? 0 : 250));
    act(() => usePlayerStore.setState({ position: from + t / 1000 }));
  }
}

const initial = usePlayerStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  useUiStore.setState({ dialog: null });
  usePlayerStore.setState({ position: 10, isPlaying: true });
});
afterEach(() => {
  vi.useRealTimers();
  usePlayerStore.setState({ setPositionClock: initial.setPositionClock });
});

describe("a turning cassette", () => {
  test("draws its reels on layers of their own, outside the picture", () => {
    const { container } = render(<TurningCassette title="T" spinning />);
    const picture = container.querySelector("svg[role=img]") as SVGElement;
    expect(picture.querySelectorAll("[data-reel], .reel")).toHaveLength(0);
    const reels = [...container.querySelectorAll<SVGElement>("[data-reel]")];
    expect(reels.map((r) => [r.tagName.toLowerCase(), r.parentElement === picture.parentElement, r.style.willChange])).toEqual([
      ["svg", true, "transform"],
      ["svg", true, "transform"],
    ]);
    expect(reels.map((r) => r.getAttribute("class"))).toEqual(["reel running", "reel running"]);
  });

  test("turns its reels a turn per 2.4 s of song as the player reads its time, and keeps the angle when stopped", () => {
    const { container, rerender } = render(<TurningCassette title="T" spinning />);
    expect(angles(container)).toEqual([0, 0]);
    // Nothing moves without a new play time: no frames of its own.
    act(() => void vi.advanceTimersByTime(1000));
    expect(angles(container)).toEqual([0, 0]);

    play(10, 1000);
    const turned = angles(container);
    expect(turned[0]).toBeCloseTo(150, 6);
    expect(turned[1]).toBe(turned[0]);
    act(() => void vi.advanceTimersByTime(1000));
    expect(angles(container)[0]).toBeCloseTo(150, 6);

    rerender(<TurningCassette title="T" spinning={false} />);
    const stopped = angles(container);
    play(11, 1000);
    expect(angles(container)).toEqual(stopped);
    expect(vi.getTimerCount()).toBe(0);

    // It goes on from there.
    rerender(<TurningCassette title="T" spinning />);
    play(12, 500);
    expect(angles(container)[0]).toBeCloseTo(stopped[0] + 75, 6);
  });

  test("while its reels turn the player reads its time on the slow clock, and on time updates once they stop", () => {
    const clock = vi.fn();
    usePlayerStore.setState({ setPositionClock: clock });
    // The playing bars alone make do with the time updates.
    const bars = render(<PlayingBars playing />);
    expect(clock).not.toHaveBeenCalled();
    const { rerender, unmount } = render(<TurningCassette title="T" spinning />);
    expect(clock.mock.calls).toEqual([[1000 / 6]]);
    rerender(<TurningCassette title="T" spinning={false} />);
    expect(clock.mock.calls).toEqual([[1000 / 6], [null]]);
    rerender(<TurningCassette title="T" spinning />);
    unmount();
    expect(clock.mock.calls.at(-1)).toEqual([null]);
    bars.unmount();
    expect(clock).toHaveBeenCalledTimes(4);
  });

  test("a seek or the next song turns the reels by no more than a time update's worth", () => {
    const { container } = render(<TurningCassette title="T" spinning />);
    act(() => usePlayerStore.setState({ position: 100 }));
    act(() => usePlayerStore.setState({ position: 2 }));
    expect(angles(container)[0]).toBeCloseTo(37.5, 6);
  });

  test("slides its tape packs linearly over 0.6 s on a slow clock, a step too small to see at once", () => {
    const { container, rerender } = render(<TurningCassette title="T" progress={0} />);
    expect(packs(container)).toEqual([46, 17]);
    rerender(<TurningCassette title="T" progress={1 / 256} />);
    expect(packs(container)[0]).toBeCloseTo(46 - 29 / 256, 6);
    expect(vi.getTimerCount()).toBe(0);

    rerender(<TurningCassette title="T" progress={0.5 + 1 / 256} />);
    act(() => void vi.advanceTimersByTime(334));
    // Two of the slide's steps of a sixth of a second: 1/1.8 of the way.
    expect(packs(container)[0]).toBeCloseTo(46 - 29 / 256 - ((29 * 0.5) / 600) * (2000 / 6), 6);
    act(() => void vi.advanceTimersByTime(334));
    expect(packs(container)).toEqual([31.5 - 29 / 256, 31.5 + 29 / 256]);
    expect(vi.getTimerCount()).toBe(0);
    // The picture's own transition is not used: the packs move only on those steps.
    const pack = container.querySelector("[data-pack=left]") as SVGElement;
    expect(container.querySelector(".turning-cassette")?.contains(pack)).toBe(true);
  });
});
