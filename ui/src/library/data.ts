// Hooks for loaded data and for view choices kept in local storage, and the cassette side of the
// playing song within a list of songs.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { inBackground } from "../shell";
import { errorText, showError, useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { splitSides } from "../ui/format";
import type { Song } from "../types";

type Plain = Record<string, unknown>;

const isObject = (v: unknown): v is object => typeof v === "object" && v !== null;

/** The id of a record in a list, by which a refetched list finds its earlier copy. */
function recordKey(v: unknown): unknown {
  if (!isObject(v)) return undefined;
  const r = v as Plain;
  return r.id ?? r.path ?? undefined;
}

/** Whether two values read from JSON are equal, deeply. */
function sameJson(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isObject(a) || !isObject(b)) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  let keys = 0;
  for (const k in b) {
    keys++;
    if (!(k in a) || !sameJson((a as Plain)[k], (b as Plain)[k])) return false;
  }
  for (const _ in a) keys--;
  return keys === 0;
}

function shareList(previous: unknown[], next: unknown[]): unknown[] {
  // Records are looked up by id only once the lists stop lining up.
  let byKey: Map<unknown, unknown> | null = null;
  const earlierOf = (item: unknown, i: number): unknown => {
    const key = recordKey(item);
    if (key === undefined) return previous[i];
    if (i < previous.length && recordKey(previous[i]) === key) return previous[i];
    if (byKey === null) {
      byKey = new Map();
      for (const p of previous) {
        const k = recordKey(p);
        if (k !== undefined) byKey.set(k, p);
      }
    }
    return byKey.get(key);
  };
  let same = previous.length === next.length;
  const out = next.map((item, i) => {
    const earlier = earlierOf(item, i);
    const kept = earlier === undefined ? item : shareUnchanged(earlier, item);
    if (kept !== previous[i]) same = false;
    return kept;
  });
  return same ? previous : out;
}

function shareRecord(previous: Plain, next: Plain): Plain {
  if (sameJson(previous, next)) return previous;
  const out: Plain = {};
  for (const k in next) out[k] = shareUnchanged(previous[k], next[k]);
  return out;
}

/**
 * `next`, with every part that equals the same part of `previous` replaced by that earlier
 * object: `previous` itself when nothing changed. Records in lists are matched by their `id`
 * (else `path`), so a changed, added or moved record leaves the others' identities alone and
 * memoised rows and tiles of unchanged records do not draw again.
 */
export function shareUnchanged<T>(previous: unknown, next: T): T {
  if (Object.is(previous, next) || !isObject(previous) || !isObject(next)) return next;
  if (Array.isArray(previous) !== Array.isArray(next)) return next;
  if (Array.isArray(next)) return shareList(previous as unknown[], next) as T;
  return shareRecord(previous as Plain, next as Plain) as T;
}

/** The latest answer of each kept view: its arguments, the library version it was asked at. */
interface KeptAnswer {
  args: string;
  version: number;
  answer: Promise<unknown>;
  data: unknown;
}

const keptAnswers = new Map<string, KeptAnswer>();

/** Forgets every kept answer (tests start from an empty page). */
export function forgetKeptAnswers(): void {
  keptAnswers.clear();
}

/**
 * Loads through `loader` on mount, when the JSON text of `args` changes, when the library changes
 * and on `reload`. New arguments clear the old data first; a library change keeps it on screen
 * until the answer replaces it. Only the latest load's answer is kept. A loader that knows part
 * of its answer early (the head of a long list) may show it through `early`, which draws only
 * while nothing else is on screen and is taken away again when the whole answer fails.
 *
 * With `keep`, the name of a view whose answer is large (every album, every artist, the folder
 * top level), the latest answer outlives the component: a view opened again shows it at once
 * and asks again only when the library changed since, and two views that ask the same (the
 * sidebar and the folder page) share one call per library version.
 *
 * `initial` gives the first draw a part already known when nothing is kept (the head of an
 * answer asked for before the view was made), so the view shows it without waiting for an
 * effect and another draw; it counts as an early part of the first load.
 */
export function useLibraryData<T>(
  loader: (early: (part: T) => void) => Promise<T>,
  args: unknown,
  keep?: string,
  initial?: () => T | undefined,
): { data: T | undefined; reload: () => void } {
  const { data, reload } = useLoaded(loader, args, { keep, initial });
  return { data, reload };
}

/** What a view's load gives: `failure` and `missing` say why there is no `data` to draw. */
export interface ViewData<T> {
  data: T | undefined;
  /** The core's answer for a record that no longer exists, when the view names one as `gone`. */
  missing: string | null;
  /** Why the latest load failed while the view had nothing to show; null otherwise. */
  failure: string | null;
  /**
   * The library version the latest load that ended (answered or failed) was asked at; null
   * until one has ended. Below the store's `libraryVersion` while a change's load is on its way.
   */
  answeredAt: number | null;
  reload: () => void;
}

export interface ViewDataOptions<T> {
  /** As for `useLibraryData`. */
  keep?: string;
  /** As for `useLibraryData`. */
  initial?: () => T | undefined;
  /**
   * The core's answer for a record that no longer exists (an album whose songs were all deleted,
   * a folder gone from disk): that answer takes the old data away and is held in `missing`, for
   * the view to say so in its place rather than offer songs the library no longer has.
   */
  gone?: string;
}

/**
 * A view's data, loaded as by `useLibraryData`. A failure that leaves the view with nothing to
 * show is also held in `failure`, for the view to draw with a way to try again (see `NotLoaded`)
 * rather than stay empty once the notice has passed; the next library change asks again by
 * itself. A failure while older data is on screen leaves that data there.
 */
export function useViewData<T>(
  loader: (early: (part: T) => void) => Promise<T>,
  args: unknown,
  options: ViewDataOptions<T> = {},
): ViewData<T> {
  return useLoaded(loader, args, options);
}

function useLoaded<T>(
  loader: (early: (part: T) => void) => Promise<T>,
  args: unknown,
  { keep, initial, gone }: ViewDataOptions<T>,
): ViewData<T> {
  const key = JSON.stringify(args ?? null);
  const version = useUiStore((s) => s.libraryVersion);
  const keptFor = (k: string) => {
    const kept = keep === undefined ? undefined : keptAnswers.get(keep);
    return kept?.args === k ? kept : undefined;
  };
  const initialPart = useRef<T | undefined>(undefined);
  const [answeredAt, setAnsweredAt] = useState<number | null>(() => keptFor(key)?.version ?? null);
  const [data, setData] = useState<T | undefined>(() => {
    const kept = keptFor(key)?.data as T | undefined;
    if (kept !== undefined) return kept;
    initialPart.current = initial?.();
    return initialPart.current;
  });
  const [missing, setMissing] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // What is on screen, for a failure's callback to tell whether the view would be left empty.
  const shown = useRef(data);
  shown.current = data;
  const [tick, setTick] = useState(0);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const lastKey = useRef<string | null>(null);
  const lastTick = useRef(tick);
  const lastVersion = useRef(version);
  const run = useRef(0);

  useEffect(() => {
    const kept = keptFor(key);
    const newKey = lastKey.current !== null && lastKey.current !== key;
    if (newKey) {
      setData(kept?.data as T | undefined);
      setMissing(null);
      setFailure(null);
    }
    lastKey.current = key;
    const reloading = lastTick.current !== tick;
    lastTick.current = tick;
    // Trying again shows the view loading, so a second failure is seen to be one.
    if (reloading) setFailure(null);
    // The same view asked again only because the library changed: a refresh, which lets the
    // calls the user waits on go first.
    const refresh = lastVersion.current !== version && !reloading && !newKey;
    lastVersion.current = version;
    const mine = ++run.current;
    let live = true;
    // The part drawn early, taken away again if the whole answer fails: a list cut short is
    // never left on screen as if it were whole.
    let earlyPart: T | undefined = mine === 1 ? initialPart.current : undefined;
    const early = (part: T) => {
      if (!live || mine !== run.current) return;
      earlyPart ??= part;
      startTransition(() => setData((old) => old ?? part));
    };
    const load = () => (refresh ? inBackground(() => loaderRef.current(early)) : loaderRef.current(early));
    let answer: Promise<T>;
    if (kept && kept.version === version && !reloading) {
      answer = kept.answer as Promise<T>;
    } else if (keep === undefined) {
      answer = load();
    } else {
      // The kept answer shares what did not change with the one before it, once for every view.
      const entry: KeptAnswer = { args: key, version, answer: Promise.resolve(), data: kept?.data };
      answer = load().then(
        (value) => (entry.data = shareUnchanged(entry.data, value)),
        (err) => {
          if (keptAnswers.get(keep) === entry) keptAnswers.delete(keep);
          throw err;
        },
      );
      entry.answer = answer;
      keptAnswers.set(keep, entry);
    }
    answer.then(
      (value) => {
        if (!live || mine !== run.current) return;
        // A refetch keeps what did not change, so an unchanged answer draws nothing again. A
        // transition: a large view draws in short slices, not in one long task.
        startTransition(() => {
          setMissing(null);
          setFailure(null);
          setData((old) => shareUnchanged(old, value));
          setAnsweredAt(version);
        });
      },
      (err) => {
        if (!live || mine !== run.current) return;
        setAnsweredAt(version);
        if (gone !== undefined && errorText(err) === gone) {
          // The page says so itself, in place of what it showed.
          setData(undefined);
          setMissing(gone);
          return;
        }
        const part = earlyPart;
        // Applied after the early part's update, whatever their priorities.
        if (part !== undefined) setData((old) => (old === part ? undefined : old));
        if (shown.current === undefined || shown.current === part) setFailure(errorText(err));
        showError(err);
      },
    );
    return () => {
      live = false;
    };
    // `keep` changes only together with the arguments.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, version, tick]);

  const reload = useCallback(() => setTick((t) => t + 1), []);
  return { data, missing, failure, answeredAt, reload };
}

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** A text kept in local storage under `key`; read once when the component mounts. */
export function useStoredState(key: string, fallback: string): [string, (value: string) => void] {
  const [value, setValue] = useState(() => readStored(key) ?? fallback);
  const set = useCallback(
    (next: string) => {
      setValue(next);
      try {
        window.localStorage.setItem(key, next);
      } catch {
        // The choice still holds for this run of the page.
      }
    },
    [key],
  );
  return [value, set];
}

export interface SideProgress {
  sideA: Song[];
  sideB: Song[];
  side: "A" | "B";
  progress: number;
  spinning: boolean;
  playingIndex: number;
}

/** Where the playing song stands on the two sides of `songs`, for a pure function of its inputs. */
export function sideProgressOf(
  songs: readonly Song[] | null | undefined,
  currentId: number | null,
  position: number,
  isPlaying: boolean,
): SideProgress {
  const list = songs ?? [];
  const playingIndex = currentId === null ? -1 : list.findIndex((s) => s.id === currentId);
  const [sideA, sideB] = songs ? splitSides(list) : [[], []];
  const side = playingIndex >= sideA.length ? "B" : "A";
  let progress = 0;
  if (playingIndex >= 0) {
    const sideSongs = side === "A" ? sideA : sideB;
    const first = side === "A" ? 0 : sideA.length;
    const total = sideSongs.reduce((sum, s) => sum + (s.duration ?? 0), 0);
    if (total > 0) {
      let before = 0;
      for (let i = first; i < playingIndex; i++) before += list[i].duration ?? 0;
      progress = (before + position) / total;
    }
  }
  return { sideA, sideB, side, progress, spinning: playingIndex >= 0 && isPlaying, playingIndex };
}

export function useSideProgress(songs: readonly Song[] | null | undefined): SideProgress {
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const holds = !!songs && currentId !== null && songs.some((s) => s.id === currentId);
  // Only a list that holds the playing song follows the position.
  const position = usePlayerStore((s) => (holds ? s.position : 0));
  return sideProgressOf(songs, currentId, position, isPlaying);
}
