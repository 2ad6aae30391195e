// Texts and numbers of the Sound page: gain and frequency labels, the equaliser slider's
// pointer and key rules, the response curve's drawing box and the loudness progress line.
import { clamp, eqPresets, type EqPreset } from "../presets";

/** "+3", "-1.5", "0": a plus sign above 0, one decimal only when there is a fraction. */
export function formatGain(v: number): string {
  const text = Number.isInteger(v) ? String(v) : v.toFixed(1);
  return v > 0 ? `+${text}` : text;
}

/** "+1.5 dB", "0.0 dB", "-3.0 dB". */
export function formatDb(v: number): string {
  return `${v > 0 ? "+" : ""}${v.toFixed(1)} dB`;
}

/** 32, 500, 1k, 16k. */
export function formatBandFrequency(f: number): string {
  return f >= 1000 ? `${f / 1000}k` : String(f);
}

/** The gain range of the equaliser's bands and preamp, dB. */
export const EQ_RANGE = 12;
export const EQ_STEP = 0.5;
export const EQ_SHIFT_STEP = 3;

/** A pointer's height over a band (window y, the band's box) as dB in 0.5 dB steps. */
export function eqValueAt(y: number, box: { top: number; height: number }): number {
  const fraction = box.height > 0 ? 1 - clamp((y - box.top) / box.height, 0, 1) : 0.5;
  const db = fraction * 2 * EQ_RANGE - EQ_RANGE;
  return clamp(Math.floor(db / EQ_STEP + 0.5) * EQ_STEP, -EQ_RANGE, EQ_RANGE);
}

/** The value after a key press, or null for a key the slider does not handle. */
export function eqKeyValue(key: string, shift: boolean, value: number): number | null {
  const step = shift ? EQ_SHIFT_STEP : EQ_STEP;
  if (key === "ArrowUp") return Math.min(EQ_RANGE, value + step);
  if (key === "ArrowDown") return Math.max(-EQ_RANGE, value - step);
  return null;
}

/** Height of the thumb from the bottom, percent. */
export function eqPosition(value: number): number {
  return ((value + EQ_RANGE) / (2 * EQ_RANGE)) * 100;
}

/** The name of the preset in use: built-in first, then the user's; null for custom settings. */
export function presetName(id: string | null, custom: readonly EqPreset[]): string | null {
  if (id === null) return null;
  return (eqPresets.find((p) => p.id === id) ?? custom.find((p) => p.id === id))?.name ?? null;
}

export function headerMeta(enabled: boolean, presetId: string | null, custom: readonly EqPreset[]): string {
  if (!enabled) return "Equalizer off";
  return `Equalizer on · ${presetName(presetId, custom) ?? "Custom"}`;
}

// The response curve is drawn in a 600 by 140 box: 20 Hz to 20 kHz across, ±18 dB up and down.
export const CURVE_WIDTH = 600;
export const CURVE_HEIGHT = 140;
const CURVE_POINTS = 160;
const CURVE_DB = 18;

/** 160 frequencies from 20 Hz to 20 kHz, evenly spaced on a log scale. */
export const curveFrequencies: readonly number[] = Array.from(
  { length: CURVE_POINTS },
  (_, t) => 20 * Math.pow(1000, t / (CURVE_POINTS - 1)),
);

export const curveX = (f: number): number => (Math.log(f / 20) / Math.log(1000)) * CURVE_WIDTH;
export const curveY = (db: number): number => 70 - (clamp(db, -CURVE_DB, CURVE_DB) / CURVE_DB) * 64;

/** The curve as an SVG path through (frequency, dB) points, one decimal per coordinate. */
export function curvePath(frequencies: readonly number[], db: readonly number[]): string {
  return frequencies
    .map((f, i) => `${i === 0 ? "M" : "L"}${curveX(f).toFixed(1)} ${curveY(db[i]).toFixed(1)}`)
    .join(" ");
}

/** The bass booster's side text: "50% · +6.0 dB below 80 Hz", split where it dims. */
export function bassText(percent: number): [string, string] {
  return [`${Math.round(percent)}%`, ` · +${((percent / 100) * 12).toFixed(1)} dB below 80 Hz`];
}

export const bassSteps = [0, 25, 50, 75, 100] as const;

export const bassStepLabel = (v: number): string => (v === 0 ? "Off" : `${v}%`);

export interface LoudnessCounts {
  measured: number;
  total: number;
}

/** What the Playback card says about the background loudness measurement. */
export function loudnessText(status: LoudnessCounts | null): string {
  if (!status) return "";
  const { measured, total } = status;
  if (total - measured > 0) {
    const done = `${measured.toLocaleString()} of ${total.toLocaleString()} songs done`;
    return `Measuring loudness in the background: ${done}. Measured songs are levelled straight away.`;
  }
  if (total > 0) return `All ${total.toLocaleString()} songs measured.`;
  return "";
}
