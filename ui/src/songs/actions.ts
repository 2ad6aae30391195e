// The song actions every view calls: rating, favourite, playlists, tag editor, clipboard copy,
// export, adding music folders. Each reports its own failure as an error notice.
import { api } from "../api";
import { openDialog as pickPaths } from "../shell";
import { showError, useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { labelColors, pluralize } from "../ui/format";
import { fileManagerName, pasteShortcut } from "../platform";
import { addFolders } from "../library/folders";
import { toggleSongFavorite } from "../library/favorites";
import type { PlaylistSummary, Song } from "../types";

export { addFolders, toggleSongFavorite };

const ui = () => useUiStore.getState();

export function favoriteOf(song: Song): boolean {
  const o = ui().favs[song.id];
  return o === undefined ? song.favorite : o;
}

export function ratingOf(song: Song): number {
  const o = ui().ratings[song.id];
  return o === undefined ? song.rating : o;
}

export async function setSongRating(song: Song, stars: number): Promise<void> {
  try {
    await api.rateSong(song.id, stars);
    ui().setRating(song.id, stars);
    usePlayerStore.getState().patchSong(song.id, { rating: stars });
  } catch (err) {
    showError(err);
  }
}

export function openTagEditor(songs: Song[], title?: string): void {
  if (songs.length === 0) return;
  ui().openDialog({
    kind: "tags",
    songIds: songs.map((s) => s.id),
    title: title ?? (songs.length === 1 ? songs[0].title : `${songs.length} songs`),
  });
}

/** How a toast names the songs: one title in quotes, else the plain count. */
export function songsWord(songs: readonly Song[]): string {
  return songs.length === 1 ? `"${songs[0].title}"` : `${songs.length} songs`;
}

export function playlistAddText(playlist: Pick<PlaylistSummary, "kind" | "name">, songs: readonly Song[]): string {
  return playlist.kind === "mixtape"
    ? `Recorded ${songsWord(songs)} onto ${playlist.name}`
    : `Added ${songsWord(songs)} to ${playlist.name}`;
}

export async function addSongsToPlaylist(playlist: PlaylistSummary, songs: Song[]): Promise<void> {
  try {
    await api.addToPlaylist(playlist.id, songs.map((s) => s.id), null);
    ui().toast(playlistAddText(playlist, songs), "info");
    ui().bumpLibrary();
  } catch (err) {
    showError(err);
  }
}

function promptName(title: string, create: (name: string) => Promise<void>): void {
  ui().openDialog({
    kind: "prompt",
    title,
    initial: "",
    confirm: "Create",
    onSubmit: async (value: string) => {
      try {
        await create(value.trim());
      } catch (err) {
        showError(err);
      }
    },
  });
}

export function promptNewPlaylist(songs: Song[] = []): void {
  promptName("New Playlist", async (name) => {
    const created = await api.createPlaylist(name, "normal", null);
    if (songs.length > 0) await api.addToPlaylist(created.id, songs.map((s) => s.id), null);
    ui().bumpLibrary();
    ui().go({ name: "playlist", id: created.id });
  });
}

export function promptNewMixtape(songs: Song[] = []): void {
  promptName("New Mixtape", async (name) => {
    const created = await api.createPlaylist(name, "mixtape", null);
    await api.setPlaylistMeta(created.id, {
      tape: 60,
      label: created.name,
      color: labelColors[created.id % 8],
      note: "",
    });
    if (songs.length > 0) await api.addToPlaylist(created.id, songs.map((s) => s.id), null);
    ui().bumpLibrary();
    ui().go({ name: "playlist", id: created.id });
  });
}

export function clipboardText(files: number, numbered: boolean, name: string): string {
  const open = `Open your pen drive in ${fileManagerName} and press ${pasteShortcut}.`;
  return numbered
    ? `${pluralize(files, "song")} copied as a “${name}” folder. ${open}`
    : `${pluralize(files, "song")} copied (original file names: your music is on a different disk). ${open}`;
}

export async function copyToClipboard(songs: Song[], name: string): Promise<void> {
  if (songs.length === 0) return;
  try {
    const r = await api.copySongsToClipboard(songs.map((s) => s.id), name);
    ui().toast(clipboardText(r.files, r.numbered, name), "info");
  } catch (err) {
    showError(err);
  }
}

export async function exportToFolder(songs: Song[], name: string): Promise<void> {
  if (songs.length === 0) return;
  if (ui().exportJob) {
    ui().toast("An export is already running", "error");
    return;
  }
  let chosen: string | string[] | null;
  try {
    chosen = await pickPaths({ title: `Export “${name}” to…`, directory: true, multiple: false });
  } catch (err) {
    showError(err);
    return;
  }
  const destination = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!destination) return;
  ui().setExportJob({ done: 0, total: songs.length, current: "", name });
  try {
    await api.exportSongs(songs.map((s) => s.id), name, destination);
  } catch (err) {
    ui().setExportJob(null);
    showError(err);
  }
}

export async function pickLibraryFolders(): Promise<void> {
  let answer: string | string[] | null;
  try {
    answer = await pickPaths({ title: "Add folders to your library", directory: true, multiple: true });
  } catch (err) {
    showError(err);
    return;
  }
  const paths = answer == null ? [] : Array.isArray(answer) ? answer : [answer];
  if (paths.length > 0) await addFolders(paths);
}

/** Every song under a folder that is not missing, in the core's order. */
export async function loadFolderSongs(path: string): Promise<Song[]> {
  const ids = await api.folderSongIds(path);
  if (ids.length === 0) return [];
  return api.getSongs(ids);
}
