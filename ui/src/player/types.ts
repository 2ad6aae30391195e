// The player's shapes: the store's fields and actions, what the engine needs of an audio element,
// of the sound graph and of the Media Session, and the services the page hands the player.
import type { StoreApi, UseBoundStore } from "zustand";
import type { PlaybackAnswer, Song, Station } from "../types";
import type { CoverImages } from "./coverImages";
import type { KeptCopies } from "../savedCopies";
import type { Levelling, PlayerSettings } from "./rules";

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

export interface PlayerFields extends PlayerSettings {
  queue: number[];
  original: number[] | null;
  index: number;
  current: Song | null;
  isPlaying: boolean;
  position: number;
  duration: number;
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
  /**
   * Reads the play time every `ms` while the song plays, instead of on the deck's time updates
   * (null: on them again): the slow clock of what moves with the song (positionClock.ts).
   */
  setPositionClock(ms: number | null): void;
  jump(index: number): void;
  removeAt(index: number): void;
  /** The key of queue entry `index`: it stays with the entry while others come and go. */
  entryKey(index: number): number | undefined;
  /** Removes the entry with this key, wherever it stands now (not the current one). */
  removeEntry(key: number): void;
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
  /** The element's media error, when it has one. */
  readonly error?: { readonly code: number } | null;
  preload: string;
  crossOrigin: string | null;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  getAttribute(name: string): string | null;
  removeAttribute(name: string): void;
  /** The URL of the file read now, where it is not `src` (one part of a song of several). */
  readingUrl?(): string;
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
  playbackFile(songId: number): Promise<PlaybackAnswer>;
  recordPlay(songId: number): Promise<unknown>;
  radioStreamUrl(key: string, url: string): Promise<string>;
  listen?(name: string, handler: (event: { payload: unknown }) => void): Promise<unknown>;
  toast(text: string, kind: "info" | "error"): void;
  assetUrl(path: string): string;
  /** Whether the song's file is cut short: only then does it end at its listed length. */
  songFileCut?(songId: number): Promise<boolean>;
  /** Whether the file at a deck's URL can still be read (checked when a song stalls). */
  fileAnswers?(url: string): Promise<boolean>;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  /** The desktop program's copy of the saved state, beside local storage. */
  kept?: KeptCopies | null;
  mediaSession?: SessionLike | null;
  makeMetadata?: (init: MetadataInit) => unknown;
  /** The session's cover images (blob: URLs of the covers' bytes). */
  covers?: CoverImages;
  random?: () => number;
  now?: () => number;
}

export interface Player {
  store: UseBoundStore<StoreApi<PlayerStore>>;
  /** The element of the deck that is current now. */
  currentDeck(): MediaDeck;
  /** The page is going away: the saved state is written at once (settles once the kept copy is sent). */
  leaving(): Promise<void>;
}

/** How the player's parts read and change the store. */
export interface StoreAccess {
  get(): PlayerStore;
  set(patch: Partial<PlayerFields>): void;
}
