import { api } from "../api";
import { markedSince, marksMade, showError, useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";

/** Flips a song's favourite flag; the store's override and the player's copy follow the answer. */
export async function toggleSongFavorite(song: { id: number }): Promise<void> {
  try {
    const flag = await api.toggleFavorite(song.id);
    useUiStore.getState().setFav(song.id, flag);
    usePlayerStore.getState().patchSong(song.id, { favorite: flag });
  } catch (err) {
    showError(err);
  }
}

/**
 * After a change to the library told by the core: the flags and ratings the window set, and
 * the playing song's, are read again from the library, so that what another program set since
 * shows in place of the window's earlier values (the views read their own songs again).
 */
export async function followLibraryMarks(): Promise<void> {
  const ui = useUiStore.getState();
  const ids = new Set([...Object.keys(ui.favs), ...Object.keys(ui.ratings)].map(Number));
  const current = usePlayerStore.getState().current;
  if (current) ids.add(current.id);
  if (ids.size === 0) return;
  const asked = marksMade();
  const list = [...ids];
  let songs;
  try {
    songs = await api.getSongs(list);
  } catch {
    // The views' own reads tell a library that cannot be read; the next change tries again.
    return;
  }
  useUiStore.getState().takeLibraryMarks(list, songs, asked);
  const player = usePlayerStore.getState();
  for (const song of songs)
    if (!markedSince(song.id, asked)) player.patchSong(song.id, { favorite: song.favorite, rating: song.rating });
}
