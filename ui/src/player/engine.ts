// The player: queue, transport and settings in one store, composed from the parts that turn
// queue entries into sound: the two decks and their transitions (decks), loading an entry
// (songLoading), levelling trims (trims), play counting (playCount), the run of unplayable
// songs (errorRun), radio streams through the core's relay (radio), the Media Session
// (mediaSession) and the saved state (persistence). Here they are built, the decks' events are
// handed to them, and the store's actions call them.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { createCutFiles } from "./cutFiles";
import { createDeckPair, hasSource, stopDeck } from "./decks";
import { createErrorRun } from "./errorRun";
import { createSessionMetadata, installSessionHandlers } from "./mediaSession";
import { createPersistence, readSaved } from "./persistence";
import { createPlayCounter } from "./playCount";
import { createPositionClock } from "./positionClock";
import { createQueueActions } from "./queue";
import { createRadioPlayback } from "./radio";
import { LENGTH_MARGIN_S, roundCrossfade } from "./rules";
import { createSongCache } from "./songCache";
import { createSongLoader } from "./songLoading";
import { createTrims } from "./trims";
import { createLoadTurns } from "./turns";
import type { MediaDeck, Player, PlayerDeps, PlayerFields, PlayerStore, StoreAccess } from "./types";

export type * from "./types";

const TICK_MS = 25;
/** How close to a cut file's stored end its deck's error counts as its end. */
const CUT_END_S = 1;

export function createPlayer(deps: PlayerDeps): Player {
  const { decks, graph } = deps;
  const random = deps.random ?? Math.random;
  const saved = readSaved(deps.storage, deps.kept);

  let store!: UseBoundStore<StoreApi<PlayerStore>>;
  const access: StoreAccess = {
    get: () => store.getState(),
    set: (patch) => store.setState(patch),
  };
  const { get, set } = access;

  const turns = createLoadTurns();
  const cutFiles = createCutFiles(deps.songFileCut);
  const songs = createSongCache(access, deps.getSongs);
  const session = createSessionMetadata(deps);
  const trims = createTrims({
    graph,
    store: access,
    getSongs: deps.getSongs,
    remember: songs.remember,
    currentDeck: () => pair.current(),
  });
  const pair = createDeckPair({
    decks,
    graph,
    store: access,
    songs,
    trims,
    cutFiles,
    playbackFile: deps.playbackFile,
    assetUrl: deps.assetUrl,
    onSwap: (index, song, deck) => loader.swapped(index, song, deck),
  });
  const persistence = createPersistence({
    storage: deps.storage,
    kept: deps.kept,
    saved,
    store: access,
    currentDeck: pair.current,
    heldTime: () => loader.heldTime(),
  });
  const playCount = createPlayCounter(access, deps.recordPlay);
  const radio = createRadioPlayback({
    store: access,
    pair,
    graph,
    turns,
    session,
    radioStreamUrl: deps.radioStreamUrl,
    listen: deps.listen,
    toast: deps.toast,
    now: deps.now ?? Date.now,
  });
  const loader = createSongLoader({
    store: access,
    pair,
    graph,
    trims,
    songs,
    turns,
    playCount,
    session,
    persistence,
    cutFiles,
    playbackFile: deps.playbackFile,
    assetUrl: deps.assetUrl,
    toast: deps.toast,
    leaveRadio: radio.leave,
  });
  const errorRun = createErrorRun({
    toast: deps.toast,
    skip: () => void loader.advance(true),
    // The failed source is dropped, so Play loads the song again rather than showing it as playing.
    stop: () => {
      pair.cancelTransition();
      stopDeck(pair.current());
      set({ isPlaying: false });
    },
  });
  const queue = createQueueActions({ store: access, songs, loader, persistence, toast: deps.toast, random });

  // A song that stalls (after a seek, say) may have lost its file: the web view retries a
  // file that no longer answers for half a minute before its error, all the while shown as
  // playing. Asked at once, a file that is gone ends the song as the deck's error would.
  const checkFileAnswers = (deck: MediaDeck) => {
    const src = deck.src;
    if (!deps.fileAnswers || !hasSource(deck)) return;
    void deps.fileAnswers(deck.readingUrl?.() ?? src).then((answers) => {
      const song = get().current;
      if (answers || pair.current() !== deck || deck.src !== src || deck.error || !song) return;
      stopDeck(deck);
      errorRun.failed(song);
    });
  };

  // A deck that read the song much longer than stored fails where a file cut short ends: an
  // error in the last second of the stored length is that end, not a broken file, when the core
  // found the file cut.
  const cutShort = (deck: MediaDeck) => {
    const length = get().duration;
    const song = get().current;
    return (
      !!song &&
      cutFiles.known(song.id) &&
      length > 0 &&
      Number.isFinite(deck.duration) &&
      deck.duration > length + LENGTH_MARGIN_S &&
      deck.currentTime >= length - CUT_END_S
    );
  };

  /** The current deck's play time, read on its time update or on a tick of the position clock. */
  const readTime = (deck: MediaDeck) => {
    const s = get();
    // The deck still holds the song before the current one, or has not moved to its start yet:
    // its time is not the current song's, for the bar, the saved place or the play count.
    if (!s.radio && loader.heldTime() !== null) return;
    const time = deck.currentTime;
    // Played on past a stored length that was too short: the deck's own reading holds.
    const outgrown = s.current && s.duration > 0 && time > s.duration + LENGTH_MARGIN_S && deck.duration > s.duration;
    set(outgrown ? { position: time, duration: deck.duration } : { position: time });
    playCount.heard(deck.currentTime);
    if (get().radio) radio.heard(deck);
  };
  const clock = createPositionClock(pair.current, readTime);

  // The decks' events: the current deck's drive the store; the standby deck only reports a
  // failed preload.
  const listenTo = (deck: MediaDeck) => {
    deck.preload = "auto";
    deck.crossOrigin = "anonymous";
    const isCurrent = () => pair.current() === deck;
    deck.addEventListener("play", () => {
      clock.steer();
      if (isCurrent()) set({ isPlaying: true });
    });
    deck.addEventListener("pause", () => {
      clock.steer();
      if (!isCurrent()) return;
      set({ isPlaying: false });
      // Where the user paused is written at once: a quit or a crash soon after keeps it.
      if (!get().radio) persistence.now();
    });
    deck.addEventListener("loadedmetadata", () => {
      if (isCurrent()) loader.metadataLoaded(deck);
    });
    deck.addEventListener("playing", () => {
      if (!isCurrent()) return;
      errorRun.played();
      radio.playing();
    });
    deck.addEventListener("waiting", () => {
      if (!isCurrent()) return;
      if (get().radio) radio.waiting(deck);
      else checkFileAnswers(deck);
    });
    deck.addEventListener("timeupdate", () => {
      if (isCurrent() && !clock.leavesToTicks(deck)) readTime(deck);
    });
    deck.addEventListener("ended", () => {
      clock.steer();
      if (!isCurrent()) return;
      if (get().radio) radio.ended();
      else void loader.advance(false);
    });
    deck.addEventListener("error", () => {
      if (!isCurrent()) {
        pair.standbyFailed(deck);
        return;
      }
      if (get().radio) {
        radio.deckError(deck);
        return;
      }
      const song = get().current;
      if (!song || !hasSource(deck)) return;
      if (cutShort(deck)) {
        // The file ends here, before the length its header told: the song is over, quietly.
        if (!pair.swapNow()) void loader.advance(false);
        return;
      }
      errorRun.failed(song);
    });
  };
  decks.forEach(listenTo);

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

    ...queue,

    toggle() {
      const s = get();
      if (s.radio) {
        radio.toggle();
        return;
      }
      if (!s.current) {
        if (s.queue.length > 0) void loader.load(s.index, true, 0);
        return;
      }
      const deck = pair.current();
      if (deck.paused) {
        if (hasSource(deck)) pair.playCurrent().catch(() => {});
        else void loader.load(s.index);
      } else {
        pair.cancelTransition();
        deck.pause();
      }
    },

    next() {
      if (get().radio) return;
      void loader.advance(true);
    },

    prev() {
      const s = get();
      if (s.radio) return;
      const deck = pair.current();
      const rewind = () => {
        deck.currentTime = 0;
        playCount.moved(0);
        persistence.now();
      };
      if (deck.currentTime > 3) {
        pair.cancelTransition();
        rewind();
        return;
      }
      if (s.index > 0) void loader.load(s.index - 1);
      else if (s.repeat === "all" && s.queue.length > 0) void loader.load(s.queue.length - 1);
      else rewind();
    },

    seek(seconds) {
      const s = get();
      if (!s.current || s.radio || !Number.isFinite(seconds)) return;
      pair.cancelTransition();
      const deck = pair.current();
      let t = Math.max(0, seconds);
      if (s.duration > 0) t = Math.min(t, s.duration);
      deck.currentTime = t;
      playCount.moved(deck.currentTime);
      set({ position: deck.currentTime });
      persistence.now();
    },

    setVolume(volume) {
      if (!Number.isFinite(volume)) return;
      set({ volume: Math.min(1, Math.max(0, volume)), muted: false });
      pair.applyVolumes();
      persistence.soon();
    },

    toggleMute() {
      set({ muted: !get().muted });
      pair.applyVolumes();
      persistence.soon();
    },

    cycleRepeat() {
      const r = get().repeat;
      set({ repeat: r === "off" ? "all" : r === "all" ? "one" : "off" });
      persistence.soon();
    },

    setCrossfade(seconds) {
      if (!Number.isFinite(seconds)) return;
      set({ crossfade: roundCrossfade(seconds) });
      persistence.soon();
    },

    setCrossfadeAlbums(on) {
      set({ crossfadeAlbums: on });
      persistence.soon();
    },

    setLevelling(mode) {
      if (mode !== "off" && mode !== "track" && mode !== "album") return;
      set({ levelling: mode });
      const s = get();
      if (s.current) {
        trims.apply(pair.current(), s.current);
        trims.refresh(pair.current(), s.current);
      }
      const prepared = pair.preloaded();
      if (prepared) trims.apply(pair.standby(), prepared);
      persistence.soon();
    },

    remember: songs.remember,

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

    setPositionClock: (ms) => clock.set(ms),

    playRadio: (station) => radio.play(station),
    stopRadio: () => radio.stop(),
    restore: () => persistence.restore(loader.load),
  };
  store = create<PlayerStore>()(() => initial);

  pair.applyVolumes();
  setInterval(pair.tick, TICK_MS);
  persistence.start();

  if (deps.mediaSession) {
    const state = () => store.getState();
    installSessionHandlers(deps.mediaSession, {
      toggle: () => state().toggle(),
      next: () => state().next(),
      prev: () => state().prev(),
      seek: (seconds) => state().seek(seconds),
    });
  }

  return { store, currentDeck: pair.current, leaving: persistence.leaving };
}
