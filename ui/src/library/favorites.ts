import { api } from "../api";
import { showError, useUiStore } from "../stores/uiStore";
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
