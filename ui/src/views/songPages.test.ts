import { describe, expect, it } from "vitest";
import { pagesForRange } from "./songPages";
import { visibleRange } from "../library/SongList";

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
  ])("count %s scrolled to %s", (count, top, listTop, height, range) => {
    expect(visibleRange(count, top, listTop, height)).toEqual(range);
  });
});
