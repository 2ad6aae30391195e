// Loading a queue entry onto the current deck, and moving on at a song's end or on request.
import type { PlaybackAnswer, Song } from "../types";
import type { DeckPair } from "./decks";
import { stopDeck } from "./decks";
import type { SessionMetadata } from "./mediaSession";
import type { Persistence } from "./persistence";
import type { PlayCounter } from "./playCount";
import { errorText, quietRefusal } from "./playErrors";
import type { CutFiles } from "./cutFiles";
import { playableSource } from "./partedDeck";
import { needsPlaybackFile, playLength } from "./rules";
import type { SongCache } from "./songCache";
import type { Trims } from "./trims";
import type { LoadTurns } from "./turns";
import type { DeckGraph, MediaDeck, StoreAccess } from "./types";

export interface SongLoader {
  /**
   * Makes queue entry `index` current (a song the catalogue no longer has is passed over) and
   * starts it at `start` seconds, playing unless `play` is false.
   */
  load(index: number, play?: boolean, start?: number): Promise<void>;
  /** The next entry, by the repeat mode; `forced` (a skip) does not repeat one song. */
  advance(forced: boolean): Promise<void> | void;
  /** The current deck read its file's header: the start position and the length apply. */
  metadataLoaded(deck: MediaDeck): void;
  /** The decks swapped: the prepared song is current from its beginning. */
  swapped(index: number, song: Song, deck: MediaDeck): void;
  /**
   * Where the current entry stands while the current deck's time is not yet its own, or null
   * once it is: from the moment the entry becomes current until its source is on the deck (the
   * deck meanwhile holds the song before, at that song's time, while a playable copy is asked
   * for) and, for a start past 0, until the deck has read the header and moved there.
   */
  heldTime(): number | null;
}

export interface SongLoaderDeps {
  store: StoreAccess;
  pair: DeckPair;
  graph: DeckGraph;
  trims: Trims;
  songs: SongCache;
  turns: LoadTurns;
  playCount: PlayCounter;
  session: SessionMetadata;
  persistence: Persistence;
  cutFiles: CutFiles;
  playbackFile(songId: number): Promise<PlaybackAnswer>;
  assetUrl(path: string): string;
  toast(text: string, kind: "error"): void;
  /** A song load ends radio. */
  leaveRadio(): void;
}

export function createSongLoader(d: SongLoaderDeps): SongLoader {
  const { store, pair } = d;
  // Where the current song starts once its header is read (a restored position).
  let pendingStart: number | null = null;
  // The current entry's place while the deck's time is another's (see heldTime).
  let held: number | null = null;

  // The current song's length from its deck's reading: the stored one only for a file the core
  // found cut short, which it is asked about when the deck reads the song much longer than stored.
  function showLength(deck: MediaDeck) {
    const song = store.get().current;
    if (!song) return;
    const stored = song.duration;
    store.set({ duration: playLength(deck.duration, stored, d.cutFiles.known(song.id)) });
    void d.cutFiles.check(song.id, stored, deck.duration).then((cut) => {
      const s = store.get();
      // Played on past the stored length meanwhile: the deck's reading holds.
      if (!cut || s.current?.id !== song.id || pair.current() !== deck || deck.currentTime > (stored ?? 0)) return;
      store.set({ duration: playLength(deck.duration, stored, true) });
    });
  }

  async function load(i: number, play = true, start = 0): Promise<void> {
    pair.cancelTransition();
    pair.dropPreload();
    const my = d.turns.take();
    if (!(i >= 0 && i < store.get().queue.length)) return;
    const song = await d.songs.songFor(store.get().queue[i]);
    if (!d.turns.isLatest(my)) return;
    if (!song) {
      if (i + 1 < store.get().queue.length) return load(i + 1, play);
      return;
    }
    d.playCount.reset(start > 0 ? start : 0, false);
    pendingStart = start > 0 ? start : null;
    held = start > 0 ? start : 0;
    store.set({ index: i, current: song, position: held, duration: song.duration ?? 0, radio: null });
    d.leaveRadio();
    const deck = pair.current();
    d.graph.setDeckFade(deck, 1);
    d.trims.apply(deck, song);
    let source = d.assetUrl(song.path);
    if (needsPlaybackFile(song.path)) {
      deck.pause();
      try {
        const answer = await d.playbackFile(song.id);
        if (!d.turns.isLatest(my)) return;
        source = playableSource(answer, d.assetUrl);
      } catch (err) {
        if (d.turns.isLatest(my)) {
          d.toast(`Can't play "${song.title}" — ${errorText(err)}`, "error");
          stopDeck(deck);
        }
        return;
      }
    }
    deck.src = source;
    if (pendingStart === null) held = null;
    d.playCount.sourceSet();
    if (play) {
      pair.playCurrent().catch((err) => {
        if (!quietRefusal(err) && d.turns.isLatest(my)) d.toast(`Can't play "${song.title}"`, "error");
      });
    }
    d.trims.refresh(deck, song);
    d.session.showSong(song);
    d.persistence.soon();
  }

  function advance(forced: boolean): Promise<void> | void {
    const s = store.get();
    if (!forced && s.repeat === "one") {
      const deck = pair.current();
      // A file cut short ends in the deck's error, after which the element neither seeks nor
      // plays: it reads its file again from the start.
      if (deck.error) deck.load();
      deck.currentTime = 0;
      d.playCount.moved(0);
      pair.playCurrent().catch(() => {});
      return;
    }
    if (s.index + 1 < s.queue.length) return load(s.index + 1);
    if (s.repeat === "all" && s.queue.length > 0) return load(0);
    pair.cancelTransition();
    const deck = pair.current();
    deck.pause();
    deck.currentTime = 0;
    d.playCount.moved(0);
    store.set({ isPlaying: false, position: 0 });
    // Stopped at the end: a restart begins the last song again from its start.
    d.persistence.now();
  }

  return {
    load,
    advance,
    metadataLoaded(deck) {
      if (pendingStart !== null) {
        deck.currentTime = pendingStart;
        d.playCount.moved(pendingStart);
        pendingStart = null;
        held = null;
      }
      if (Number.isFinite(deck.duration)) showLength(deck);
    },
    swapped(index, song, deck) {
      d.playCount.reset(0);
      pendingStart = null;
      held = null;
      store.set({ index, current: song, position: 0, duration: song.duration ?? 0 });
      if (Number.isFinite(deck.duration) && deck.duration > 0) showLength(deck);
      d.trims.refresh(deck, song);
      d.session.showSong(song);
      d.persistence.soon();
    },
    heldTime: () => held,
  };
}
