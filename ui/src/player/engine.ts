// The player: queue, transport and settings in one store, and the two-deck engine that turns
// queue entries into sound (gapless preloading, equal-power crossfades, loudness levelling,
// play counting, error skipping, radio streams through the core's relay).
import { create, type StoreApi, type UseBoundStore } from "zustand";
import type { Song, Station } from "../types";
import type { CoverImages } from "./coverImages";
import {
  countThreshold,
  fadeLength as fadeLengthRule,
  levellingGain,
  needsPlaybackFile,
  nextIndexOf,
  PLAYER_KEY,
  readSavedPlayerState,
  roundCrossfade,
  SAVED_QUEUE_LIMIT,
  shuffledWith,
  type Levelling,
  type Repeat,
  type SavedPlayerState,
} from "./rules";

export type { Levelling, Repeat } from "./rules";

export interface RadioState {
  station: Station;
  title: string | null;
  status: "connecting" | "playing" | "error";
}

export interface TapeInfo {
  playlistId: number;
  label: string;
  color: string;
  tape: string;
  ids: number[];
  sides: ("A" | "B")[];
  durations: number[];
}

export interface PlayOptions {
  shuffle?: boolean;
  tape?: TapeInfo;
  known?: Song[];
}

export interface PlayerFields {
  queue: number[];
  original: number[] | null;
  index: number;
  current: Song | null;
  isPlaying: boolean;
  position: number;
  duration: number;
  volume: number;
  muted: boolean;
  shuffle: boolean;
  repeat: Repeat;
  crossfade: number;
  crossfadeAlbums: boolean;
  levelling: Levelling;
  songs: Map<number, Song>;
  radio: RadioState | null;
  tape: TapeInfo | null;
}

export interface PlayerActions {
  playIds(ids: number[], start?: number, options?: PlayOptions): Promise<void>;
  playSongs(songs: Song[], start?: number, options?: PlayOptions): Promise<void>;
  enqueue(songs: Song[]): void;
  playNext(songs: Song[]): void;
  toggle(): void;
  next(): void;
  prev(): void;
  seek(seconds: number): void;
  jump(index: number): void;
  removeAt(index: number): void;
  clearUpcoming(): void;
  setVolume(volume: number): void;
  toggleMute(): void;
  toggleShuffle(): void;
  cycleRepeat(): void;
  setCrossfade(seconds: number): void;
  setCrossfadeAlbums(on: boolean): void;
  setLevelling(mode: Levelling): void;
  remember(songs: Song[]): void;
  patchSong(id: number, patch: Partial<Song>): void;
  playRadio(station: Station): Promise<void>;
  stopRadio(): void;
  restore(): Promise<void>;
}

export type PlayerStore = PlayerFields & PlayerActions;

/** What the engine needs of an audio element. */
export interface MediaDeck extends EventTarget {
  src: string;
  currentTime: number;
  readonly duration: number;
  volume: number;
  readonly paused: boolean;
  readonly readyState: number;
  preload: string;
  crossOrigin: string | null;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  getAttribute(name: string): string | null;
  removeAttribute(name: string): void;
}

/** The sound graph's per-deck operations; all do nothing for a deck that is not attached. */
export interface DeckGraph {
  graphAttached(): boolean;
  setDeckTrim(deck: MediaDeck, gain: number): void;
  setDeckFade(deck: MediaDeck, gain: number): void;
  rampFade(deck: MediaDeck, direction: "in" | "out", seconds: number): void;
  resumeAudio(): void;
}

export interface MetadataInit {
  title: string;
  artist: string;
  album: string;
  artwork: { src: string }[];
}

export interface SessionLike {
  setActionHandler(action: string, handler: ((details: { seekTime?: number }) => void) | null): void;
  metadata: unknown;
}

export interface PlayerDeps {
  decks: [MediaDeck, MediaDeck];
  graph: DeckGraph;
  getSongs(ids: number[]): Promise<Song[]>;
  playbackFile(songId: number): Promise<string>;
  recordPlay(songId: number): Promise<unknown>;
  radioStreamUrl(key: string, url: string): Promise<string>;
  listen?(name: string, handler: (event: { payload: unknown }) => void): Promise<unknown>;
  toast(text: string, kind: "info" | "error"): void;
  assetUrl(path: string): string;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  mediaSession?: SessionLike | null;
  makeMetadata?: (init: MetadataInit) => unknown;
  /** The session's cover images (blob: URLs of the covers' bytes). */
  covers?: CoverImages;
  random?: () => number;
  now?: () => number;
}

const HAVE_CURRENT_DATA = 2;
const TICK_MS = 25;
const SAVE_DELAY_MS = 500;
const SAVE_EVERY_MS = 10000;
const ERROR_SKIP_MS = 800;
const MAX_ERROR_RUN = 5;

function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

const isAbort = (err: unknown) => (err as { name?: string } | null)?.name === "AbortError";

/**
 * A play refusal that needs no notice of its own: a newer source replaced the old one, or the
 * file cannot be decoded, which the deck's "error" event reports (and skips) already.
 */
const quietRefusal = (err: unknown) => {
  const name = (err as { name?: string } | null)?.name;
  return name === "AbortError" || name === "NotSupportedError";
};

const hasSource = (deck: MediaDeck) => !!deck.getAttribute("src");

export interface Player {
  store: UseBoundStore<StoreApi<PlayerStore>>;
  /** The element of the deck that is current now. */
  currentDeck(): MediaDeck;
}

export function createPlayer(deps: PlayerDeps): Player {
  const { decks, graph } = deps;
  const random = deps.random ?? Math.random;
  const now = deps.now ?? Date.now;
  const readStored = () => {
    try {
      return deps.storage?.getItem(PLAYER_KEY) ?? null;
    } catch {
      return null;
    }
  };
  const saved = readSavedPlayerState(readStored());

  // Engine variables.
  let cur = 0;
  let loadCounter = 0;
  let counted = false;
  let errorRun = 0;
  let pendingStart: number | null = null;
  let preload: { index: number; song: Song; primed: boolean } | null = null;
  let preloading = false;
  const failedCopies = new Set<number>();
  let retiring: MediaDeck | null = null;
  let retireTimer: ReturnType<typeof setTimeout> | null = null;
  let radioKey = "";
  let reconnect = false;
  let radioSource = "";
  let saveTimer: ReturnType<typeof setTimeout> | null = null;
  let metadataCount = 0;

  const currentDeck = () => decks[cur];
  const standbyDeck = () => decks[1 - cur];

  let store!: UseBoundStore<StoreApi<PlayerStore>>;
  const get = () => store.getState();
  const set = (patch: Partial<PlayerFields>) => store.setState(patch);

  // -------------------------------------------------------------------------------------
  // Deck helpers

  function applyVolumes() {
    const { volume, muted } = get();
    for (const deck of decks) deck.volume = muted ? 0 : volume;
  }

  function stopDeck(deck: MediaDeck) {
    deck.pause();
    deck.removeAttribute("src");
    deck.load();
  }

  function playCurrent(): Promise<void> {
    graph.resumeAudio();
    try {
      return Promise.resolve(currentDeck().play());
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function applyTrim(deck: MediaDeck, song: Song) {
    graph.setDeckTrim(deck, levellingGain(song, get().levelling));
  }

  function refreshLoudness(deck: MediaDeck, song: Song) {
    if (get().levelling === "off") return;
    deps.getSongs([song.id]).then(
      (records) => {
        const fresh = records[0];
        if (!fresh) return;
        remember([fresh]);
        if (currentDeck() === deck && get().current?.id === fresh.id) applyTrim(deck, fresh);
      },
      () => {},
    );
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
    const deck = standbyDeck();
    if (deck !== retiring) stopDeck(deck);
    preload = null;
  }

  async function songFor(id: number | undefined): Promise<Song | null> {
    if (id === undefined) return null;
    const known = get().songs.get(id);
    if (known) return known;
    try {
      const records = await deps.getSongs([id]);
      const song = records[0];
      if (!song) return null;
      remember([song]);
      return song;
    } catch {
      return null;
    }
  }

  function setMetadata(init: MetadataInit) {
    const session = deps.mediaSession;
    if (!session || !deps.makeMetadata) return;
    try {
      session.metadata = deps.makeMetadata(init);
    } catch {
      // A session that refuses the metadata changes nothing else.
    }
  }

  /** The song's texts at once; its cover follows once its bytes are read. */
  function songMetadata(song: Song) {
    const texts = { title: song.title, artist: song.artist, album: song.album ?? "" };
    const mine = ++metadataCount;
    setMetadata({ ...texts, artwork: [] });
    if (!song.artworkPath || !deps.covers) {
      deps.covers?.release();
      return;
    }
    void deps.covers.image(deps.assetUrl(song.artworkPath)).then((src) => {
      if (src && mine === metadataCount) setMetadata({ ...texts, artwork: [{ src }] });
    });
  }

  function radioMetadata() {
    const radio = get().radio;
    if (!radio) return;
    metadataCount++;
    deps.covers?.release();
    setMetadata({
      title: radio.title ?? radio.station.name,
      artist: radio.station.name,
      album: "Radio",
      artwork: radio.station.favicon ? [{ src: radio.station.favicon }] : [],
    });
  }

  // -------------------------------------------------------------------------------------
  // Persistence

  function persistNow() {
    const s = get();
    const deck = currentDeck();
    const time = deck.currentTime;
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
      position: Number.isFinite(time) && hasSource(deck) ? Math.floor(time) : 0,
    };
    try {
      deps.storage?.setItem(PLAYER_KEY, JSON.stringify(state));
    } catch {
      // Full or unavailable storage: the settings live until the window closes.
    }
  }

  function persistSoon() {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      persistNow();
    }, SAVE_DELAY_MS);
  }

  // -------------------------------------------------------------------------------------
  // Loading and transitions

  async function loadIndex(i: number, play = true, start = 0): Promise<void> {
    cancelTransition();
    dropPreload();
    const my = ++loadCounter;
    if (!(i >= 0 && i < get().queue.length)) return;
    const song = await songFor(get().queue[i]);
    if (my !== loadCounter) return;
    if (!song) {
      if (i + 1 < get().queue.length) return loadIndex(i + 1, play);
      return;
    }
    counted = false;
    pendingStart = start > 0 ? start : null;
    set({ index: i, current: song, position: start, duration: song.duration ?? 0, radio: null });
    radioKey = "";
    radioSource = "";
    const deck = currentDeck();
    graph.setDeckFade(deck, 1);
    applyTrim(deck, song);
    let source = deps.assetUrl(song.path);
    if (needsPlaybackFile(song.path)) {
      deck.pause();
      try {
        const path = await deps.playbackFile(song.id);
        if (my !== loadCounter) return;
        source = deps.assetUrl(path);
      } catch (err) {
        if (my === loadCounter) {
          deps.toast(`Can't play "${song.title}" — ${errorText(err)}`, "error");
          stopDeck(deck);
        }
        return;
      }
    }
    deck.src = source;
    if (play) {
      playCurrent().catch((err) => {
        if (!quietRefusal(err) && my === loadCounter) deps.toast(`Can't play "${song.title}"`, "error");
      });
    }
    refreshLoudness(deck, song);
    songMetadata(song);
    persistSoon();
  }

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
    const id = get().queue[i];
    if (preload && preload.index === i && preload.song.id === id) return;
    if (id !== undefined && failedCopies.has(id)) return;
    preloading = true;
    try {
      const song = await songFor(id);
      if (!song || get().queue[i] !== song.id || retireTimer !== null) return;
      let source = deps.assetUrl(song.path);
      if (needsPlaybackFile(song.path)) {
        try {
          source = deps.assetUrl(await deps.playbackFile(song.id));
        } catch {
          failedCopies.add(song.id);
          return;
        }
        if (get().queue[i] !== song.id || retireTimer !== null) return;
      }
      const deck = standbyDeck();
      deck.src = source;
      applyTrim(deck, song);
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

  function fadeLength(current: Song, next: Song, length: number) {
    const s = get();
    return fadeLengthRule(
      { crossfade: s.crossfade, crossfadeAlbums: s.crossfadeAlbums, graphAttached: graph.graphAttached() },
      current,
      next,
      length,
    );
  }

  function swapDecks(f: number) {
    const taken = preload;
    if (!taken) return;
    preload = null;
    const old = currentDeck();
    cur = 1 - cur;
    const fresh = currentDeck();
    retiring = old;
    counted = false;
    pendingStart = null;
    set({ index: taken.index, current: taken.song, position: 0, duration: taken.song.duration ?? 0 });
    const faded = f > 0.05;
    if (faded) {
      graph.setDeckFade(fresh, 0);
      graph.rampFade(fresh, "in", f);
      graph.rampFade(old, "out", f);
    } else {
      graph.setDeckFade(fresh, 1);
    }
    fresh.currentTime = 0;
    playCurrent().catch(() => {});
    refreshLoudness(fresh, taken.song);
    songMetadata(taken.song);
    persistSoon();
    retireTimer = setTimeout(
      () => {
        retireTimer = null;
        if (retiring === old) {
          stopDeck(old);
          graph.setDeckFade(old, 1);
          retiring = null;
        }
      },
      (faded ? f : 0.15) * 1000 + 250,
    );
  }

  function nextIndex(): number | null {
    const s = get();
    return nextIndexOf(s.queue.length, s.index, s.repeat);
  }

  function tick() {
    const s = get();
    if (!s.isPlaying || retireTimer !== null || !s.current) return;
    const deck = currentDeck();
    const d = deck.duration;
    if (!Number.isFinite(d) || d <= 0) return;
    const remaining = d - deck.currentTime;
    const target = nextIndex();
    if (target === null) return;
    if (remaining < s.crossfade + 12) void preloadNext(target);
    const p = preload;
    if (!p || !p.primed || p.index !== target || s.queue[target] !== p.song.id) return;
    if (standbyDeck().readyState < HAVE_CURRENT_DATA) return;
    const f = fadeLength(s.current, p.song, d);
    if (remaining <= Math.max(f, 0.15)) swapDecks(f);
  }

  function advance(forced: boolean): Promise<void> | void {
    const s = get();
    if (!forced && s.repeat === "one") {
      currentDeck().currentTime = 0;
      playCurrent().catch(() => {});
      return;
    }
    if (s.index + 1 < s.queue.length) return loadIndex(s.index + 1);
    if (s.repeat === "all" && s.queue.length > 0) return loadIndex(0);
    cancelTransition();
    const deck = currentDeck();
    deck.pause();
    deck.currentTime = 0;
    set({ isPlaying: false, position: 0 });
  }

  function countPlay(deck: MediaDeck) {
    const s = get();
    if (!s.current || counted) return;
    const length = s.duration || s.current.duration || 0;
    if (deck.currentTime >= countThreshold(length)) {
      counted = true;
      deps.recordPlay(s.current.id).catch(() => {});
    }
  }

  // -------------------------------------------------------------------------------------
  // Radio

  async function tuneRadio(station: Station) {
    cancelTransition();
    dropPreload();
    const my = ++loadCounter;
    const key = `radio-${now()}`;
    radioKey = key;
    radioSource = "";
    const before = get().radio;
    const title = before && before.station.url === station.url ? before.title : null;
    set({ radio: { station, title, status: "connecting" }, current: null, position: 0, duration: 0 });
    radioMetadata();
    let address: string;
    try {
      address = await deps.radioStreamUrl(key, station.url);
    } catch (err) {
      if (my === loadCounter) radioFailed(errorText(err));
      return;
    }
    if (my !== loadCounter) return;
    const deck = currentDeck();
    graph.setDeckFade(deck, 1);
    graph.setDeckTrim(deck, 1);
    deck.src = address;
    radioSource = deck.src;
    playCurrent().catch((err) => {
      if (!isAbort(err) && my === loadCounter) radioDropped();
    });
  }

  function radioFailed(message?: string) {
    const radio = get().radio;
    if (!radio) return;
    stopDeck(currentDeck());
    set({ radio: { ...radio, status: "error" }, isPlaying: false });
    deps.toast(`Can't play ${radio.station.name} — ${message ?? "the station may be offline."}`, "error");
  }

  function radioDropped() {
    radioSource = "";
    const radio = get().radio;
    if (!radio || radio.status === "error") return;
    if (reconnect) {
      radioFailed();
    } else {
      reconnect = true;
      void tuneRadio(radio.station);
    }
  }

  // -------------------------------------------------------------------------------------
  // Deck events

  decks.forEach((deck) => {
    deck.preload = "auto";
    deck.crossOrigin = "anonymous";
    const isCurrent = () => currentDeck() === deck;
    deck.addEventListener("play", () => {
      if (isCurrent()) set({ isPlaying: true });
    });
    deck.addEventListener("pause", () => {
      if (isCurrent()) set({ isPlaying: false });
    });
    deck.addEventListener("loadedmetadata", () => {
      if (!isCurrent()) return;
      if (pendingStart !== null) {
        deck.currentTime = pendingStart;
        pendingStart = null;
      }
      if (Number.isFinite(deck.duration)) set({ duration: deck.duration });
    });
    deck.addEventListener("playing", () => {
      if (!isCurrent()) return;
      errorRun = 0;
      const radio = get().radio;
      if (radio) {
        reconnect = false;
        if (radio.status !== "playing") set({ radio: { ...radio, status: "playing" } });
      }
    });
    deck.addEventListener("timeupdate", () => {
      if (!isCurrent()) return;
      set({ position: deck.currentTime });
      countPlay(deck);
    });
    deck.addEventListener("ended", () => {
      if (!isCurrent()) return;
      if (get().radio) radioDropped();
      else void advance(false);
    });
    deck.addEventListener("error", () => {
      if (!isCurrent()) {
        if (hasSource(deck)) preload = null;
        return;
      }
      if (get().radio) {
        if (radioSource && radioSource === deck.src) {
          radioSource = "";
          radioDropped();
        }
        return;
      }
      const song = get().current;
      if (!song || !hasSource(deck)) return;
      deps.toast(`Can't play "${song.title}" — the file may be missing or unsupported.`, "error");
      errorRun += 1;
      if (errorRun < MAX_ERROR_RUN) setTimeout(() => void advance(true), ERROR_SKIP_MS);
    });
  });

  // -------------------------------------------------------------------------------------
  // Actions

  function remember(songs: Song[]) {
    if (songs.length === 0) return;
    const map = new Map(get().songs);
    for (const song of songs) map.set(song.id, song);
    set({ songs: map });
  }

  async function playIds(ids: number[], start?: number, options: PlayOptions = {}) {
    if (ids.length === 0) return;
    if (options.known) remember(options.known);
    set({ tape: options.tape ?? null });
    const shuffling = options.shuffle ?? get().shuffle;
    let first = start ?? (shuffling ? Math.floor(random() * ids.length) : 0);
    first = Math.min(ids.length - 1, Math.max(0, Math.trunc(Number.isFinite(first) ? first : 0)));
    if (shuffling) {
      const rest = ids.filter((_, k) => k !== first);
      set({ shuffle: true, original: [...ids], queue: [ids[first], ...shuffledWith(rest, random)] });
      return loadIndex(0);
    }
    set({ original: null, queue: [...ids] });
    return loadIndex(first);
  }

  function playSongs(songs: Song[], start?: number, options: PlayOptions = {}) {
    return playIds(
      songs.map((s) => s.id),
      start,
      { ...options, known: songs },
    );
  }

  const countText = (n: number) => n.toLocaleString("en-US");

  const initial: PlayerStore = {
    queue: [],
    original: null,
    index: 0,
    current: null,
    isPlaying: false,
    position: 0,
    duration: 0,
    volume: saved.volume,
    muted: saved.muted,
    shuffle: saved.shuffle,
    repeat: saved.repeat,
    crossfade: saved.crossfade,
    crossfadeAlbums: saved.crossfadeAlbums,
    levelling: saved.levelling,
    songs: new Map(),
    radio: null,
    tape: null,

    playIds,
    playSongs,

    enqueue(songs) {
      if (songs.length === 0) return;
      remember(songs);
      const ids = songs.map((s) => s.id);
      const s = get();
      const firstNew = s.queue.length;
      set({ queue: [...s.queue, ...ids], original: s.original ? [...s.original, ...ids] : null });
      if (!get().current) void loadIndex(firstNew);
      deps.toast(
        songs.length === 1 ? `Added "${songs[0].title}" to the queue` : `Added ${countText(songs.length)} songs to the queue`,
        "info",
      );
      persistSoon();
    },

    playNext(songs) {
      if (songs.length === 0) return;
      remember(songs);
      const s = get();
      if (!s.current) {
        void playSongs(songs);
        return;
      }
      const ids = songs.map((x) => x.id);
      set({
        queue: [...s.queue.slice(0, s.index + 1), ...ids, ...s.queue.slice(s.index + 1)],
        original: s.original ? [...s.original, ...ids] : null,
      });
      deps.toast(
        songs.length === 1 ? `"${songs[0].title}" will play next` : `${countText(songs.length)} songs will play next`,
        "info",
      );
      persistSoon();
    },

    toggle() {
      const s = get();
      const deck = currentDeck();
      if (s.radio) {
        if (deck.paused || s.radio.status === "error") {
          reconnect = false;
          void tuneRadio(s.radio.station);
        } else {
          stopDeck(deck);
          set({ isPlaying: false });
        }
        return;
      }
      if (!s.current) {
        if (s.queue.length > 0) void loadIndex(s.index, true, 0);
        return;
      }
      if (deck.paused) {
        if (hasSource(deck)) playCurrent().catch(() => {});
        else void loadIndex(s.index);
      } else {
        cancelTransition();
        deck.pause();
      }
    },

    next() {
      if (get().radio) return;
      void advance(true);
    },

    prev() {
      const s = get();
      if (s.radio) return;
      const deck = currentDeck();
      if (deck.currentTime > 3) {
        cancelTransition();
        deck.currentTime = 0;
        return;
      }
      if (s.index > 0) void loadIndex(s.index - 1);
      else if (s.repeat === "all" && s.queue.length > 0) void loadIndex(s.queue.length - 1);
      else deck.currentTime = 0;
    },

    seek(seconds) {
      const s = get();
      if (!s.current || s.radio || !Number.isFinite(seconds)) return;
      cancelTransition();
      const deck = currentDeck();
      let t = Math.max(0, seconds);
      if (s.duration > 0) t = Math.min(t, s.duration);
      deck.currentTime = t;
      set({ position: deck.currentTime });
    },

    jump(i) {
      void loadIndex(i, true, 0);
    },

    removeAt(i) {
      const s = get();
      if (i === s.index || !(i >= 0 && i < s.queue.length)) return;
      const id = s.queue[i];
      const queue = s.queue.filter((_, k) => k !== i);
      let original = s.original;
      if (original) {
        const at = original.indexOf(id);
        if (at >= 0) original = original.filter((_, k) => k !== at);
      }
      set({ queue, original, index: i < s.index ? s.index - 1 : s.index });
      persistSoon();
    },

    clearUpcoming() {
      const s = get();
      set({ queue: s.current ? s.queue.slice(0, s.index + 1) : [], original: null });
      persistSoon();
    },

    setVolume(volume) {
      if (!Number.isFinite(volume)) return;
      set({ volume: Math.min(1, Math.max(0, volume)), muted: false });
      applyVolumes();
      persistSoon();
    },

    toggleMute() {
      set({ muted: !get().muted });
      applyVolumes();
      persistSoon();
    },

    toggleShuffle() {
      const s = get();
      const entry = s.current ? s.queue[s.index] : undefined;
      if (s.shuffle) {
        const list = s.original ?? s.queue;
        const at = entry === undefined ? -1 : list.indexOf(entry);
        set({ shuffle: false, queue: list, original: null, index: at >= 0 ? at : 0 });
      } else {
        const rest = entry === undefined ? s.queue : s.queue.filter((_, k) => k !== s.index);
        const mixed = shuffledWith(rest, random);
        set({
          shuffle: true,
          original: s.queue,
          queue: entry === undefined ? mixed : [entry, ...mixed],
          index: 0,
        });
      }
      persistSoon();
    },

    cycleRepeat() {
      const r = get().repeat;
      set({ repeat: r === "off" ? "all" : r === "all" ? "one" : "off" });
      persistSoon();
    },

    setCrossfade(seconds) {
      if (!Number.isFinite(seconds)) return;
      set({ crossfade: roundCrossfade(seconds) });
      persistSoon();
    },

    setCrossfadeAlbums(on) {
      set({ crossfadeAlbums: on });
      persistSoon();
    },

    setLevelling(mode) {
      if (mode !== "off" && mode !== "track" && mode !== "album") return;
      set({ levelling: mode });
      const s = get();
      if (s.current) {
        applyTrim(currentDeck(), s.current);
        refreshLoudness(currentDeck(), s.current);
      }
      if (preload) applyTrim(standbyDeck(), preload.song);
      persistSoon();
    },

    remember,

    patchSong(id, patch) {
      const s = get();
      const cached = s.songs.get(id);
      const update: Partial<PlayerFields> = {};
      if (cached) {
        const map = new Map(s.songs);
        map.set(id, { ...cached, ...patch, id });
        update.songs = map;
      }
      if (s.current?.id === id) update.current = { ...s.current, ...patch, id };
      if (Object.keys(update).length > 0) set(update);
    },

    playRadio(station) {
      reconnect = false;
      return tuneRadio(station);
    },

    stopRadio() {
      if (!get().radio) return;
      loadCounter++;
      radioKey = "";
      stopDeck(currentDeck());
      set({ radio: null, isPlaying: false, position: 0 });
    },

    async restore() {
      const queue = saved.queue;
      if (!queue || queue.length === 0 || get().current) return;
      set({ queue, original: saved.original });
      return loadIndex(Math.min(saved.index, queue.length - 1), false, saved.position);
    },
  };
  store = create<PlayerStore>()(() => initial);

  applyVolumes();
  setInterval(tick, TICK_MS);
  setInterval(() => {
    if (get().isPlaying) persistSoon();
  }, SAVE_EVERY_MS);

  // Stream titles of the station being played.
  deps
    .listen?.("radio-title", ({ payload }) => {
      const p = payload as { key?: unknown; title?: unknown } | null;
      const radio = store.getState().radio;
      if (!p || !radio || p.key !== radioKey || typeof p.title !== "string") return;
      store.setState({ radio: { ...radio, title: p.title } });
      radioMetadata();
    })
    ?.catch(() => {});

  const session = deps.mediaSession;
  if (session) {
    const handlers: [string, (details: { seekTime?: number }) => void][] = [
      ["play", () => store.getState().toggle()],
      ["pause", () => store.getState().toggle()],
      ["nexttrack", () => store.getState().next()],
      ["previoustrack", () => store.getState().prev()],
    ];
    for (const [name, handler] of handlers) {
      try {
        session.setActionHandler(name, handler);
      } catch {
        // An action the platform does not know is left out.
      }
    }
    try {
      session.setActionHandler("seekto", (details) => {
        if (typeof details.seekTime === "number") store.getState().seek(details.seekTime);
      });
    } catch {
      // Older platforms have no "seekto".
    }
  }

  return { store, currentDeck: () => decks[cur] };
}
