// The two decks: one current, one standby. Near a song's end the next queue entry is loaded and
// primed on the standby deck; at the fade point the decks swap, the new one ramping in over the
// crossfade (or at once for a gapless change) while the old one ramps out and is then retired.
import type { PlaybackAnswer, Song } from "../types";
import type { CutFiles } from "./cutFiles";
import { playableSource } from "./partedDeck";
import { fadeLength, needsPlaybackFile, nextIndexOf, playLength } from "./rules";
import type { SongCache } from "./songCache";
import type { Trims } from "./trims";
import type { DeckGraph, MediaDeck, StoreAccess } from "./types";

const HAVE_CURRENT_DATA = 2;
/** The last part of a song in which a gapless change happens. */
const GAPLESS_LEAD_S = 0.15;
/** Fades shorter than this are gapless changes. */
const MIN_FADE_S = 0.05;
/** How long the old deck lives on after its fade ends. */
const RETIRE_AFTER_MS = 250;
/** How long before a song's end (beyond the crossfade) the next one is loaded. */
const PRELOAD_LEAD_S = 12;

export const hasSource = (deck: MediaDeck) => !!deck.getAttribute("src");

/** Stops a deck and lets go of its source. */
export function stopDeck(deck: MediaDeck): void {
  deck.pause();
  deck.removeAttribute("src");
  deck.load();
}

export interface DeckPair {
  current(): MediaDeck;
  standby(): MediaDeck;
  /** Sets both decks' element volume from the store's volume and mute. */
  applyVolumes(): void;
  playCurrent(): Promise<void>;
  /** Cuts a crossfade short: the retiring deck stops at once. */
  cancelTransition(): void;
  /** Gives up the song prepared on the standby deck. */
  dropPreload(): void;
  /** An error on the standby deck: what it prepared is forgotten. */
  standbyFailed(deck: MediaDeck): void;
  /** The song prepared on the standby deck, or null. */
  preloaded(): Song | null;
  /** One step of the 25 ms clock: prepares the next entry near the end and swaps at the fade point. */
  tick(): void;
  /**
   * The current song ended before its fade point (its data ran out): the prepared next entry
   * takes over at once. False when none is ready.
   */
  swapNow(): boolean;
}

export interface DeckPairDeps {
  decks: [MediaDeck, MediaDeck];
  graph: DeckGraph;
  store: StoreAccess;
  songs: SongCache;
  trims: Trims;
  cutFiles: CutFiles;
  playbackFile(songId: number): Promise<PlaybackAnswer>;
  assetUrl(path: string): string;
  /** The standby deck became current with the prepared entry; it plays from 0. */
  onSwap(index: number, song: Song, deck: MediaDeck): void;
}

export function createDeckPair(d: DeckPairDeps): DeckPair {
  const { decks, graph, store } = d;
  let cur = 0;
  let preload: { index: number; song: Song; primed: boolean } | null = null;
  let preloading = false;
  // Songs whose playable copy failed while preparing: not asked for again until reached.
  const failedCopies = new Set<number>();
  let retiring: MediaDeck | null = null;
  let retireTimer: ReturnType<typeof setTimeout> | null = null;

  const current = () => decks[cur];
  const standby = () => decks[1 - cur];

  function applyVolumes() {
    const { volume, muted } = store.get();
    for (const deck of decks) deck.volume = muted ? 0 : volume;
  }

  function playCurrent(): Promise<void> {
    graph.resumeAudio();
    try {
      return Promise.resolve(current().play());
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function cancelTransition() {
    if (retireTimer !== null) clearTimeout(retireTimer);
    retireTimer = null;
    if (retiring) {
      stopDeck(retiring);
      graph.setDeckFade(retiring, 1);
      retiring = null;
    }
  }

  function dropPreload() {
    if (!preload) return;
    const deck = standby();
    if (deck !== retiring) stopDeck(deck);
    preload = null;
  }

  /** Plays the standby deck silently for a moment so that its first samples are decoded. */
  async function primeDeck(deck: MediaDeck) {
    graph.setDeckFade(deck, 0);
    deck.volume = 0;
    try {
      await deck.play();
    } catch {
      // A refused play still leaves the deck loaded.
    }
    deck.pause();
    deck.currentTime = 0;
    applyVolumes();
  }

  async function preloadNext(i: number) {
    if (preloading) return;
    const id = store.get().queue[i];
    if (preload && preload.index === i && preload.song.id === id) return;
    if (id !== undefined && failedCopies.has(id)) return;
    preloading = true;
    try {
      const song = await d.songs.songFor(id);
      if (!song || store.get().queue[i] !== song.id || retireTimer !== null) return;
      let source = d.assetUrl(song.path);
      if (needsPlaybackFile(song.path)) {
        try {
          source = playableSource(await d.playbackFile(song.id), d.assetUrl);
        } catch {
          failedCopies.add(song.id);
          return;
        }
        if (store.get().queue[i] !== song.id || retireTimer !== null) return;
      }
      const deck = standby();
      deck.src = source;
      d.trims.apply(deck, song);
      const record = { index: i, song, primed: false };
      preload = record;
      await primeDeck(deck);
      if (preload === record) record.primed = true;
    } catch {
      preload = null;
    } finally {
      preloading = false;
    }
  }

  function swapDecks(f: number) {
    const taken = preload;
    if (!taken) return;
    preload = null;
    const old = current();
    cur = 1 - cur;
    const fresh = current();
    retiring = old;
    d.onSwap(taken.index, taken.song, fresh);
    const faded = f > MIN_FADE_S;
    if (faded) {
      graph.setDeckFade(fresh, 0);
      graph.rampFade(fresh, "in", f);
      graph.rampFade(old, "out", f);
    } else {
      graph.setDeckFade(fresh, 1);
    }
    fresh.currentTime = 0;
    playCurrent().catch(() => {});
    retireTimer = setTimeout(
      () => {
        retireTimer = null;
        if (retiring === old) {
          stopDeck(old);
          graph.setDeckFade(old, 1);
          retiring = null;
        }
      },
      (faded ? f : GAPLESS_LEAD_S) * 1000 + RETIRE_AFTER_MS,
    );
  }

  function tick() {
    const s = store.get();
    if (!s.isPlaying || retireTimer !== null || !s.current) return;
    const deck = current();
    if (!Number.isFinite(deck.duration) || deck.duration <= 0) return;
    // The deck's own length, unless it reads a file the core found cut short much longer than
    // stored: such a file, whose header tells the whole song's length, ends where its data does,
    // which the stored length tells, so the change to the next song is planned there. A stored
    // length a little short gives way to the deck's, and so does one the song has already played
    // on past (the store's length is then the deck's), and one of a file that is not cut.
    const length = playLength(deck.duration, s.duration, d.cutFiles.known(s.current.id));
    const remaining = length - deck.currentTime;
    const target = nextIndexOf(s.queue.length, s.index, s.repeat);
    if (target === null) return;
    if (remaining < s.crossfade + PRELOAD_LEAD_S) void preloadNext(target);
    const p = preload;
    if (!p || !p.primed || p.index !== target || s.queue[target] !== p.song.id) return;
    if (standby().readyState < HAVE_CURRENT_DATA) return;
    const f = fadeLength(
      { crossfade: s.crossfade, crossfadeAlbums: s.crossfadeAlbums, graphAttached: graph.graphAttached() },
      s.current,
      p.song,
      length,
    );
    if (remaining <= Math.max(f, GAPLESS_LEAD_S)) swapDecks(f);
  }

  function swapNow(): boolean {
    const s = store.get();
    const target = nextIndexOf(s.queue.length, s.index, s.repeat);
    const p = preload;
    if (retireTimer !== null || !p || !p.primed || p.index !== target || s.queue[target] !== p.song.id) return false;
    if (standby().readyState < HAVE_CURRENT_DATA) return false;
    swapDecks(0);
    return true;
  }

  return {
    current,
    standby,
    applyVolumes,
    playCurrent,
    cancelTransition,
    dropPreload,
    standbyFailed(deck) {
      if (hasSource(deck)) preload = null;
    },
    preloaded: () => preload?.song ?? null,
    tick,
    swapNow,
  };
}
