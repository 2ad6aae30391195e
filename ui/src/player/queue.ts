// The queue's actions: playing a list (in order or shuffled from a chosen song), adding songs at
// the end or after the current one, removing entries and turning shuffle on and off. Each entry
// has a key of its own, by which an entry chosen on screen is found again after others came or
// went.
import type { Song } from "../types";
import type { Persistence } from "./persistence";
import { shuffledWith } from "./rules";
import type { SongCache } from "./songCache";
import type { SongLoader } from "./songLoading";
import type { PlayerActions, PlayerFields, PlayOptions, StoreAccess } from "./types";

export type QueueActions = Pick<
  PlayerActions,
  | "playIds" | "playSongs" | "enqueue" | "playNext" | "jump" | "removeAt" | "entryKey" | "removeEntry" | "clearUpcoming"
  | "toggleShuffle"
>;

export interface QueueDeps {
  store: StoreAccess;
  songs: SongCache;
  loader: SongLoader;
  persistence: Persistence;
  toast(text: string, kind: "info"): void;
  random(): number;
}

const countText = (n: number) => n.toLocaleString("en-US");

export function createQueueActions(d: QueueDeps): QueueActions {
  const { store, loader } = d;
  const { get, set } = store;

  // The entries' keys, kept beside the queue they were made for: a queue set elsewhere (one
  // restored at start) gets fresh keys when first asked.
  let keyed: { queue: readonly number[]; keys: number[] } = { queue: [], keys: [] };
  let lastKey = 0;
  const freshKeys = (n: number) => Array.from({ length: n }, () => ++lastKey);
  function keysOf(queue: readonly number[]): number[] {
    if (keyed.queue !== queue || keyed.keys.length !== queue.length) keyed = { queue, keys: freshKeys(queue.length) };
    return keyed.keys;
  }
  /** Sets the queue, with `keys` for its entries (fresh ones when not given). */
  function setQueue(queue: number[], keys: number[] | null, rest: Partial<Omit<PlayerFields, "queue">> = {}) {
    keyed = { queue, keys: keys ?? freshKeys(queue.length) };
    set({ ...rest, queue });
  }

  function removeAt(i: number) {
    const s = get();
    if (i === s.index || !(i >= 0 && i < s.queue.length)) return;
    const id = s.queue[i];
    const keys = keysOf(s.queue).filter((_, k) => k !== i);
    const queue = s.queue.filter((_, k) => k !== i);
    let original = s.original;
    if (original) {
      const at = original.indexOf(id);
      if (at >= 0) original = original.filter((_, k) => k !== at);
    }
    setQueue(queue, keys, { original, index: i < s.index ? s.index - 1 : s.index });
    d.persistence.soon();
  }

  async function playIds(ids: number[], start?: number, options: PlayOptions = {}) {
    if (ids.length === 0) return;
    if (options.known) d.songs.remember(options.known);
    set({ tape: options.tape ?? null });
    const shuffling = options.shuffle ?? get().shuffle;
    let first = start ?? (shuffling ? Math.floor(d.random() * ids.length) : 0);
    first = Math.min(ids.length - 1, Math.max(0, Math.trunc(Number.isFinite(first) ? first : 0)));
    if (shuffling) {
      const rest = ids.filter((_, k) => k !== first);
      setQueue([ids[first], ...shuffledWith(rest, d.random)], null, { shuffle: true, original: [...ids] });
      return loader.load(0);
    }
    setQueue([...ids], null, { original: null });
    return loader.load(first);
  }

  function playSongs(songs: Song[], start?: number, options: PlayOptions = {}) {
    return playIds(
      songs.map((s) => s.id),
      start,
      { ...options, known: songs },
    );
  }

  return {
    playIds,
    playSongs,

    enqueue(songs) {
      if (songs.length === 0) return;
      d.songs.remember(songs);
      const ids = songs.map((s) => s.id);
      const s = get();
      const firstNew = s.queue.length;
      setQueue([...s.queue, ...ids], [...keysOf(s.queue), ...freshKeys(ids.length)], {
        original: s.original ? [...s.original, ...ids] : null,
      });
      if (!get().current) void loader.load(firstNew);
      d.toast(
        songs.length === 1 ? `Added "${songs[0].title}" to the queue` : `Added ${countText(songs.length)} songs to the queue`,
        "info",
      );
      d.persistence.soon();
    },

    playNext(songs) {
      if (songs.length === 0) return;
      d.songs.remember(songs);
      const s = get();
      if (!s.current) {
        void playSongs(songs);
        return;
      }
      const ids = songs.map((x) => x.id);
      const keys = keysOf(s.queue);
      setQueue(
        [...s.queue.slice(0, s.index + 1), ...ids, ...s.queue.slice(s.index + 1)],
        [...keys.slice(0, s.index + 1), ...freshKeys(ids.length), ...keys.slice(s.index + 1)],
        { original: s.original ? [...s.original, ...ids] : null },
      );
      d.toast(
        songs.length === 1 ? `"${songs[0].title}" will play next` : `${countText(songs.length)} songs will play next`,
        "info",
      );
      d.persistence.soon();
    },

    jump(i) {
      void loader.load(i, true, 0);
    },

    removeAt,

    entryKey(i) {
      const { queue } = get();
      return i >= 0 && i < queue.length ? keysOf(queue)[i] : undefined;
    },

    removeEntry(key) {
      const at = keysOf(get().queue).indexOf(key);
      if (at >= 0) removeAt(at);
    },

    clearUpcoming() {
      const s = get();
      if (s.current) setQueue(s.queue.slice(0, s.index + 1), keysOf(s.queue).slice(0, s.index + 1), { original: null });
      else setQueue([], null, { original: null });
      d.persistence.soon();
    },

    toggleShuffle() {
      const s = get();
      const entry = s.current ? s.queue[s.index] : undefined;
      if (s.shuffle) {
        const list = s.original ?? s.queue;
        const at = entry === undefined ? -1 : list.indexOf(entry);
        setQueue(list, null, { shuffle: false, original: null, index: at >= 0 ? at : 0 });
      } else {
        const rest = entry === undefined ? s.queue : s.queue.filter((_, k) => k !== s.index);
        const mixed = shuffledWith(rest, d.random);
        setQueue(entry === undefined ? mixed : [entry, ...mixed], null, { shuffle: true, original: s.queue, index: 0 });
      }
      d.persistence.soon();
    },
  };
}
