// Pure helpers shared by every view: time and count texts, label colours, cassette sides.
import { assetUrl as shellAssetUrl } from "../shell";

export const labelColors = [
  "#d9534f",
  "#eaa53c",
  "#4fa3a5",
  "#7a9e4f",
  "#c06c84",
  "#6c7fc0",
  "#e07a3f",
  "#b08850",
] as const;

/** The URL of a local file for images and media; no URL for an empty or absent path. */
export function assetUrl(path: string | null | undefined): string | undefined {
  if (!path) return undefined;
  return shellAssetUrl(path);
}

export function joinClasses(...names: (string | false | null | undefined)[]): string {
  return names.filter((n) => n).join(" ");
}

const two = (n: number) => String(n).padStart(2, "0");

/** "m:ss" below an hour, "h:mm:ss" from an hour on; "0:00" for anything not a finite number. */
export function formatTime(seconds: number | null | undefined): string {
  let t = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
  t = Math.max(0, Math.floor(t));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = t % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

/** "t min" below an hour, "h hr m min" from an hour on (minutes rounded, halves up). */
export function formatMinutes(seconds: number): string {
  const t = Math.floor(seconds / 60 + 0.5);
  if (t < 60) return `${t} min`;
  return `${Math.floor(t / 60)} hr ${t % 60} min`;
}

/** "{n} {noun}" with digit grouping and an "s" unless n is exactly 1. */
export function pluralize(n: number, noun: string): string {
  return `${n.toLocaleString()} ${noun}${n === 1 ? "" : "s"}`;
}

/** A shuffled copy (Fisher–Yates); the list itself is not changed. */
export function shuffled<T>(list: readonly T[]): T[] {
  const copy = list.slice();
  for (let i = copy.length - 1; i >= 1; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

/** A non-negative integer hash over the text's UTF-16 code units (h × 31 + c, 32-bit wrap). */
export function hashString(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

export function seedColor(seed: number): string {
  return labelColors[Math.abs(seed) % labelColors.length];
}

/** An album's songs, in order, divided into the two sides of a cassette. */
export function splitSides<T extends { duration: number | null }>(songs: readonly T[]): [T[], T[]] {
  const total = songs.reduce((sum, s) => sum + (s.duration ?? 0), 0);
  const a: T[] = [];
  const b: T[] = [];
  let length = 0;
  for (const song of songs) {
    if (a.length === 0 || (b.length === 0 && length < total / 2)) {
      a.push(song);
      length += song.duration ?? 0;
    } else {
      b.push(song);
    }
  }
  if (b.length === 0 && a.length > 1) b.push(a.pop() as T);
  return [a, b];
}
