// Windowing: which rows of a long list or grid are near enough to the visible part of a
// scrolling box to exist in the page. Lists and grids place their rows absolutely in a body of
// the full height, so the scrollbar is right while only the rows in this range are rendered.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { watchScrollBox } from "../shell/ScrollContext";

export interface Range {
  start: number;
  end: number;
}

/** A range, and whether the list is being flung: its window jumped a screen or more at once. */
export interface WindowRange extends Range {
  fast: boolean;
}

/** A fling ends when the window has not jumped a screen for this long. */
export const FLING_SETTLE_MS = 150;

/**
 * The rows [start, end) to render for a scroller at `scrollTop` showing `height` pixels, with
 * the list body at `listTop` (in the scroller's content), rows `stride` pixels apart and
 * `overscan` rows kept on each side of the visible ones.
 */
export function visibleRange(
  count: number,
  scrollTop: number,
  listTop: number,
  height: number,
  stride: number,
  overscan: number,
): Range {
  const past = scrollTop - listTop;
  return {
    start: Math.max(0, Math.min(count, Math.floor(past / stride) - overscan)),
    end: Math.max(0, Math.min(count, Math.ceil((past + height) / stride) + overscan)),
  };
}

export interface WindowOptions {
  /** The scrolling box; without one every row is rendered. */
  scroller: HTMLElement | null;
  /** The positioned body that holds the rows. */
  body: RefObject<HTMLElement>;
  count: number;
  /** Pixels from the top of one row to the top of the next. */
  stride: number;
  overscan: number;
  /** Rows rendered before the first measurement. */
  initialRows: number;
}

/**
 * The range of rows of `body` to render, measured before paint and again whenever the scroller
 * scrolls or changes size, or its content changes size (which moves a body that does not stand
 * at the top). The range state changes only when start or end change. While the window jumps a
 * screen or more from one measurement to the next, `fast` is set, until the jumps have stopped
 * for FLING_SETTLE_MS: lists then draw cheap stand-ins for the rows that only fly past. The
 * range never reaches past `count`, also in the render before a shorter list is measured.
 */
export function useVisibleRange({ scroller, body, count, stride, overscan, initialRows }: WindowOptions): WindowRange {
  const [range, setRange] = useState<Range>(() => ({ start: 0, end: Math.min(count, initialRows) }));
  const [fast, setFast] = useState(false);
  const last = useRef<Range | null>(null);

  useLayoutEffect(() => {
    let settle: ReturnType<typeof setTimeout> | undefined;
    const replace = (next: Range) =>
      setRange((old) => (old.start === next.start && old.end === next.end ? old : next));
    if (!scroller) {
      replace({ start: 0, end: count });
      return;
    }
    const measure = () => {
      const el = body.current;
      if (!el) return;
      const listTop = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const next = visibleRange(count, scroller.scrollTop, listTop, scroller.clientHeight, stride, overscan);
      const screen = Math.max(1, Math.floor(scroller.clientHeight / stride));
      if (last.current !== null && Math.abs(next.start - last.current.start) >= screen) {
        setFast(true);
        clearTimeout(settle);
        settle = setTimeout(() => setFast(false), FLING_SETTLE_MS);
      }
      last.current = next;
      replace(next);
    };
    const stop = watchScrollBox(scroller, measure);
    const content = scroller.firstElementChild;
    const observer = content && typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (content) observer?.observe(content);
    return () => {
      stop();
      observer?.disconnect();
      clearTimeout(settle);
      setFast(false);
    };
  }, [scroller, body, count, stride, overscan]);

  // The state is the last measurement's, taken for the count then: until the measurement for a
  // shorter list has run, its rows past the new end are gone.
  return { start: Math.min(range.start, count), end: Math.min(range.end, count), fast };
}

/**
 * Which of the rows to render (by key) are drawn in full: all of them at rest; during a fling
 * only those already drawn in full, so rows that appear mid-fling get a stand-in until it ends.
 */
export function useFullRows<K>(keys: readonly K[], fast: boolean): (key: K) => boolean {
  const drawn = useRef(new Set<K>());
  const full = new Set<K>();
  for (const k of keys) if (!fast || drawn.current.has(k)) full.add(k);
  useLayoutEffect(() => {
    drawn.current = full;
  });
  return (key) => full.has(key);
}

/**
 * A slot for each of the rows to render (given by their keys) that reuses the elements of rows
 * that left: a row that stays keeps its slot, and a row that appears takes the lowest slot no
 * row holds, which is one a departed row freed. Keyed by slot, scrolling updates the text and
 * attributes of a few existing rows instead of building new ones (and throwing the old ones
 * away), while a row that stays in the window keeps its element whatever its index becomes.
 */
export function useRowSlots<K>(keys: readonly K[]): (key: K) => number {
  const last = useRef(new Map<K, number>());
  const slots = new Map<K, number>();
  const taken = new Set<number>();
  for (const k of keys) {
    const slot = last.current.get(k);
    if (slot !== undefined && !taken.has(slot)) {
      slots.set(k, slot);
      taken.add(slot);
    }
  }
  let free = 0;
  for (const k of keys) {
    if (slots.has(k)) continue;
    while (taken.has(free)) free++;
    slots.set(k, free);
    taken.add(free);
  }
  useLayoutEffect(() => {
    last.current = slots;
  });
  return (key) => slots.get(key) ?? -1;
}
