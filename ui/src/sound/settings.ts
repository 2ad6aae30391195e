// The sound settings record kept in local storage under `zunavo.eq`, and how a saved copy is
// read back: every key is checked on its own, so one bad value never costs the others and
// nothing non-finite ever reaches an audio parameter.
import { effectPresets, type EffectMode, type EffectSettings, type EqPreset } from "./presets";
import type { SpeakerOrder } from "./upmix";
import { savedRecords, type SavedRecord } from "../savedCopies";

export const SOUND_KEY = "zunavo.eq";

export interface SurroundSettings {
  off: boolean;
  presetId: string | null;
  center: number;
  surround: number;
  lfe: number;
  rearDelayMs: number;
  order: SpeakerOrder;
  orderV?: number;
}

export interface SoundSettings {
  enabled: boolean;
  bands: number[];
  bass: number;
  preamp: number;
  presetId: string | null;
  customPresets: EqPreset[];
  effects: EffectSettings;
  surround: SurroundSettings;
}

const off = effectPresets[0];

export const defaultEffects: EffectSettings = {
  mode: off.mode,
  mix: off.mix,
  timeMs: off.timeMs,
  feedback: off.feedback,
  tone: off.tone,
  pingPong: off.pingPong,
  size: off.size,
  predelayMs: off.predelayMs,
  presetId: "off",
};

export const defaultSurround: SurroundSettings = {
  off: false,
  presetId: "music",
  center: -3,
  surround: -6,
  lfe: 0,
  rearDelayMs: 12,
  order: "auto",
};

type Raw = Record<string, unknown>;

const isRecord = (v: unknown): v is Raw => !!v && typeof v === "object" && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBands = (v: unknown): v is number[] => Array.isArray(v) && v.length === 10 && v.every(isNumber);
const textOrNull = (v: unknown): v is string | null => v === null || typeof v === "string";

function isPreset(v: unknown): v is EqPreset {
  return isRecord(v) && typeof v.id === "string" && typeof v.name === "string" && isBands(v.bands) && isNumber(v.bass);
}

const effectModes: EffectMode[] = ["off", "echo", "space"];
const orders: SpeakerOrder[] = ["auto", "standard", "swapped"];

function readEffects(raw: unknown): EffectSettings {
  const out: EffectSettings = { ...defaultEffects };
  if (!isRecord(raw)) return out;
  if (effectModes.includes(raw.mode as EffectMode)) out.mode = raw.mode as EffectMode;
  for (const key of ["mix", "timeMs", "feedback", "tone", "size", "predelayMs"] as const) {
    const v = raw[key];
    if (isNumber(v)) out[key] = v;
  }
  if (typeof raw.pingPong === "boolean") out.pingPong = raw.pingPong;
  if (textOrNull(raw.presetId)) out.presetId = raw.presetId;
  return out;
}

function readSurround(raw: unknown): SurroundSettings {
  const out: SurroundSettings = { ...defaultSurround };
  if (!isRecord(raw)) return out;
  if (typeof raw.off === "boolean") out.off = raw.off;
  if (textOrNull(raw.presetId)) out.presetId = raw.presetId;
  for (const key of ["center", "surround", "lfe", "rearDelayMs"] as const) {
    const v = raw[key];
    if (isNumber(v)) out[key] = v;
  }
  if (orders.includes(raw.order as SpeakerOrder)) out.order = raw.order as SpeakerOrder;
  // Before the order could follow the device, "standard" was simply the default.
  if (raw.orderV !== 2 && out.order === "standard") out.order = "auto";
  return out;
}

// What makes each saved field usable, for taking it from the copy saved last that holds it so.
const usable: Record<keyof SoundSettings, (v: unknown) => boolean> = {
  enabled: (v) => typeof v === "boolean",
  bands: isBands,
  bass: isNumber,
  preamp: isNumber,
  presetId: textOrNull,
  customPresets: Array.isArray,
  effects: isRecord,
  surround: isRecord,
};

/** The settings from the saved text; defaults for what is missing or unusable. */
export function loadSoundSettings(text: string | null | undefined): SoundSettings {
  return loadSoundRecords(savedRecords(text ?? null, null));
}

/**
 * The settings from their saved copies, the one saved last first: each field from the first
 * copy that holds it usable, else its default.
 */
export function loadSoundRecords(records: readonly SavedRecord[]): SoundSettings {
  const raw: Raw = {};
  for (const [key, valid] of Object.entries(usable)) {
    const from = records.find((r) => key in r && valid(r[key]));
    if (from) raw[key] = from[key];
  }
  return {
    enabled: raw.enabled === true,
    bands: isBands(raw.bands) ? [...raw.bands] : [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
    bass: isNumber(raw.bass) ? raw.bass : 0,
    preamp: isNumber(raw.preamp) ? raw.preamp : 0,
    presetId: "presetId" in raw ? (typeof raw.presetId === "string" ? raw.presetId : null) : "flat",
    customPresets: Array.isArray(raw.customPresets) ? raw.customPresets.filter(isPreset) : [],
    effects: readEffects(raw.effects),
    surround: readSurround(raw.surround),
  };
}

/** The text saved under `zunavo.eq`, keys in their fixed order, and the save's number when given. */
export function soundSettingsText(s: SoundSettings, saveNo?: number): string {
  const { orderV: _ignored, ...surround } = s.surround;
  void _ignored;
  return JSON.stringify({
    enabled: s.enabled,
    bands: s.bands,
    bass: s.bass,
    preamp: s.preamp,
    presetId: s.presetId,
    customPresets: s.customPresets,
    effects: s.effects,
    surround: { ...surround, orderV: 2 },
    ...(saveNo === undefined ? {} : { saveNo }),
  });
}
