// The main window's first view is the albums page. Its answer and the settings the window's
// frame needs are asked for as soon as the channel connects, while the view's modules still
// load, and the page takes them from here when it first shows. An albums answer the library has
// changed since is never taken. A long list comes head first: the page draws its first albums
// from the head while the rest is read.
import { api } from "../api";
import { listen, type AnswerHead, type Unlisten } from "../shell";
import type { AlbumSummary, ScanStatus, Settings } from "../types";

/** Where the albums page keeps its order. */
export const ALBUM_SORT_KEY = "zuna.albumSort";
export const DEFAULT_ALBUM_SORT = "name";

/** The albums as far as they are read: the first of `total` while the rest of a long list is read. */
export interface AlbumsSoFar {
  albums: AlbumSummary[];
  total: number;
}

/** What the head of an albums answer shows; nothing for a head whose list is not the whole answer. */
export function albumsOfHead(head: AnswerHead<AlbumSummary[]>): AlbumsSoFar | null {
  return head.path.length === 0 ? { albums: head.value, total: head.total } : null;
}

interface EarlyAlbums {
  sort: string;
  answer: Promise<AlbumSummary[]>;
  /** What has come: the head, then the whole list. */
  soFar: AlbumsSoFar | null;
  /** Who is given the head when it comes: the page that took the answer before it did. */
  onHead: ((head: AlbumsSoFar) => void) | null;
  unlisten: Unlisten;
}

let early: EarlyAlbums | null = null;

/** The settings asked for at start, and what the scan's events have told since the ask. */
export interface FirstSettings {
  answer: Promise<Settings>;
  /**
   * The scan's state after the last scan event heard since the ask (null: it ended), or
   * undefined when none came: the answer says whether a scan ran when it was made, and the
   * start-up scan may begin after that and before the window listens.
   */
  scan: ScanStatus | null | undefined;
}

interface EarlySettings {
  answer: Promise<Settings>;
  heard: { scan: ScanStatus | null | undefined };
  unlisten: Unlisten[];
}

let earlySettings: EarlySettings | null = null;

function dropSettings(): void {
  for (const unlisten of earlySettings?.unlisten ?? []) unlisten();
  earlySettings = null;
}

async function askSettings(): Promise<void> {
  dropSettings();
  const heard: EarlySettings["heard"] = { scan: undefined };
  // Heard before the answer is asked for, so that no scan event falls between the two.
  const unlisten = await Promise.all([
    listen<ScanStatus>("scan-progress", ({ payload }) => (heard.scan = payload)),
    listen("scan-finished", () => (heard.scan = null)),
    listen("scan-error", () => (heard.scan = null)),
  ]);
  const answer = api.getSettings();
  // A failed ask is shown by the window that takes it.
  answer.catch(() => undefined);
  earlySettings = { answer, heard, unlisten };
}

function storedSort(): string {
  try {
    return window.localStorage.getItem(ALBUM_SORT_KEY) ?? DEFAULT_ALBUM_SORT;
  } catch {
    return DEFAULT_ALBUM_SORT;
  }
}

function drop(): void {
  early?.unlisten();
  early = null;
}

/** Asks for the settings and the albums in the order the page shows them; the channel must be connected. */
export async function askFirstView(): Promise<void> {
  drop();
  const settings = askSettings();
  // Heard before the answer is asked for: a change committed after the ask drops the answer.
  const unlisten = await listen("library-changed", () => {
    if (early === asked) drop();
  });
  const sort = storedSort();
  const asked: EarlyAlbums = { sort, answer: Promise.resolve([]), soFar: null, onHead: null, unlisten };
  asked.answer = api.albums(sort, (head) => {
    asked.soFar = albumsOfHead(head);
    if (asked.soFar) asked.onHead?.(asked.soFar);
  });
  asked.answer.then(
    (albums) => {
      asked.soFar = { albums, total: albums.length };
      asked.onHead = null;
    },
    () => {
      // A failed ask is made again by the view, which then shows the error.
      asked.soFar = null;
      asked.onHead = null;
      if (early === asked) drop();
    },
  );
  early = asked;
  await settings;
}

/** What has come so far of the albums asked for at start in this order: the whole list, else its head. */
export function firstAlbumsSoFar(sort: string): AlbumsSoFar | null {
  return early && early.sort === sort ? early.soFar : null;
}

/**
 * The albums asked for at start in this order, once, unless the library has changed since.
 * `onHead` is given what has come so far, at once when something has, else the head when it
 * comes.
 */
export function takeFirstAlbums(sort: string, onHead?: (head: AlbumsSoFar) => void): Promise<AlbumSummary[]> | null {
  const taken = early;
  drop();
  if (!taken || taken.sort !== sort) return null;
  if (onHead) {
    if (taken.soFar) onHead(taken.soFar);
    else taken.onHead = onHead;
  }
  return taken.answer;
}

/** The settings asked for at start, once; from then on the window hears the scan's events itself. */
export function takeFirstSettings(): FirstSettings | null {
  const taken = earlySettings;
  dropSettings();
  return taken && { answer: taken.answer, scan: taken.heard.scan };
}

/** Forgets the answers asked at start (tests start from an empty page). */
export function forgetFirstView(): void {
  drop();
  dropSettings();
}
