import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ManualFrames } from "../test/frames";

// The spectrum's audio graph: a fake analyser whose loudness the test sets.
const sound = vi.hoisted(() => ({ level: 200, wobble: true, calls: 0 }));
vi.mock("../sound/soundStore", () => ({ refreshSoundGraph: vi.fn() }));
vi.mock("../sound/graph", async (original) => ({
  ...(await original<typeof import("../sound/graph")>()),
  getAnalyser: () => ({
    frequencyBinCount: 1024,
    fftSize: 2048,
    context: { sampleRate: 48000 },
    getByteFrequencyData(bytes: Uint8Array) {
      sound.calls++;
      bytes.fill(sound.wobble ? sound.level - 60 * (sound.calls % 2) : sound.level);
    },
  }),
}));

import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { advanceSpectrum, Visualizer } from "./Visualizer";

/** A 2D context that counts the pictures drawn (one clear each) and keeps the last bars' heights. */
function recordingContext() {
  const drawn = { pictures: 0, heights: [] as number[] };
  const ctx = {
    clearRect: () => {
      drawn.pictures++;
      drawn.heights = [];
    },
    createLinearGradient: () => ({ addColorStop: () => undefined }),
    beginPath: () => undefined,
    roundRect: (_x: number, _y: number, _w: number, h: number) => drawn.heights.push(h),
    fill: () => undefined,
    fillRect: () => undefined,
    fillStyle: "",
    globalAlpha: 1,
  };
  return { ctx, drawn };
}

let frames: ManualFrames;
let drawn: { pictures: number; heights: number[] };

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
  act(() => void document.dispatchEvent(new Event("visibilitychange")));
}

/** Display frames at 60 Hz for `ms` milliseconds. */
const run = (ms: number) => act(() => frames.tick(1000 / 60, Math.round(ms / (1000 / 60))));

beforeEach(() => {
  frames = new ManualFrames();
  const recording = recordingContext();
  drawn = recording.drawn;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(recording.ctx as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(480);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(112);
  Object.assign(sound, { level: 200, wobble: true, calls: 0 });
  act(() => usePlayerStore.setState({ isPlaying: true }));
  useUiStore.setState({ dialog: null });
});

afterEach(() => {
  setHidden(false);
  act(() => usePlayerStore.setState({ isPlaying: false }));
});

describe("the spectrum", () => {
  test("draws on the stage's frames while the song plays, at most 30 pictures a second", () => {
    render(<Visualizer frames={frames} />);
    const before = drawn.pictures;
    run(1000);
    expect(drawn.pictures - before).toBeGreaterThanOrEqual(25);
    expect(drawn.pictures - before).toBeLessThanOrEqual(31);
    expect(Math.max(...drawn.heights)).toBeGreaterThan(50);
  });

  test("where the canvas can hand its drawing to an offscreen canvas, draws and sizes only that", () => {
    const onOffscreen = recordingContext();
    const offscreen = { width: 0, height: 0, getContext: () => onOffscreen.ctx };
    const transfer = vi.fn(() => offscreen);
    Object.defineProperty(HTMLCanvasElement.prototype, "transferControlToOffscreen", { configurable: true, value: transfer });
    try {
      const { container } = render(<Visualizer frames={frames} />);
      run(500);
      const el = container.querySelector("canvas")!;
      expect(transfer).toHaveBeenCalledTimes(1);
      expect([offscreen.width, offscreen.height]).toEqual([480, 112]);
      // A canvas that handed its drawing on cannot be sized or drawn on itself.
      expect([el.width, el.height]).toEqual([300, 150]);
      expect(drawn.pictures).toBe(0);
      expect(onOffscreen.drawn.pictures).toBeGreaterThan(10);
    } finally {
      delete (HTMLCanvasElement.prototype as { transferControlToOffscreen?: unknown }).transferControlToOffscreen;
    }
  });

  test("draws no picture again while nothing on it moves", () => {
    sound.wobble = false;
    render(<Visualizer frames={frames} />);
    run(3000);
    const settled = drawn.pictures;
    run(1000);
    expect(drawn.pictures).toBe(settled);
    // The song still plays: the loop goes on, to draw the next change.
    expect(frames.pending).toBe(true);
    sound.level = 90;
    run(100);
    expect(drawn.pictures).toBeGreaterThan(settled);
  });

  test("after a pause the bars sink to the floor within two seconds and the drawing stops", () => {
    render(<Visualizer frames={frames} />);
    run(500);
    act(() => usePlayerStore.setState({ isPlaying: false }));
    run(2000);
    expect(frames.pending).toBe(false);
    expect(Math.max(...drawn.heights)).toBeCloseTo(Math.max(2, 0.02 * 112), 5);
    const stopped = drawn.pictures;
    run(1000);
    expect(drawn.pictures).toBe(stopped);
  });

  test.each([
    ["the window is hidden", () => setHidden(true), () => setHidden(false)],
    [
      "a dialog covers the page",
      () => act(() => useUiStore.setState({ dialog: { kind: "confirm" } as never })),
      () => act(() => useUiStore.setState({ dialog: null })),
    ],
  ])("stops while %s and goes on after", (_, cover, uncover) => {
    render(<Visualizer frames={frames} />);
    run(200);
    cover();
    expect(frames.pending).toBe(false);
    const covered = drawn.pictures;
    run(1000);
    expect(drawn.pictures).toBe(covered);
    uncover();
    expect(frames.pending).toBe(true);
    run(200);
    expect(drawn.pictures).toBeGreaterThan(covered);
  });
});

describe("advanceSpectrum", () => {
  const bands = (v: number) => new Float32Array(48).fill(v);
  // Whatever the stage's frame rate, a second moves the bars as sixty display frames do.
  test.each([
    ["sinking without input", null, 0.8, 0.9],
    ["falling towards a quieter input", 0.2, 0.8, 0.9],
    ["rising to a louder input", 0.9, 0.3, 0.5],
  ])("%s: two frames at once are two frames one by one", (_, input, level, peak) => {
    const one = { levels: bands(level), peaks: bands(peak) };
    const two = { levels: bands(level), peaks: bands(peak) };
    const given = input === null ? null : bands(input);
    advanceSpectrum(one.levels, one.peaks, given, 1);
    advanceSpectrum(one.levels, one.peaks, given, 1);
    advanceSpectrum(two.levels, two.peaks, given, 2);
    expect(two.levels[0]).toBeCloseTo(one.levels[0], 6);
    expect(two.peaks[0]).toBeCloseTo(one.peaks[0], 6);
  });

  test("one display frame keeps the per-frame rates: 0.85 of the way to a fall, 0.88 sinking, caps 0.012", () => {
    const levels = new Float32Array([0.8, 0.8, ...new Array(46).fill(0)]);
    const peaks = new Float32Array([0.9, 0.9, ...new Array(46).fill(0)]);
    const input = new Float32Array([0.2, 0.95, ...new Array(46).fill(0)]);
    expect(advanceSpectrum(levels, peaks, input, 1)).toBe(true);
    expect(levels[0]).toBeCloseTo(0.2 + 0.85 * 0.6, 6);
    expect(levels[1]).toBeCloseTo(0.95, 6);
    expect(peaks[0]).toBeCloseTo(0.888, 6);
    expect(peaks[1]).toBeCloseTo(0.95, 6);
    const rest = new Float32Array(48).fill(0.5);
    const caps = new Float32Array(48).fill(0.5);
    expect(advanceSpectrum(rest, caps, null, 1)).toBe(true);
    expect(rest[0]).toBeCloseTo(0.44, 6);
    expect(advanceSpectrum(new Float32Array(48).fill(0.004), new Float32Array(48).fill(0.004), null, 1)).toBe(false);
  });
});
