// The saved player: settings, queue (its first 10,000 entries), index and position in local
// storage and in the desktop program's copy (savedCopies.ts), written 500 ms after the last
// change, every 10 s while playing and at once on a pause or a seek, and read back field by field
// from the copy saved last that holds each valid, at start (settings) and by restore (the queue,
// loaded paused at the saved position).
import {
  PLAYER_KEY,
  readSavedPlayerRecords,
  SAVED_QUEUE_LIMIT,
  type RestoredPlayerState,
  type SavedPlayerState,
} from "./rules";
import type { MediaDeck, PlayerDeps, StoreAccess } from "./types";
import { hasSource } from "./decks";
import { nextSaveNo, savedRecords, type KeptCopies } from "../savedCopies";

const SAVE_DELAY_MS = 500;
const SAVE_EVERY_MS = 10000;

type SavedStorage = PlayerDeps["storage"];

/** What was saved last, field by field, of local storage and the kept copy; unreadable storage gives the defaults. */
export function readSaved(storage: SavedStorage, kept?: KeptCopies | null): RestoredPlayerState {
  let text: string | null = null;
  try {
    text = storage?.getItem(PLAYER_KEY) ?? null;
  } catch {
    text = null;
  }
  return readSavedPlayerRecords(savedRecords(text, kept?.atStart(PLAYER_KEY) ?? null));
}

export interface Persistence {
  /** Saves 500 ms after the last call. */
  soon(): void;
  /** Saves at once (a pause, a seek): what the user just did survives a quit or a crash. */
  now(): void;
  /**
   * Saves at once as the page goes away, with the position the deck last reported: the
   * elements may already be let go of by then. Settles once the kept copy has been sent.
   */
  leaving(): Promise<void>;
  /** Starts the save every 10 s while playing. */
  start(): void;
  /** Loads the saved queue paused at its saved entry and position, unless something is current. */
  restore(load: (index: number, play: boolean, start: number) => Promise<void>): Promise<void>;
}

export interface PersistenceDeps {
  storage: SavedStorage;
  kept?: KeptCopies | null;
  saved: RestoredPlayerState;
  store: StoreAccess;
  currentDeck(): MediaDeck;
  /** Where the current entry stands while the deck's time is not its own (SongLoader.heldTime). */
  heldTime(): number | null;
}

export function createPersistence(d: PersistenceDeps): Persistence {
  let timer: ReturnType<typeof setTimeout> | null = null;

  /** `reported`: the position the store holds, instead of the current deck's play time. */
  function saveNow(reported?: number): Promise<void> {
    const s = d.store.get();
    const deck = d.currentDeck();
    // The song and its time go together: until the deck holds the current entry at its own
    // time, the entry's place is where it starts, not where the song before it stood.
    const held = reported === undefined ? d.heldTime() : null;
    const time = reported ?? held ?? deck.currentTime;
    const playable = reported === undefined ? held !== null || hasSource(deck) : s.current !== null;
    const state: SavedPlayerState = {
      volume: s.volume,
      muted: s.muted,
      shuffle: s.shuffle,
      repeat: s.repeat,
      crossfade: s.crossfade,
      crossfadeAlbums: s.crossfadeAlbums,
      levelling: s.levelling,
      queue: s.queue.slice(0, SAVED_QUEUE_LIMIT),
      original: s.original ? s.original.slice(0, SAVED_QUEUE_LIMIT) : null,
      index: s.index,
      // During radio the deck's time is the stream's, not the queue entry's.
      position: Number.isFinite(time) && playable && !s.radio ? Math.floor(time) : 0,
    };
    const text = JSON.stringify({ saveNo: nextSaveNo(), ...state });
    try {
      d.storage?.setItem(PLAYER_KEY, text);
    } catch {
      // Full or unavailable storage: the kept copy still has it.
    }
    return d.kept ? d.kept.keep(PLAYER_KEY, text).catch(() => undefined) : Promise.resolve();
  }

  function soon() {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void saveNow();
    }, SAVE_DELAY_MS);
  }

  return {
    soon,
    now() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      void saveNow();
    },
    leaving() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      return saveNow(d.store.get().position);
    },
    start() {
      setInterval(() => {
        if (d.store.get().isPlaying) soon();
      }, SAVE_EVERY_MS);
    },
    async restore(load) {
      const { queue, original, index, position } = d.saved;
      if (!queue || queue.length === 0 || d.store.get().current) return;
      d.store.set({ queue, original });
      return load(Math.min(index, queue.length - 1), false, position);
    },
  };
}
