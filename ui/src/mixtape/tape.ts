// A mixtape's meta as the page writes it, its two sides and the rearrangements of them.
import { labelColors } from "../ui/format";
import type { TapeInfo } from "../player/playerStore";
import type { PlaylistPage, PlaylistSummary, Song } from "../types";

export const mixtapeTapes = [60, 90, 120] as const;
export type TapeLength = (typeof mixtapeTapes)[number];

/** Stored as JSON text in the playlist's meta, keys in this order. */
export interface MixtapeMeta {
  tape: TapeLength;
  label: string;
  color: string;
  note: string;
}

export const LABEL_MAX = 40;
export const NOTE_MAX = 60;

export type Side = "A" | "B";

/** One entry of a side: the song and the playlist entry that holds it. */
export interface SideEntry {
  song: Song;
  entryId: number;
}

export interface Sides {
  a: SideEntry[];
  b: SideEntry[];
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

function parseObject(text: string | null): Record<string, unknown> {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The meta as the page uses it: each key checked, anything unusable replaced by its default. */
export function parseMixtapeMeta(playlist: Pick<PlaylistSummary, "name" | "meta">): MixtapeMeta {
  const raw = parseObject(playlist.meta);
  const tape = mixtapeTapes.find((t) => t === raw.tape) ?? 60;
  return {
    tape,
    label: typeof raw.label === "string" ? raw.label : playlist.name,
    color: typeof raw.color === "string" && HEX_COLOUR.test(raw.color) ? raw.color : labelColors[0],
    note: typeof raw.note === "string" ? raw.note : "",
  };
}

/** A copy with the keys in their stored order. */
export function storedMeta(meta: MixtapeMeta): MixtapeMeta {
  return { tape: meta.tape, label: meta.label, color: meta.color, note: meta.note };
}

export function tapeName(meta: Pick<MixtapeMeta, "tape">): string {
  return `C-${meta.tape}`;
}

/** Seconds one side holds: half the tape's minutes. */
export function sideCapacity(meta: Pick<MixtapeMeta, "tape">): number {
  return meta.tape * 30;
}

/** The label as shown: the meta's label, or the fallback when it is empty. */
export function shownLabel(meta: MixtapeMeta, fallback: string): string {
  return meta.label !== "" ? meta.label : fallback;
}

export function splitMixtapeSides(page: PlaylistPage): Sides {
  const a: SideEntry[] = [];
  const b: SideEntry[] = [];
  page.songs.forEach((song, i) => {
    const entry = { song, entryId: page.entryIds[i] };
    (page.sides[i] === "B" ? b : a).push(entry);
  });
  return { a, b };
}

export function sidesDuration(list: readonly SideEntry[]): number {
  return list.reduce((sum, e) => sum + (e.song.duration ?? 0), 0);
}

/** Moves the point where side B starts so that both sides are as close in length as they can be. */
export function balanceSides({ a, b }: Sides): Sides {
  const all = [...a, ...b];
  const total = sidesDuration(all);
  let best = 0;
  let bestImbalance = Math.abs(total);
  let sum = 0;
  for (let k = 1; k <= all.length; k++) {
    sum += all[k - 1].song.duration ?? 0;
    const imbalance = Math.abs(total - 2 * sum);
    if (imbalance < bestImbalance) {
      best = k;
      bestImbalance = imbalance;
    }
  }
  return { a: all.slice(0, best), b: all.slice(best) };
}

function withSide(sides: Sides, side: Side, list: SideEntry[]): Sides {
  return side === "A" ? { a: list, b: sides.b } : { a: sides.a, b: list };
}

/** Swaps the entry at `index` with its neighbour `step` away on the same side; unchanged at an end. */
export function moveWithinSide(sides: Sides, side: Side, index: number, step: -1 | 1): Sides {
  const list = side === "A" ? [...sides.a] : [...sides.b];
  const to = index + step;
  if (index < 0 || index >= list.length || to < 0 || to >= list.length) return sides;
  [list[index], list[to]] = [list[to], list[index]];
  return withSide(sides, side, list);
}

/** Side A's entry becomes side B's first; side B's entry becomes side A's last. */
export function flipSide(sides: Sides, side: Side, index: number): Sides {
  const from = side === "A" ? sides.a : sides.b;
  const entry = from[index];
  if (entry === undefined) return sides;
  const rest = from.filter((_, i) => i !== index);
  return side === "A" ? { a: rest, b: [entry, ...sides.b] } : { a: [...sides.a, entry], b: rest };
}

/** What the player is told about the tape it plays. */
export function tapeInfo(playlist: Pick<PlaylistSummary, "id" | "name">, meta: MixtapeMeta, sides: Sides): TapeInfo {
  const all = [...sides.a, ...sides.b];
  return {
    playlistId: playlist.id,
    label: shownLabel(meta, playlist.name),
    color: meta.color,
    tape: tapeName(meta),
    ids: all.map((e) => e.song.id),
    sides: [...sides.a.map((): Side => "A"), ...sides.b.map((): Side => "B")],
    durations: all.map((e) => e.song.duration ?? 0),
  };
}
