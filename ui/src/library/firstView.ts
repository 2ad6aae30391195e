// The main window's first view is the albums page. Its answer is asked for as soon as the channel
// connects, while the view's modules still load and the settings are read, and the page takes it
// from here when it first shows. An answer the library has changed since is never taken.
import { api } from "../api";
import { listen, type Unlisten } from "../shell";
import type { AlbumSummary } from "../types";

/** Where the albums page keeps its order. */
export const ALBUM_SORT_KEY = "zuna.albumSort";
export const DEFAULT_ALBUM_SORT = "name";

interface EarlyAlbums {
  sort: string;
  answer: Promise<AlbumSummary[]>;
  unlisten: Unlisten;
}

let early: EarlyAlbums | null = null;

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

/** Asks for the albums in the order the page shows them; the channel must be connected. */
export async function askFirstView(): Promise<void> {
  drop();
  // Heard before the answer is asked for: a change committed after the ask drops the answer.
  const unlisten = await listen("library-changed", () => {
    if (early === asked) drop();
  });
  const sort = storedSort();
  const asked: EarlyAlbums = { sort, answer: api.albums(sort), unlisten };
  // A failed ask is made again by the view, which then shows the error.
  asked.answer.catch(() => {
    if (early === asked) drop();
  });
  early = asked;
}

/** The albums asked for at start in this order, once, unless the library has changed since. */
export function takeFirstAlbums(sort: string): Promise<AlbumSummary[]> | null {
  const taken = early;
  drop();
  return taken && taken.sort === sort ? taken.answer : null;
}

/** Forgets an answer asked at start (tests start from an empty page). */
export function forgetFirstView(): void {
  drop();
}
