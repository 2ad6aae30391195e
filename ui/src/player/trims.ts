// Loudness levelling: each deck's trim gain follows its song and the levelling mode; the current
// song's loudness is read again once it starts, since the worker may have measured it since.
import type { Song } from "../types";
import { levellingGain } from "./rules";
import type { DeckGraph, MediaDeck, StoreAccess } from "./types";

export interface Trims {
  apply(deck: MediaDeck, song: Song): void;
  /** Asks the catalogue for the song's latest loudness and applies it while it is still current. */
  refresh(deck: MediaDeck, song: Song): void;
}

export interface TrimDeps {
  graph: DeckGraph;
  store: StoreAccess;
  getSongs(ids: number[]): Promise<Song[]>;
  remember(songs: Song[]): void;
  currentDeck(): MediaDeck;
}

export function createTrims(d: TrimDeps): Trims {
  const apply = (deck: MediaDeck, song: Song) =>
    d.graph.setDeckTrim(deck, levellingGain(song, d.store.get().levelling));
  return {
    apply,
    refresh(deck, song) {
      if (d.store.get().levelling === "off") return;
      d.getSongs([song.id]).then(
        (records) => {
          const fresh = records[0];
          if (!fresh) return;
          d.remember([fresh]);
          if (d.currentDeck() === deck && d.store.get().current?.id === fresh.id) apply(deck, fresh);
        },
        () => {},
      );
    },
  };
}
