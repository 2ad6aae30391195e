// The main window's shell store: route and history, search text, library version, settings,
// scan and export status, playlists, favourite and rating overrides, the open menu, the open
// dialog and the notices.
import type { ReactNode } from "react";
import { create } from "zustand";
import { api } from "../api";
import { inBackground } from "../shell";
import type { ExportSummary, PlaylistSummary, ScanStatus, Settings, Song } from "../types";

export type RouteName =
  | "albums" | "album" | "songs" | "artists" | "artist" | "composers" | "composer" | "playlist"
  | "favorites" | "recent" | "queue" | "search" | "nowPlaying" | "folder" | "equalizer" | "stats"
  | "radio" | "settings";

export interface Route {
  name: RouteName | string;
  id?: number;
  path?: string | null;
}

export interface MenuItem {
  label?: string;
  icon?: ReactNode;
  onSelect?: () => void;
  submenu?: MenuItem[];
  separator?: boolean;
  disabled?: boolean;
  danger?: boolean;
}

export interface Toast {
  id: number;
  text: string;
  kind: "info" | "error";
}

export interface ExportJob {
  done: number;
  total: number;
  current: string;
  name: string;
}

/** Where a menu comes from: what it was opened on, and whether from the keyboard. */
export interface MenuOrigin {
  /** Its button, or the row it was opened over: the focus goes back there when it is done. */
  opener?: HTMLElement | null;
  /** Opened from the keyboard: the menu takes the focus on its first item. */
  keyboard?: boolean;
}

export interface OpenMenu {
  x: number;
  y: number;
  items: MenuItem[];
  opener: HTMLElement | null;
  keyboard: boolean;
}

/** The open dialog: its kind and that kind's fields (see DialogHost). */
export type Dialog =
  | { kind: "prompt"; title: string; initial?: string; confirm?: string; onSubmit: (value: string) => void | Promise<void> }
  | { kind: "confirm"; title: string; message: string; confirm?: string; onConfirm: () => void | Promise<void> }
  | { kind: "smart"; playlist?: { id: number } }
  | { kind: "tags"; songIds: number[]; title: string }
  | { kind: "cleanup"; songIds?: number[] | null; title: string }
  | { kind: "exportDone"; summary: ExportSummary }
  | { kind: string; [field: string]: unknown };

export const HISTORY_LIMIT = 50;
export const TOAST_LIMIT = 4;
export const ERROR_TOAST_MS = 6000;
export const INFO_TOAST_MS = 3500;

/** Routes are the same when their JSON texts are equal (same keys, same order, same values). */
export function sameRoute(a: Route, b: Route): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface UiState {
  route: Route;
  history: Route[];
  go: (route: Route) => void;
  back: () => void;
  query: string;
  setQuery: (text: string) => void;
  libraryVersion: number;
  bumpLibrary: () => void;
  settings: Settings | null;
  setSettings: (settings: Settings | null) => void;
  scan: ScanStatus | null;
  setScan: (status: ScanStatus | null) => void;
  /**
   * The library version when the latest scan ended, null before any has: what that scan wrote
   * is read at a later version, after the "library-changed" that follows its end.
   */
  scanEndVersion: number | null;
  /** The scan has ended ("scan-finished" or "scan-error"). */
  endScan: () => void;
  exportJob: ExportJob | null;
  setExportJob: (job: ExportJob | null) => void;
  playlists: PlaylistSummary[];
  refreshPlaylists: () => Promise<void>;
  /** The favourite flags and ratings set in this window, shown over the views' loaded songs. */
  favs: Record<number, boolean>;
  setFav: (songId: number, value: boolean) => void;
  ratings: Record<number, number>;
  setRating: (songId: number, stars: number) => void;
  /**
   * Takes what the library holds for the songs of `ids`, read again after a change made
   * elsewhere, over the window's own flags and ratings: a later change by another program
   * shows. `asked` is `marksMade()` when the read was asked for; a song marked in the window
   * since keeps that mark, and a song the library no longer has loses its marks.
   */
  takeLibraryMarks: (ids: readonly number[], songs: readonly Pick<Song, "id" | "favorite" | "rating">[], asked: number) => void;
  menu: OpenMenu | null;
  openMenu: (x: number, y: number, items: MenuItem[], from?: MenuOrigin) => void;
  closeMenu: () => void;
  dialog: Dialog | null;
  openDialog: (dialog: Dialog) => void;
  closeDialog: () => void;
  toasts: Toast[];
  toast: (text: string, kind?: "info" | "error") => void;
}

let toastCounter = 0;

/**
 * Whether a dialog of this kind can be drawn. The dialog host gives the rule from its table of
 * drawers when it loads; until then no dialog opens, so the store never holds one that nothing
 * shows.
 */
let drawable: (kind: string) => boolean = () => false;

export function setDialogDrawable(rule: (kind: string) => boolean): void {
  drawable = rule;
}

// Each flag or rating set in the window takes the next number, so that a read of the library
// asked for before it does not undo it.
let marks = 0;
const marked = new Map<number, number>();

/** How many flags and ratings the window has set so far. */
export const marksMade = (): number => marks;

/** Whether the window set the song's flag or rating after `marksMade()` was `asked`. */
export const markedSince = (songId: number, asked: number): boolean => (marked.get(songId) ?? 0) > asked;

export const useUiStore = create<UiState>()((set, get) => ({
  route: { name: "albums" },
  history: [],
  go: (route) => {
    const { route: current, history } = get();
    if (sameRoute(route, current)) return;
    set({ route, history: [...history, current].slice(-HISTORY_LIMIT) });
  },
  back: () => {
    const { history } = get();
    if (history.length === 0) return;
    set({ route: history[history.length - 1], history: history.slice(0, -1) });
  },
  query: "",
  setQuery: (text) => {
    set({ query: text });
    const onSearch = get().route.name === "search";
    if (text.trim() !== "" && !onSearch) get().go({ name: "search" });
    else if (text.trim() === "" && onSearch) get().back();
  },
  libraryVersion: 0,
  bumpLibrary: () => {
    set((s) => ({ libraryVersion: s.libraryVersion + 1 }));
    void inBackground(() => get().refreshPlaylists());
  },
  settings: null,
  setSettings: (settings) => set({ settings }),
  scan: null,
  setScan: (scan) => set({ scan }),
  scanEndVersion: null,
  endScan: () => set((s) => ({ scan: null, scanEndVersion: s.libraryVersion })),
  exportJob: null,
  setExportJob: (exportJob) => set({ exportJob }),
  playlists: [],
  refreshPlaylists: async () => {
    try {
      set({ playlists: await api.playlists() });
    } catch (err) {
      showError(err);
    }
  },
  favs: {},
  setFav: (songId, value) => {
    marked.set(songId, ++marks);
    set((s) => ({ favs: { ...s.favs, [songId]: value } }));
  },
  ratings: {},
  setRating: (songId, stars) => {
    marked.set(songId, ++marks);
    set((s) => ({ ratings: { ...s.ratings, [songId]: stars } }));
  },
  takeLibraryMarks: (ids, songs, asked) =>
    set((s) => {
      const read = new Map(songs.map((song) => [song.id, song]));
      const favs = { ...s.favs };
      const ratings = { ...s.ratings };
      for (const id of ids) {
        if (markedSince(id, asked)) continue;
        const song = read.get(id);
        if (id in favs) {
          if (song) favs[id] = song.favorite;
          else delete favs[id];
        }
        if (id in ratings) {
          if (song) ratings[id] = song.rating;
          else delete ratings[id];
        }
      }
      return { favs, ratings };
    }),
  menu: null,
  openMenu: (x, y, items, from = {}) =>
    set({ menu: { x, y, items, opener: from.opener ?? null, keyboard: from.keyboard ?? false } }),
  closeMenu: () => set({ menu: null }),
  dialog: null,
  openDialog: (dialog) => {
    if (drawable(dialog.kind)) set({ dialog, menu: null });
  },
  closeDialog: () => set({ dialog: null }),
  toasts: [],
  toast: (text, kind = "info") => {
    const id = ++toastCounter;
    set((s) => ({ toasts: [...s.toasts, { id, text, kind }].slice(-TOAST_LIMIT) }));
    setTimeout(
      () => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
      kind === "error" ? ERROR_TOAST_MS : INFO_TOAST_MS,
    );
  },
}));

/** The store itself, for actions called outside views. */
export const uiStore = useUiStore;

/** Turns a rejection into the text a notice shows. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The default failure rule: the core's error text, unchanged, as an error notice. */
export function showError(err: unknown): void {
  useUiStore.getState().toast(errorText(err), "error");
}
