// Which queued songs the library no longer has, as far as the now-playing page shows them. The
// player's song cache keeps a record as it was when first read; the page asks again about each
// song it shows once after every library change, so a song deleted on disk (its record now
// flagged missing, or purged) is known to be gone and left out of what the page lists.
import { useCallback, useEffect, useMemo } from "react";
import { create } from "zustand";
import { api } from "../api";
import { useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import type { Song } from "../types";

/** Ids the core no longer knows at all (purged since they were queued). */
const useAbsent = create<{ absent: ReadonlySet<number> }>()(() => ({ absent: new Set() }));

/** The library version at which each id was last asked about. */
const checked = new Map<number, number>();

/** Forgets what was asked (tests start from an empty page). */
export function forgetCheckedSongs(): void {
  checked.clear();
  useAbsent.setState({ absent: new Set() });
}

/** Whether a song is known to be gone: its record says missing, or the core has none. */
export function isGone(id: number, cache: ReadonlyMap<number, Song>, absent: ReadonlySet<number>): boolean {
  return absent.has(id) || cache.get(id)?.missing === true;
}

/** `isGone` over the current cache, drawing again when either side changes. */
export function useGone(): (id: number) => boolean {
  const cache = usePlayerStore((s) => s.songs);
  const absent = useAbsent((s) => s.absent);
  return useCallback((id: number) => isGone(id, cache, absent), [cache, absent]);
}

/**
 * The queue's places as the pages list them: every place whose song the library still has, and
 * the current one always (the player holds what it plays). Ascending.
 */
export function useListedPlaces(queue: readonly number[], index: number): number[] {
  const gone = useGone();
  return useMemo(() => {
    const places: number[] = [];
    for (let i = 0; i < queue.length; i++) if (i === index || !gone(queue[i])) places.push(i);
    return places;
  }, [queue, index, gone]);
}

/** Where queue place `index` stands among the listed places (ascending), or -1. */
export function listedPlace(listed: readonly number[], index: number): number {
  let lo = 0;
  let hi = listed.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (listed[mid] === index) return mid;
    if (listed[mid] < index) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

/**
 * Reads the records of `ids` into the player's song cache: each id not yet asked about since the
 * library last changed, cached or not, in one call. A failed call leaves those ids to be asked
 * again; the rows show what the cache holds meanwhile.
 */
export function useFreshSongs(ids: readonly number[]): void {
  const version = useUiStore((s) => s.libraryVersion);
  const key = ids.join(",");
  useEffect(() => {
    const stale = [...new Set(ids.filter((id) => checked.get(id) !== version))];
    if (stale.length === 0) return;
    for (const id of stale) checked.set(id, version);
    api.getSongs(stale).then(
      (found) => {
        usePlayerStore.getState().remember(found);
        const foundIds = new Set(found.map((s) => s.id));
        const before = useAbsent.getState().absent;
        const absent = new Set(before);
        for (const id of stale) {
          if (foundIds.has(id)) absent.delete(id);
          else absent.add(id);
        }
        if (absent.size !== before.size || [...absent].some((id) => !before.has(id))) useAbsent.setState({ absent });
      },
      () => {
        for (const id of stale) if (checked.get(id) === version) checked.delete(id);
      },
    );
    // The ids' text stands for the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, version]);
}
