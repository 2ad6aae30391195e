// The tag editor's and the clean-up's logic, apart from their dialogs: which fields are shown,
// how the fields start from the songs read, the patch a save sends, the clean-up groups and the
// toasts of a write report.
import type { Change, TagFields, TagPatch, WriteReport } from "../types";
import { pluralize } from "../ui/format";

export type TagKey = "title" | "artist" | "album" | "albumArtist" | "composer" | "genre" | "year" | "track" | "disc";

export interface TagEditorField {
  key: TagKey;
  label: string;
  /** A short numeric box. */
  narrow: boolean;
  /** Shown only when one song is edited. */
  single: boolean;
}

export const tagEditorFields: readonly TagEditorField[] = [
  { key: "title", label: "Title", narrow: false, single: true },
  { key: "artist", label: "Artist (singers)", narrow: false, single: false },
  { key: "album", label: "Album / Movie", narrow: false, single: false },
  { key: "albumArtist", label: "Album artist", narrow: false, single: false },
  { key: "composer", label: "Music director", narrow: false, single: false },
  { key: "genre", label: "Genre", narrow: false, single: false },
  { key: "year", label: "Year", narrow: true, single: false },
  { key: "track", label: "Track", narrow: true, single: true },
  { key: "disc", label: "Disc", narrow: true, single: false },
];

/** The editor reads the tags of at most this many songs. */
export const TAG_READ_LIMIT = 50;

export interface InitialFields {
  values: Record<TagKey, string>;
  mixed: Set<TagKey>;
}

/**
 * Each field starts with the value every song read shares; a field whose songs differ, or every
 * field when more songs are edited than were read, starts empty and mixed.
 */
export function initialFields(read: readonly TagFields[], songCount: number): InitialFields {
  const values = {} as Record<TagKey, string>;
  const mixed = new Set<TagKey>();
  for (const { key } of tagEditorFields) {
    const seen = new Set(read.map((t) => (t[key] === null ? "" : String(t[key]))));
    if (seen.size === 1 && songCount <= TAG_READ_LIMIT) {
      values[key] = [...seen][0];
    } else {
      values[key] = "";
      mixed.add(key);
    }
  }
  return { values, mixed };
}

export type ArtworkChoice = { kind: "none" } | { kind: "image"; path: string } | { kind: "clear" };

export interface EditorChanges {
  values: Record<TagKey, string>;
  changed: ReadonlySet<TagKey>;
  lyrics: string;
  lyricsChanged: boolean;
  artwork: ArtworkChoice;
  single: boolean;
}

/** Only what the user changed. */
export function buildPatch(e: EditorChanges): TagPatch {
  const patch: TagPatch = {};
  for (const { key } of tagEditorFields) if (e.changed.has(key)) patch[key] = e.values[key];
  if (e.single && e.lyricsChanged) patch.lyrics = e.lyrics;
  if (e.artwork.kind === "image") patch.artworkPath = e.artwork.path;
  if (e.artwork.kind === "clear") patch.clearArtwork = true;
  return patch;
}

export function changeCount(e: EditorChanges): number {
  return e.changed.size + (e.single && e.lyricsChanged ? 1 : 0) + (e.artwork.kind === "none" ? 0 : 1);
}

export interface ChangeGroup {
  songId: number;
  path: string;
  changes: { change: Change; index: number }[];
}

/** Consecutive changes of one song form one group, in the core's order. */
export function groupChanges(changes: readonly Change[]): ChangeGroup[] {
  const groups: ChangeGroup[] = [];
  changes.forEach((change, index) => {
    const last = groups[groups.length - 1];
    if (last && last.songId === change.songId) last.changes.push({ change, index });
    else groups.push({ songId: change.songId, path: change.path, changes: [{ change, index }] });
  });
  return groups;
}

/** The last two parts of a path, joined by a backslash. */
export function shortPath(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).slice(-2).join("\\");
}

export const cleanupFieldLabels: Record<Change["field"], string> = {
  title: "Title",
  artist: "Artist",
  album: "Album",
  albumArtist: "Album artist",
  composer: "Music director",
  genre: "Genre",
};

export interface Toast {
  text: string;
  kind: "info" | "error";
}

/** The toasts of a write report: what was written, what the library does not show yet, then the first failure. */
export function writeReportToasts(report: WriteReport, verb: string): Toast[] {
  const out: Toast[] = [];
  if (report.written !== 0)
    out.push({
      text: `${verb}: ${pluralize(report.written, "song")} updated. You can undo this in Settings.`,
      kind: "info",
    });
  if (report.note) out.push({ text: report.note, kind: "error" });
  if (report.failed.length > 0) {
    const first = report.failed[0];
    const name = first.path.split(/[\\/]/).pop() ?? first.path;
    out.push({
      text: `${pluralize(report.failed.length, "file")} couldn't be changed: ${name}: ${first.error}`,
      kind: "error",
    });
  }
  return out;
}
