// Pure rules of playback: levelling gain, which files need a playable copy, fade length,
// queue order helpers and the saved player state.
import type { Song } from "../types";
import { firstValid, savedRecords, type SavedRecord } from "../savedCopies";

export type Repeat = "off" | "all" | "one";
export type Levelling = "off" | "track" | "album";

type LoudnessFields = Pick<Song, "loudness" | "albumLoudness" | "peak">;

/** Linear trim gain that brings a song to -16 LUFS, never clipping a boost. */
export function levellingGain(song: LoudnessFields, mode: Levelling): number {
  if (mode === "off") return 1;
  const album = mode === "album" && song.albumLoudness != null ? song.albumLoudness : null;
  const loudness = album ?? song.loudness;
  if (loudness == null || !Number.isFinite(loudness)) return 1;
  const db = Math.min(12, Math.max(-12, -16 - loudness));
  let gain = Math.pow(10, db / 20);
  const peak = song.peak;
  if (peak != null && peak > 0) {
    const cap = Math.max(1, 0.98 / peak);
    if (gain > cap) gain = cap;
  }
  return gain;
}

const copyExtensions = [".aif", ".aiff", ".aifc", ".m4a", ".mp4", ".caf", ".ogg", ".oga", ".mp3"];

/**
 * True for the files the web view may not play through (AIFF, CAF, Apple Lossless in MP4,
 * Vorbis in Ogg, MP3 and Ogg whose channels or rate change partway); the core answers with the
 * file itself when it is playable after all.
 */
export function needsPlaybackFile(path: string): boolean {
  const lower = path.toLowerCase();
  return copyExtensions.some((ext) => lower.endsWith(ext));
}

export interface FadeInput {
  crossfade: number;
  crossfadeAlbums: boolean;
  graphAttached: boolean;
}

type FadeSong = Pick<Song, "albumId" | "duration">;

/** Seconds of crossfade between two songs; 0 means a gapless change. */
export function fadeLength(input: FadeInput, current: FadeSong, next: FadeSong, currentLength: number): number {
  const { crossfade } = input;
  if (crossfade === 0 || !input.graphAttached) return 0;
  if (!input.crossfadeAlbums && current.albumId != null && current.albumId === next.albumId) return 0;
  const n = next.duration && next.duration > 0 ? next.duration : 3 * crossfade;
  return Math.min(crossfade, currentLength / 3, n / 3);
}

/** Crossfade length in steps of 0.5 s (halves round up), 0 to 12 s. */
export function roundCrossfade(seconds: number): number {
  const v = Math.floor(seconds * 2 + 0.5) / 2;
  return Math.min(12, Math.max(0, v));
}

/** The queue entry prepared ahead of time, or null. */
export function nextIndexOf(queueLength: number, index: number, repeat: Repeat): number | null {
  if (repeat === "one") return null;
  if (index + 1 < queueLength) return index + 1;
  if (repeat === "all" && queueLength >= 2) return 0;
  return null;
}

/** Fisher-Yates on a copy; `random` gives uniform numbers in [0, 1). */
export function shuffledWith<T>(list: readonly T[], random: () => number): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** How much longer than the stored length a deck's own reading may be and still be trusted. */
export const LENGTH_MARGIN_S = 0.5;

/**
 * The length a song plays for: the deck's own reading, unless the file is `cut` short and the
 * reading is longer than the stored length by more than a margin. A cut VBR MP3 keeps the whole
 * song's length in its header and the web view believes it, but the file ends where its data
 * does, which the stored length tells; the bar and seeks then go by the stored length. A file
 * read longer for another reason (a stale stored length) plays whole.
 */
export function playLength(deckLength: number, storedLength: number | null | undefined, cut: boolean): number {
  const stored = storedLength ?? 0;
  if (!Number.isFinite(deckLength) || deckLength <= 0) return stored > 0 ? stored : 0;
  return cut && stored > 0 && deckLength > stored + LENGTH_MARGIN_S ? stored : deckLength;
}

/** Play time at which a song counts as played: min(30 s, half its length). */
export function countThreshold(length: number): number {
  return Math.min(30, length / 2);
}

// ---------------------------------------------------------------------------------------------
// Saved player state (local storage key `zunavo.player`)

export const PLAYER_KEY = "zunavo.player";
export const SAVED_QUEUE_LIMIT = 10000;

/** The listener's playback settings, kept across sessions. */
export interface PlayerSettings {
  volume: number;
  muted: boolean;
  shuffle: boolean;
  repeat: Repeat;
  crossfade: number;
  crossfadeAlbums: boolean;
  levelling: Levelling;
}

export interface SavedPlayerState extends PlayerSettings {
  queue: number[];
  original: number[] | null;
  index: number;
  position: number;
}

/** What restore reads back; each key is checked on its own and falls back alone. */
export interface RestoredPlayerState extends Omit<SavedPlayerState, "queue"> {
  queue: number[] | null;
}

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
// A volume below 0 is no volume the player sets: taken as 0 it would start the player silent.
const isVolume = (v: unknown): v is number => isNumber(v) && v >= 0;
const isRepeat = (v: unknown): v is Repeat => v === "off" || v === "all" || v === "one";
const isLevelling = (v: unknown): v is Levelling => v === "off" || v === "track" || v === "album";

function idList(v: unknown): number[] | null {
  if (!Array.isArray(v)) return null;
  return v.filter((id): id is number => Number.isSafeInteger(id)).slice(0, SAVED_QUEUE_LIMIT);
}

/**
 * The saved player from its saved copies, the one saved last first: each setting from the first
 * copy that holds it valid (a negative volume is not, so a damaged one never starts the player
 * silent), else its default, and clamped into its range. The place (queue, index and position) is one: it comes
 * whole from the first copy whose queue is a list, its index clamped into the queue.
 */
export function readSavedPlayerRecords(records: readonly SavedRecord[]): RestoredPlayerState {
  const place = records.find((r) => Array.isArray(r.queue));
  const queue = place ? idList(place.queue) : null;
  const index = place && isNumber(place.index) ? Math.max(0, Math.trunc(place.index)) : 0;
  const position = place && isNumber(place.position) ? Math.max(0, place.position) : 0;
  const crossfade = firstValid(records, "crossfade", isNumber) ?? 0;
  return {
    volume: Math.min(1, firstValid(records, "volume", isVolume) ?? 0.8),
    muted: firstValid(records, "muted", isBool) ?? false,
    shuffle: firstValid(records, "shuffle", isBool) ?? false,
    repeat: firstValid(records, "repeat", isRepeat) ?? "off",
    crossfade: Math.min(12, Math.max(0, crossfade)),
    crossfadeAlbums: firstValid(records, "crossfadeAlbums", isBool) ?? false,
    levelling: firstValid(records, "levelling", isLevelling) ?? "off",
    queue,
    original: place ? idList(place.original) : null,
    index: queue && queue.length > 0 ? Math.min(index, queue.length - 1) : 0,
    position,
  };
}

/** The saved player from one saved text. */
export function readSavedPlayerState(text: string | null | undefined): RestoredPlayerState {
  return readSavedPlayerRecords(savedRecords(text ?? null, null));
}
