// The store's song cache (id -> Song): what the page already holds, else asked of the core once.
import type { Song } from "../types";
import type { StoreAccess } from "./types";

export interface SongCache {
  /** Adds or replaces records in the cache. */
  remember(songs: Song[]): void;
  /** The song of a queue entry; null when the catalogue no longer has it or cannot answer. */
  songFor(id: number | undefined): Promise<Song | null>;
}

export function createSongCache(store: StoreAccess, getSongs: (ids: number[]) => Promise<Song[]>): SongCache {
  function remember(songs: Song[]) {
    if (songs.length === 0) return;
    const map = new Map(store.get().songs);
    for (const song of songs) map.set(song.id, song);
    store.set({ songs: map });
  }

  async function songFor(id: number | undefined): Promise<Song | null> {
    if (id === undefined) return null;
    const known = store.get().songs.get(id);
    if (known) return known;
    try {
      const records = await getSongs([id]);
      const song = records[0];
      if (!song) return null;
      remember([song]);
      return song;
    } catch {
      return null;
    }
  }

  return { remember, songFor };
}
