// The sound settings the user chooses (equaliser, bass, preamp, presets, echo or space, 5.1
// surround) and four live facts about the output. Every change is pushed into the sound graph
// and the output routing and saved under `zunavo.eq`.
import { create } from "zustand";
import { api } from "../api";
import { decks, usePlayerStore } from "../player/playerStore";
import { nextSaveNo, savedRecords, type SavedRecord } from "../savedCopies";
import { keepState, keptAtStart } from "../shell";
import {
  applySound,
  ensureAudioGraph,
  maxOutputChannels,
  playSpeakerNoise,
  restAudio,
  resumeAudio,
  routeOutput,
  type OutputMode,
} from "./graph";
import type { EffectParams, EffectPreset, EqPreset } from "./presets";
import {
  loadSoundRecords,
  SOUND_KEY,
  soundSettingsText,
  type SoundSettings,
  type SurroundSettings,
} from "./settings";
import {
  mapDeviceChannels,
  speakerList,
  speakerOrders,
  standardOrder,
  type Speaker,
  type SpeakerMap,
  type SurroundPreset,
} from "./upmix";

export type { SoundSettings, SurroundSettings } from "./settings";
export { defaultEffects, defaultSurround } from "./settings";

export interface SoundLive {
  outputChannels: number;
  deviceMap: SpeakerMap | null;
  activeOutput: OutputMode;
  testing: Speaker["id"] | null;
}

export interface SoundActions {
  toggle(): void;
  setBand(index: number, db: number): void;
  setBass(percent: number): void;
  setPreamp(db: number): void;
  applyPreset(preset: EqPreset): void;
  savePreset(name: string): void;
  deletePreset(id: string): void;
  applyEffectPreset(preset: EffectPreset): void;
  setEffect(patch: Partial<EffectParams>): void;
  toggleSurround(): void;
  applySurroundPreset(preset: SurroundPreset): void;
  setSurround(patch: Partial<SurroundSettings>): void;
  testSpeakers(id?: Speaker["id"]): Promise<void>;
}

export type SoundState = SoundSettings & SoundLive & SoundActions;

/** The saved copies of the settings, local storage's and the desktop program's, the one saved last first. */
function readStored(): SavedRecord[] {
  let local: string | null = null;
  try {
    local = window.localStorage.getItem(SOUND_KEY);
  } catch {
    local = null;
  }
  return savedRecords(local, keptAtStart(SOUND_KEY));
}

/** The settings as last saved, without the save's number. */
let lastSaved: string | null = null;

const finite = (v: number) => typeof v === "number" && Number.isFinite(v);
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export const useSoundStore = create<SoundState>()((set, get) => ({
  ...loadSoundRecords(readStored()),
  outputChannels: 2,
  deviceMap: null,
  activeOutput: "stereo",
  testing: null,

  toggle: () => set({ enabled: !get().enabled }),
  setBand: (index, db) => {
    if (!finite(db) || !(index >= 0 && index < 10)) return;
    const bands = [...get().bands];
    bands[index] = db;
    set({ bands, presetId: null, enabled: true });
  },
  setBass: (percent) => {
    if (finite(percent)) set({ bass: percent, presetId: null, enabled: true });
  },
  setPreamp: (db) => {
    if (finite(db)) set({ preamp: db, enabled: true });
  },
  applyPreset: (preset) => set({ bands: [...preset.bands], bass: preset.bass, presetId: preset.id, enabled: true }),
  savePreset: (name) => {
    const s = get();
    const preset: EqPreset = { id: `custom-${Date.now()}`, name, bands: [...s.bands], bass: s.bass, custom: true };
    set({ customPresets: [...s.customPresets, preset], presetId: preset.id });
  },
  deletePreset: (id) => {
    const s = get();
    set({
      customPresets: s.customPresets.filter((p) => p.id !== id),
      presetId: s.presetId === id ? null : s.presetId,
    });
  },
  applyEffectPreset: (p) =>
    set({
      effects: {
        mode: p.mode,
        mix: p.mix,
        timeMs: p.timeMs,
        feedback: p.feedback,
        tone: p.tone,
        pingPong: p.pingPong,
        size: p.size,
        predelayMs: p.predelayMs,
        presetId: p.id,
      },
    }),
  setEffect: (patch) => set({ effects: { ...get().effects, ...patch, presetId: null } }),
  toggleSurround: () => set({ surround: { ...get().surround, off: !get().surround.off } }),
  applySurroundPreset: (p) =>
    set({
      surround: {
        ...get().surround,
        presetId: p.id,
        center: p.center,
        surround: p.surround,
        lfe: p.lfe,
        rearDelayMs: p.rearDelayMs,
        off: false,
      },
    }),
  setSurround: (patch) => {
    const keys = Object.keys(patch);
    const onlyOrder = keys.length === 1 && keys[0] === "order";
    const surround = get().surround;
    set({ surround: { ...surround, ...patch, presetId: onlyOrder ? surround.presetId : null } });
  },
  testSpeakers: async (id) => {
    const s = get();
    if (s.testing !== null || s.activeOutput !== "upmix") return;
    const list = id === undefined ? speakerList : speakerList.filter((sp) => sp.id === id);
    for (const speaker of list) {
      set({ testing: speaker.id });
      await playSpeakerNoise(speaker.output);
      await sleep(200);
    }
    set({ testing: null });
  },
}));

export const soundStore = useSoundStore;

/** The speaker map in use: a fixed order, or the device's own when known. */
export function speakerMap(state: Pick<SoundState, "surround" | "deviceMap">): SpeakerMap {
  const order = state.surround.order in speakerOrders ? state.surround.order : "auto";
  const fixed = speakerOrders[order];
  if (fixed) return [...fixed];
  return state.deviceMap ? [...state.deviceMap] : [...standardOrder];
}

export function upmixWanted(state: Pick<SoundState, "outputChannels" | "surround">): boolean {
  return state.outputChannels >= 6 && !state.surround.off;
}

export function graphNeeded(state: SoundState): boolean {
  const player = usePlayerStore.getState();
  return (
    state.enabled ||
    state.effects.mode !== "off" ||
    upmixWanted(state) ||
    player.crossfade > 0 ||
    player.levelling !== "off"
  );
}

/** Pushes the settings into the graph and the routing, then saves them. */
export function applySoundSettings(state: SoundState): void {
  if (graphNeeded(state)) ensureAudioGraph(decks, state, state.effects);
  applySound(state, state.effects);
  const mode = routeOutput(upmixWanted(state) ? "upmix" : "stereo", { ...state.surround, map: speakerMap(state) });
  if (mode !== state.activeOutput) useSoundStore.setState({ activeOutput: mode });
  // The live values change often and are not saved: only a change of what is saved is written.
  const settings = soundSettingsText(state);
  if (settings === lastSaved) return;
  lastSaved = settings;
  const text = soundSettingsText(state, nextSaveNo());
  try {
    window.localStorage.setItem(SOUND_KEY, text);
  } catch {
    // Unwritable storage: the kept copy still has them.
  }
  void keepState(SOUND_KEY, text);
}

/** Builds the graph whatever the settings say (the spectrum display needs it). */
export function refreshSoundGraph(): void {
  const state = useSoundStore.getState();
  ensureAudioGraph(decks, state, state.effects);
  if (usePlayerStore.getState().isPlaying) resumeAudio();
  applySoundSettings(useSoundStore.getState());
}

/** Reads the output's channel count and speaker layout into the store. */
export async function detectOutput(): Promise<void> {
  const channels = maxOutputChannels();
  if (channels !== useSoundStore.getState().outputChannels) useSoundStore.setState({ outputChannels: channels });
  let labels: unknown;
  try {
    labels = await api.outputChannelLabels();
  } catch {
    return;
  }
  if (!Array.isArray(labels)) return;
  const map = mapDeviceChannels(labels.map(Number));
  if (JSON.stringify(map) !== JSON.stringify(useSoundStore.getState().deviceMap)) {
    useSoundStore.setState({ deviceMap: map });
  }
}

const OUTPUT_CHECK_MS = 15000;
let started = false;

const stopped = () => !usePlayerStore.getState().isPlaying;

/**
 * Starts the main window's sound: reads the output, applies the saved settings, then follows
 * every change of the sound settings and of the player's crossfade and levelling, and lets the
 * audio graph rest while the player is stopped.
 */
export function startSound(): void {
  if (started) return;
  started = true;
  void detectOutput();
  applySoundSettings(useSoundStore.getState());
  restAudio(stopped);
  useSoundStore.subscribe((state) => applySoundSettings(state));
  usePlayerStore.subscribe((state, prev) => {
    if (state.crossfade !== prev.crossfade || state.levelling !== prev.levelling) {
      applySoundSettings(useSoundStore.getState());
    }
    // Playing again resumes the graph: the player asks for that.
    if (prev.isPlaying && !state.isPlaying) restAudio(stopped);
  });
  window.addEventListener("focus", () => void detectOutput());
  navigator.mediaDevices?.addEventListener?.("devicechange", () => void detectOutput());
  setInterval(() => {
    if (usePlayerStore.getState().isPlaying) void detectOutput();
  }, OUTPUT_CHECK_MS);
}
