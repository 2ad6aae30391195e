// Equaliser and effect presets, and the records the sound graph reads.

/** Centre frequencies of the ten equaliser bands, lowest first. */
export const eqFrequencies = [32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000] as const;

export interface EqPreset {
  id: string;
  name: string;
  /** Gains in dB for 32 Hz to 16 kHz. */
  bands: number[];
  /** Bass booster, percent. */
  bass: number;
  custom?: boolean;
}

export const eqPresets: EqPreset[] = [
  { id: "flat", name: "Flat", bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], bass: 0 },
  { id: "pop", name: "Pop", bands: [-1, 0, 2, 4, 5, 4, 2, 0, -1, -1], bass: 0 },
  { id: "rock", name: "Rock", bands: [5, 4, 3, 1, -1, -1, 1, 3, 4, 5], bass: 0 },
  { id: "jazz", name: "Jazz", bands: [4, 3, 1, 2, -2, -2, 0, 2, 3, 4], bass: 0 },
  { id: "classical", name: "Classical", bands: [5, 4, 3, 2, -1, -1, 0, 2, 3, 4], bass: 0 },
  { id: "bass", name: "Bass Boosted", bands: [7, 6, 5, 3, 1, 0, 0, 0, 0, 0], bass: 40 },
  { id: "vocal", name: "Vocal", bands: [-2, -3, -2, 1, 4, 5, 4, 2, 0, -1], bass: 0 },
  { id: "electronic", name: "Electronic", bands: [5, 4, 1, 0, -2, 2, 1, 2, 4, 5], bass: 20 },
  { id: "acoustic", name: "Acoustic", bands: [4, 4, 3, 1, 2, 2, 3, 3, 3, 2], bass: 0 },
  { id: "treble", name: "Treble Boost", bands: [0, 0, 0, 0, 0, 1, 3, 5, 6, 7], bass: 0 },
  { id: "loudness", name: "Loudness", bands: [6, 4, 0, 0, -2, 0, -1, -3, 5, 1], bass: 0 },
];

export type EffectMode = "off" | "echo" | "space";

/** What the effect chain reads. */
export interface EffectParams {
  mode: EffectMode;
  /** Wet level, percent. */
  mix: number;
  timeMs: number;
  /** Echo repeats, percent (used up to 85). */
  feedback: number;
  /** Cut-off of the echo's tone filter, Hz. */
  tone: number;
  pingPong: boolean;
  /** Space size, seconds. */
  size: number;
  predelayMs: number;
}

export interface EffectSettings extends EffectParams {
  /** The effect preset last applied; null after a manual change. */
  presetId: string | null;
}

export interface EffectPreset extends EffectParams {
  id: string;
  name: string;
}

export const effectDefaults = {
  mix: 30,
  timeMs: 330,
  feedback: 40,
  tone: 4500,
  pingPong: false,
  size: 2.4,
  predelayMs: 20,
} as const;

export const echoTimeRange = { min: 40, max: 1000 } as const;
export const spaceSizeRange = { min: 0.3, max: 5 } as const;

function effect(id: string, name: string, over: Partial<EffectParams> & { mode: EffectMode }): EffectPreset {
  return { id, name, ...effectDefaults, ...over };
}

export const effectPresets: EffectPreset[] = [
  effect("off", "Off", { mode: "off" }),
  effect("slapback", "Slapback", { mode: "echo", mix: 25, timeMs: 110, feedback: 15, tone: 6000 }),
  effect("tape", "Tape Echo", { mode: "echo", mix: 30, timeMs: 330, feedback: 45, tone: 3000 }),
  effect("wide", "Wide Echo", { mode: "echo", mix: 30, timeMs: 250, feedback: 40, tone: 5000, pingPong: true }),
  effect("valley", "Valley", { mode: "echo", mix: 28, timeMs: 600, feedback: 55, tone: 3500 }),
  effect("room", "Room", { mode: "space", mix: 22, size: 0.8, predelayMs: 8 }),
  effect("hall", "Hall", { mode: "space", mix: 28, size: 2.4, predelayMs: 25 }),
  effect("stadium", "Stadium", { mode: "space", mix: 32, size: 4, predelayMs: 60 }),
];

/** The equaliser part of the sound settings, as the graph reads it. */
export interface EqLevels {
  enabled: boolean;
  bands: number[];
  bass: number;
  preamp: number;
}

export const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));
