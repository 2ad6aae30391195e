// The live spectrum under the big cassette: 48 logarithmic bands from 40 Hz to 16 kHz with
// falling peak caps, drawn on a canvas from the sound graph's analyser.
import { useEffect, useRef } from "react";
import { usePlayerStore } from "../player/playerStore";
import { getAnalyser } from "../sound/graph";
import { refreshSoundGraph } from "../sound/soundStore";

const BANDS = 48;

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

/** The spectrum canvas: its height comes from the class, its width is `width` (CSS), as wide as the cassette above it. */
export function Visualizer({ className, width = "min(640px, 90%)" }: { className?: string; width?: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const levels = useRef(new Float32Array(BANDS));
  const peaks = useRef(new Float32Array(BANDS));
  const frame = useRef(0);
  const buffer = useRef<Uint8Array<ArrayBuffer> | null>(null);
  const drawRef = useRef<() => void>(() => undefined);

  useEffect(() => refreshSoundGraph(), []);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const reduced = typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
    const draw = () => {
      const ctx = el.getContext?.("2d");
      if (!ctx) return;
      const W = el.width;
      const H = el.height;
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
        const h = Math.max(minH, levels.current[k] * y0 * 0.96);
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
        if (peaks.current[k] > 0.02) {
          ctx.fillStyle = "#f3e9d7";
          const ph = Math.max(2, 0.012 * H);
          ctx.fillRect(x, y0 - peaks.current[k] * y0 * 0.96 - 4, bw, ph);
        }
      }
    };
    drawRef.current = draw;
    const step = () => {
      const L = levels.current;
      const P = peaks.current;
      const analyser = getAnalyser();
      let active = false;
      if (analyser && isPlaying && !reduced) {
        const bins = analyser.frequencyBinCount;
        if (!buffer.current || buffer.current.length !== bins) buffer.current = new Uint8Array(bins);
        analyser.getByteFrequencyData(buffer.current);
        const ranges = bandBins(analyser.context.sampleRate, analyser.fftSize, bins);
        for (let k = 0; k < BANDS; k++) {
          let m = 0;
          for (let b = ranges[k][0]; b < ranges[k][1]; b++) m = Math.max(m, buffer.current[b]);
          const v = Math.min(1, (m / 255) * (0.85 + (0.35 * k) / BANDS));
          L[k] = v > L[k] ? v : 0.85 * L[k] + 0.15 * v;
        }
        active = true;
      } else {
        for (let k = 0; k < BANDS; k++) {
          L[k] *= 0.88;
          if (L[k] > 0.004) active = true;
        }
      }
      for (let k = 0; k < BANDS; k++) {
        P[k] = Math.max(L[k], P[k] - 0.012);
        if (P[k] > 0.004) active = true;
      }
      draw();
      frame.current = active || isPlaying ? requestAnimationFrame(step) : 0;
    };
    const resize = () => {
      const dpr = window.devicePixelRatio || 1;
      el.width = Math.round(el.clientWidth * dpr);
      el.height = Math.round(el.clientHeight * dpr);
      draw();
    };
    resize();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(resize);
    observer?.observe(el);
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame.current);
      observer?.disconnect();
    };
  }, [isPlaying]);

  return <canvas ref={canvas} aria-hidden className={className} style={{ width }} />;
}
