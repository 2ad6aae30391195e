import { describe, expect, it } from "vitest";
import { pagesForRange } from "./songPages";
import { visibleRange } from "../library/windowing";
import { OVERSCAN, ROW_HEIGHT } from "../library/SongList";

describe("pagesForRange", () => {
  it.each([
    [0, 60, [0]],
    [0, 200, [0]],
    [190, 230, [0, 1]],
    [200, 201, [1]],
    [399, 601, [1, 2, 3]],
    [0, 0, [0]],
  ])("rows %s..%s touch pages %j", (start, end, pages) => {
    expect(pagesForRange(start, end)).toEqual(pages);
  });
});

describe("visibleRange", () => {
  it.each([
    // count, scrollTop, listTop, height -> range
    [20000, 0, 300, 600, { start: 0, end: 17 }],
    [20000, 44 * 1000, 0, 616, { start: 990, end: 1024 }],
    [20000, 44 * 20000, 0, 616, { start: 19990, end: 20000 }],
    [0, 0, 0, 600, { start: 0, end: 0 }],
  ])("song rows: count %s scrolled to %s", (count, top, listTop, height, range) => {
    expect(visibleRange(count, top, listTop, height, ROW_HEIGHT, OVERSCAN)).toEqual(range);
  });

  it.each([
    // Grid rows 240 px apart, two rows of margin: a body far below the view renders nothing,
    // one scrolled far past renders nothing, and a partly seen row counts as seen.
    [50, 0, 5000, 800, { start: 0, end: 0 }],
    [50, 100000, 0, 800, { start: 50, end: 50 }],
    [50, 1000, 200, 800, { start: 1, end: 9 }],
    [3, 0, 0, 800, { start: 0, end: 3 }],
  ])("grid rows: count %s scrolled to %s", (count, top, listTop, height, range) => {
    expect(visibleRange(count, top, listTop, height, 240, 2)).toEqual(range);
  });
});
