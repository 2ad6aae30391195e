// Dragging songs with the pointer: onto a playlist in the sidebar, or to another row of a
// reorderable list. The drag lives between one press and its release; the store holds only
// what the label and the highlighted target draw.
import { create } from "zustand";
import type { Song } from "../types";
import { useUiStore } from "../stores/uiStore";
import { addSongsToPlaylist } from "../songs/actions";

export type DropTarget = { kind: "playlist"; id: number } | { kind: "row"; list: string; index: number };

export interface DragState {
  active: { label: string; x: number; y: number } | null;
  target: DropTarget | null;
}

export const useDragStore = create<DragState>()(() => ({ active: null, target: null }));
export const dragStore = useDragStore;

/** Pointer travel, in pixels, before a press becomes a drag. */
export const DRAG_THRESHOLD = 5;

/** The drop target under a window point: a playlist link, a row of `list`, or none. */
export function dropTargetAt(x: number, y: number, list?: string | null): DropTarget | null {
  const el = document.elementFromPoint(x, y);
  if (!el) return null;
  const playlist = el.closest("[data-drop-playlist]");
  if (playlist) {
    const id = Number(playlist.getAttribute("data-drop-playlist"));
    return Number.isFinite(id) ? { kind: "playlist", id } : null;
  }
  if (list) {
    const row = el.closest("[data-row-index]");
    if (row && row.getAttribute("data-list") === list) {
      return { kind: "row", list, index: Number(row.getAttribute("data-row-index")) };
    }
  }
  return null;
}

export interface SongDragOptions {
  list?: string;
  from?: number;
  onReorder?: (from: number, to: number) => void;
}

export function dragLabel(songs: readonly Song[]): string {
  return songs.length === 1 ? songs[0].title : `${songs.length} songs`;
}

/** Follows one press: a move of 5 px or more turns it into a drag, the release drops. */
export function startSongDrag(
  event: { button: number; clientX: number; clientY: number },
  songs: Song[],
  options: SongDragOptions = {},
): void {
  if (event.button !== 0 || songs.length === 0) return;
  const startX = event.clientX;
  const startY = event.clientY;
  const label = dragLabel(songs);
  const list = options.onReorder ? options.list ?? null : null;
  let started = false;

  const move = (e: PointerEvent) => {
    if (!started) {
      if (Math.hypot(e.clientX - startX, e.clientY - startY) < DRAG_THRESHOLD) return;
      started = true;
      document.body.classList.add("dragging");
    }
    useDragStore.setState({
      active: { label, x: e.clientX, y: e.clientY },
      target: dropTargetAt(e.clientX, e.clientY, list),
    });
  };
  const end = (e: PointerEvent) => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", end);
    window.removeEventListener("pointercancel", end);
    if (!started) return;
    document.body.classList.remove("dragging");
    const target = e.type === "pointercancel" ? null : dropTargetAt(e.clientX, e.clientY, list);
    useDragStore.setState({ active: null, target: null });
    // The browser follows the release with a click on whatever lies under it; that click is
    // part of the drag, not a press of its own.
    const swallow = (c: MouseEvent) => {
      c.stopPropagation();
      c.preventDefault();
    };
    window.addEventListener("click", swallow, true);
    setTimeout(() => window.removeEventListener("click", swallow, true), 0);
    drop(target, songs, options);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", end);
  window.addEventListener("pointercancel", end);
}

function drop(target: DropTarget | null, songs: Song[], options: SongDragOptions): void {
  if (!target) return;
  if (target.kind === "playlist") {
    const playlist = useUiStore.getState().playlists.find((p) => p.id === target.id && p.kind !== "smart");
    if (playlist) void addSongsToPlaylist(playlist, songs);
  } else if (options.onReorder && options.from !== undefined && target.index !== options.from) {
    options.onReorder(options.from, target.index);
  }
}
