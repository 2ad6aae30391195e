// Texts and small rules of the Settings page.
import { modifierKey } from "../platform";
import { pluralize } from "../ui/format";

/** The clean-up words box as the list the core keeps: one word per line, trimmed, no empty lines. */
export function wordsFromText(text: string): string[] {
  return text
    .split(/\r?\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** The notice after undoing the last tag edit, which restored `n` songs. */
export function undoNotice(n: number): string {
  return n === 0 ? "Nothing to undo" : `Restored the original tags of ${pluralize(n, "song")}`;
}

export function missingText(m: number): string {
  return `${pluralize(m, "song")} can't be found on disk. Moved files are re-linked automatically when found.`;
}

export function purgeMessage(m: number): string {
  return `Remove ${pluralize(m, "missing song")} from the library? They'll also leave any playlists. Files on disk aren't touched.`;
}

export function removeFolderMessage(path: string): string {
  return `Stop including "${path}" in your library? Its songs leave the library and any playlists. Files on disk aren't touched.`;
}

/** The rows of the Keyboard Shortcuts card: keys and what they do. */
export const shortcutHelp: readonly (readonly [string, string])[] = [
  ["Space", "Play / pause"],
  ["← / →", "Seek 5 seconds (Shift: 30 seconds)"],
  [`${modifierKey}← / ${modifierKey}→`, "Previous / next song"],
  [`${modifierKey}↑ / ${modifierKey}↓`, "Volume up / down"],
  [`${modifierKey}F or /`, "Search"],
  [`${modifierKey}L`, "Favourite the current song"],
  ["S", "Shuffle on / off"],
  ["R", "Repeat off / all / one"],
  ["M", "Mute"],
  ["E", "Equalizer on / off (Sound page: player bar → sliders icon)"],
  [`${modifierKey}[`, "Back"],
];
