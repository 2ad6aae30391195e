// A grid of equal tiles of which only the rows near the visible part of the page exist: as many
// columns of at least `minColumn` pixels as the measured width holds, each tile placed
// absolutely in a body of the full height. A tile keeps its element while its item stays in the
// window (across resizes, scrolling and a changed list), so a memoised tile draws again only
// when its own props change; a tile scrolled into view takes over the element of one that left.
import { useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type Key, type ReactNode } from "react";
import { useScrollElement } from "../shell/ScrollContext";
import { useFullRows, useRowSlots, useVisibleRange } from "../library/windowing";
import { COVER_DELAY_MS, CoverDelay } from "./Artwork";
import { joinClasses } from "./format";

/** Rows kept above and below the visible ones. */
export const GRID_OVERSCAN_ROWS = 2;
/** Rows drawn before the first measurement. */
const INITIAL_ROWS = 4;

export interface GridLayout {
  columns: number;
  columnWidth: number;
}

/** The columns of at least `minColumn` px, `gap` px apart, that fill `width` px (at least one). */
export function gridLayout(width: number, minColumn: number, gap: number): GridLayout {
  const columns = Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
  return { columns, columnWidth: width > 0 ? (width - (columns - 1) * gap) / columns : minColumn };
}

export interface WindowedGridProps<T> {
  items: readonly T[];
  /**
   * How many items the list holds once whole, when `items` are only its first ones: the body
   * has its whole height from the start, so the page's scroll length does not jump as the rest
   * comes.
   */
  total?: number;
  /** The narrowest a column may be, in px. */
  minColumn: number;
  /** Space between columns and between rows, in px. */
  gapX: number;
  gapY: number;
  /** A tile's height for a column width, used until a drawn tile has been measured. */
  estimateHeight: (columnWidth: number) => number;
  itemKey: (item: T) => Key;
  renderItem: (item: T, index: number) => ReactNode;
  className?: string;
}

/** The width of `ref`'s element, measured before paint and on every change of its size. */
export function useWidth(ref: React.RefObject<HTMLElement>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export function WindowedGrid<T>({
  items, total, minColumn, gapX, gapY, estimateHeight, itemKey, renderItem, className,
}: WindowedGridProps<T>) {
  const scroller = useScrollElement();
  const body = useRef<HTMLDivElement>(null);
  const { columns, columnWidth } = gridLayout(useWidth(body), minColumn, gapX);

  // Every tile has the height of the first one drawn at the current column width.
  const [probe, setProbe] = useState<HTMLDivElement | null>(null);
  const [measured, setMeasured] = useState<{ columnWidth: number; height: number } | null>(null);
  const tileHeight = measured?.columnWidth === columnWidth ? measured.height : estimateHeight(columnWidth);
  const stride = tileHeight + gapY;
  const rows = Math.ceil(Math.max(items.length, total ?? 0) / columns);
  const range = useVisibleRange({ scroller, body, count: rows, stride, overscan: GRID_OVERSCAN_ROWS, initialRows: INITIAL_ROWS });
  const start = range.start * columns;
  const end = Math.min(items.length, range.end * columns);

  const known = measured?.columnWidth === columnWidth;
  useLayoutEffect(() => {
    if (!probe) return;
    const record = () => {
      // A tile that has left the page measures nothing.
      if (!probe.isConnected) return;
      const height = probe.offsetHeight;
      setMeasured((old) => (old?.columnWidth === columnWidth && old.height === height ? old : { columnWidth, height }));
    };
    // Measured before paint only for a new column width; a new first tile while scrolling is
    // measured by the observer with the frame's own layout rather than a forced one.
    if (!known) record();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(record);
    observer.observe(probe);
    return () => observer.disconnect();
  }, [probe, columnWidth, known]);

  // The tile that holds the keyboard focus stays while it is scrolled out of the window, so
  // the focus is not lost to the page.
  const [focusKey, setFocusKey] = useState<Key | null>(null);
  const focusIndex = useMemo(
    () => (focusKey === null ? -1 : items.findIndex((item) => itemKey(item) === focusKey)),
    [focusKey, items, itemKey],
  );
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const tile = (e.target as HTMLElement).closest("[data-grid-index]");
    const index = tile ? Number(tile.getAttribute("data-grid-index")) : -1;
    if (index >= 0 && index < items.length) setFocusKey(itemKey(items[index]));
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!body.current?.contains(e.relatedTarget as Node | null)) setFocusKey(null);
  };

  const indices: number[] = [];
  if (focusIndex >= 0 && focusIndex < start) indices.push(focusIndex);
  for (let i = start; i < end; i++) indices.push(i);
  if (focusIndex >= end) indices.push(focusIndex);
  const keys = indices.map((i) => itemKey(items[i]));
  const isFull = useFullRows(keys, range.fast);
  const slotOf = useRowSlots(keys);

  return (
    <div
      ref={body}
      className={joinClasses("relative", className)}
      style={{ height: rows > 0 ? rows * stride - gapY : 0 }}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      <CoverDelay.Provider value={COVER_DELAY_MS}>
        {indices.map((i, n) => (
          <div
            key={slotOf(keys[n])}
            ref={i === start ? setProbe : undefined}
            data-grid-index={i}
            className="absolute"
            style={{
              top: Math.floor(i / columns) * stride,
              left: (i % columns) * (columnWidth + gapX),
              width: columnWidth,
            }}
          >
            {isFull(keys[n]) ? (
              renderItem(items[i], i)
            ) : (
              <div data-placeholder="" className="rounded-lg bg-raised/50" style={{ height: tileHeight }} />
            )}
          </div>
        ))}
      </CoverDelay.Provider>
    </div>
  );
}
