// Small Song records for tests.
import type { Song } from "../types";

export function song(id: number, patch: Partial<Song> = {}): Song {
  return {
    id, path: `/music/${id}.mp3`, title: `Song ${id}`, artist: "Artist", albumArtist: null, albumId: 1, album: "Album",
    genre: null, year: 2001, trackNumber: id, discNumber: 1, duration: 200, artworkPath: null, favorite: false,
    playCount: 0, dateAdded: 0, missing: false, rating: 0, composer: null, loudness: null, peak: null,
    albumLoudness: null, ...patch,
  };
}
