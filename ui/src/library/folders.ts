// Adding music folders: from a drop on the window, the folder picker or the welcome screen.
import { api } from "../api";
import { showError, useUiStore } from "../stores/uiStore";
import { pluralize } from "../ui/format";
import type { FolderAddResult } from "../types";

export const DISCOVERING = { phase: "discovering", processed: 0, total: 0 } as const;

/** The notice after adding folders: its text and kind. */
export function folderAddNotice(result: FolderAddResult): { text: string; kind: "info" | "error" } {
  const pieces: string[] = [];
  if (result.added.length > 0) pieces.push(`Added ${pluralize(result.added.length, "folder")} to your library`);
  if (result.alreadyIncluded.length > 0)
    pieces.push(`${pluralize(result.alreadyIncluded.length, "folder")} already in your library`);
  if (result.ignored !== 0) pieces.push(`${pluralize(result.ignored, "item")} skipped. Only folders can be added`);
  const kind = result.added.length > 0 || result.alreadyIncluded.length > 0 ? "info" : "error";
  return { text: pieces.length > 0 ? pieces.join(" · ") : "Nothing to add", kind };
}

/** Adds folders to the library and opens the first of them. */
export async function addFolders(paths: string[]): Promise<void> {
  const ui = useUiStore.getState;
  try {
    const result = await api.addLibraryFolders(paths);
    ui().setSettings(result.settings);
    if (result.added.length > 0) ui().setScan({ ...DISCOVERING });
    const notice = folderAddNotice(result);
    ui().toast(notice.text, notice.kind);
    const first = result.added[0] ?? result.alreadyIncluded[0];
    if (first !== undefined) ui().go({ name: "folder", path: first });
    ui().bumpLibrary();
  } catch (err) {
    showError(err);
  }
}

/** The welcome screen's drop: the first path becomes the music folder, the rest are added. */
export async function startLibraryFrom(paths: string[]): Promise<void> {
  const ui = useUiStore.getState;
  ui().setScan({ ...DISCOVERING });
  try {
    const settings = await api.setMusicFolder(paths[0]);
    ui().setSettings(settings);
    void ui().refreshPlaylists();
  } catch (err) {
    ui().setScan(null);
    showError(err);
    return;
  }
  if (paths.length > 1) await addFolders(paths.slice(1));
}
