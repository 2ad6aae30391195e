// Windowing: which rows of a long list or grid are near enough to the visible part of a
// scrolling box to exist in the page. Lists and grids place their rows absolutely in a body of
// the full height, so the scrollbar is right while only the rows in this range are rendered.
import { useLayoutEffect, useState, type RefObject } from "react";
import { watchScrollBox } from "../shell/ScrollContext";

export interface Range {
  start: number;
  end: number;
}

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
 * at the top). The range state changes only when start or end change.
 */
export function useVisibleRange({ scroller, body, count, stride, overscan, initialRows }: WindowOptions): Range {
  const [range, setRange] = useState<Range>(() => ({ start: 0, end: Math.min(count, initialRows) }));

  useLayoutEffect(() => {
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
      replace(visibleRange(count, scroller.scrollTop, listTop, scroller.clientHeight, stride, overscan));
    };
    const stop = watchScrollBox(scroller, measure);
    const content = scroller.firstElementChild;
    const observer = content && typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (content) observer?.observe(content);
    return () => {
      stop();
      observer?.disconnect();
    };
  }, [scroller, body, count, stride, overscan]);

  return range;
}
