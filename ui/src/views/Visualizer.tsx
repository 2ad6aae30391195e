// The live spectrum under the big cassette: 48 logarithmic bands from 40 Hz to 16 kHz with
// falling peak caps, drawn on a canvas from the sound graph's analyser. It moves at the stage's
// frame rate with its rises and falls kept per second as at 60 frames a second, draws a frame
// only when a bar or cap moved, and runs only while it moves and the user can see it.
import { useEffect, useRef } from "react";
import { usePlayerStore } from "../player/playerStore";
import { getAnalyser } from "../sound/graph";
import { refreshSoundGraph } from "../sound/soundStore";
import { DISPLAY_FRAME_MS, frameLoop, reducedMotion, useSeen, windowFrames, type FrameSource } from "./stageFrames";

const BANDS = 48;
/** Levels and caps at or below this count as at rest. */
const AT_REST = 0.004;

/** The frequency bins of each of the 48 bands from 40 Hz to 16 kHz. */
export function bandBins(sampleRate: number, fftSize: number, binCount: number): [number, number][] {
  const width = sampleRate / fftSize;
  const out: [number, number][] = [];
  for (let k = 0; k < BANDS; k++) {
    const low = 40 * 400 ** (k / BANDS);
    const high = 40 * 400 ** ((k + 1) / BANDS);
    const first = Math.min(binCount - 1, Math.max(1, Math.floor(low / width)));
    const end = Math.min(binCount, Math.max(first + 1, Math.ceil(high / width)));
    out.push([first, end]);
  }
  return out;
}

/** Each band's new level from the analyser's bytes: its loudest bin, higher bands lifted up to 1.2×. */
export function bandLevels(bytes: Uint8Array, ranges: readonly [number, number][], out: Float32Array): void {
  for (let k = 0; k < BANDS; k++) {
    let m = 0;
    for (let b = ranges[k][0]; b < ranges[k][1]; b++) m = Math.max(m, bytes[b]);
    out[k] = Math.min(1, (m / 255) * (0.85 + (0.35 * k) / BANDS));
  }
}

/**
 * Moves the levels and peak caps on by `frames` display frames (a fraction when the stage
 * draws less often): towards `input` while it plays (a rise is immediate, a fall keeps 85 % of
 * the distance per frame), or sinking by 12 % a frame without input; caps fall 0.012 a frame.
 * Answers whether anything is still above rest.
 */
export function advanceSpectrum(levels: Float32Array, peaks: Float32Array, input: Float32Array | null, frames: number): boolean {
  let active = input !== null;
  const fall = 0.85 ** frames;
  const sink = 0.88 ** frames;
  for (let k = 0; k < BANDS; k++) {
    if (input) {
      const v = input[k];
      levels[k] = v > levels[k] ? v : v + (levels[k] - v) * fall;
    } else {
      levels[k] *= sink;
      if (levels[k] > AT_REST) active = true;
    }
    peaks[k] = Math.max(levels[k], peaks[k] - 0.012 * frames);
    if (peaks[k] > AT_REST) active = true;
  }
  return active;
}

/** The drawn picture in quarter device pixels: each bar's height and its cap's top, or −1 without a cap. */
function pictureOf(levels: Float32Array, peaks: Float32Array, H: number, out: Int32Array): void {
  const y0 = 0.78 * H;
  const minH = Math.max(2, 0.02 * H);
  for (let k = 0; k < BANDS; k++) {
    out[2 * k] = Math.round(4 * Math.max(minH, levels[k] * y0 * 0.96));
    out[2 * k + 1] = peaks[k] > 0.02 ? Math.round(4 * (y0 - peaks[k] * y0 * 0.96 - 4)) : -1;
  }
}

type SpectrumContext = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

function drawSpectrum(ctx: SpectrumContext, W: number, H: number, levels: Float32Array, peaks: Float32Array): void {
  const dpr = window.devicePixelRatio || 1;
  ctx.clearRect(0, 0, W, H);
  const y0 = 0.78 * H;
  const slot = W / BANDS;
  const bw = 0.72 * slot;
  const gradient = ctx.createLinearGradient(0, y0, 0, 0);
  gradient.addColorStop(0, "#eaa53c");
  gradient.addColorStop(0.65, "#f0c36a");
  gradient.addColorStop(1, "#f3e9d7");
  const minH = Math.max(2, 0.02 * H);
  for (let k = 0; k < BANDS; k++) {
    const h = Math.max(minH, levels[k] * y0 * 0.96);
    const x = k * slot + (slot - bw) / 2;
    const r = Math.min(bw / 2, 4 * dpr);
    ctx.fillStyle = gradient;
    ctx.globalAlpha = 1;
    ctx.beginPath();
    if (typeof ctx.roundRect === "function") ctx.roundRect(x, y0 - h, bw, h, [r, r, 0, 0]);
    else ctx.rect(x, y0 - h, bw, h);
    ctx.fill();
    ctx.globalAlpha = 0.18;
    ctx.fillRect(x, y0 + 2, bw, Math.min(H - y0 - 2, 0.35 * h));
    ctx.globalAlpha = 1;
    if (peaks[k] > 0.02) {
      ctx.fillStyle = "#f3e9d7";
      const ph = Math.max(2, 0.012 * H);
      ctx.fillRect(x, y0 - peaks[k] * y0 * 0.96 - 4, bw, ph);
    }
  }
}

/** What each spectrum canvas draws on, once chosen (a canvas hands its drawing on only once). */
const surfaces = new WeakMap<HTMLCanvasElement, HTMLCanvasElement | OffscreenCanvas>();

/**
 * What the spectrum draws on. Where the engine can, the canvas hands its drawing to an offscreen
 * canvas, whose frames go to the compositor as they are drawn: a frame of the spectrum then
 * costs no paint of the page and no commit of its layers, which where the engine paints in
 * software is most of what the spectrum's 30 frames a second cost. Elsewhere, the canvas itself.
 */
function surfaceOf(el: HTMLCanvasElement): HTMLCanvasElement | OffscreenCanvas {
  let surface = surfaces.get(el);
  if (!surface) {
    surface = el;
    try {
      if (typeof el.transferControlToOffscreen === "function") surface = el.transferControlToOffscreen();
    } catch {
      // A canvas whose context was taken already draws on itself.
    }
    surfaces.set(el, surface);
  }
  return surface;
}

export interface VisualizerProps {
  className?: string;
  /** CSS width, as wide as the cassette above it. */
  width?: string;
  /** The frames it moves on (tests give their own). */
  frames?: FrameSource;
}

/** The spectrum canvas: its height comes from the class, its width is `width` (CSS), as wide as the cassette above it. */
export function Visualizer({ className, width = "min(640px, 90%)", frames = windowFrames }: VisualizerProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const seen = useSeen(canvas);
  const state = useRef({
    levels: new Float32Array(BANDS),
    peaks: new Float32Array(BANDS),
    input: new Float32Array(BANDS),
    bytes: null as Uint8Array<ArrayBuffer> | null,
    ranges: [] as [number, number][],
    rangesKey: "",
    drawn: new Int32Array(2 * BANDS).fill(-2),
    next: new Int32Array(2 * BANDS),
  });

  useEffect(() => refreshSoundGraph(), []);

  /** Draws the levels as they stand, unless the picture would be the one already drawn. */
  const draw = (force: boolean) => {
    const el = canvas.current && surfaceOf(canvas.current);
    const ctx: SpectrumContext | null | undefined =
      el instanceof HTMLCanvasElement ? el.getContext?.("2d") : el?.getContext("2d");
    if (!el || !ctx) return;
    const s = state.current;
    pictureOf(s.levels, s.peaks, el.height, s.next);
    if (!force && s.next.every((v, i) => v === s.drawn[i])) return;
    s.drawn.set(s.next);
    drawSpectrum(ctx, el.width, el.height, s.levels, s.peaks);
  };

  // The canvas in device pixels, redrawn on every change of size.
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const resize = () => {
      const dpr = window.devicePixelRatio || 1;
      const surface = surfaceOf(el);
      surface.width = Math.round(el.clientWidth * dpr);
      surface.height = Math.round(el.clientHeight * dpr);
      draw(true);
    };
    resize();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resize);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // The loop: while the song plays, and after it stops until every bar and cap has come to rest;
  // never while the spectrum cannot be seen (it goes on from where it stood once it can).
  useEffect(() => {
    if (!seen) return;
    const reduced = reducedMotion();
    const s = state.current;
    return frameLoop((elapsed) => {
      const analyser = getAnalyser();
      let input: Float32Array | null = null;
      if (analyser && isPlaying && !reduced) {
        const bins = analyser.frequencyBinCount;
        if (!s.bytes || s.bytes.length !== bins) s.bytes = new Uint8Array(bins);
        analyser.getByteFrequencyData(s.bytes);
        const key = `${analyser.context.sampleRate}/${analyser.fftSize}/${bins}`;
        if (key !== s.rangesKey) {
          s.ranges = bandBins(analyser.context.sampleRate, analyser.fftSize, bins);
          s.rangesKey = key;
        }
        bandLevels(s.bytes, s.ranges, s.input);
        input = s.input;
      }
      const active = advanceSpectrum(s.levels, s.peaks, input, elapsed / DISPLAY_FRAME_MS);
      draw(false);
      return active || isPlaying;
    }, frames);
  }, [isPlaying, seen, frames]); // eslint-disable-line react-hooks/exhaustive-deps

  return <canvas ref={canvas} aria-hidden className={className} style={{ width, willChange: "transform" }} />;
}
