import { describe, expect, test } from "vitest";
import { backdropRect, backdropSize } from "./Backdrop";

describe("the backdrop's picture", () => {
  // The picture covers the page's box enlarged to 125 % about its centre, cropped about its own centre.
  test.each([
    ["a square picture behind a wide page", [600, 600], [800, 400], { sx: 0, sy: 150, sw: 600, sh: 300, dx: -100, dy: -50, dw: 1000, dh: 500 }],
    ["a tall picture behind a square page", [300, 900], [100, 100], { sx: 0, sy: 300, sw: 300, sh: 300, dx: -12.5, dy: -12.5, dw: 125, dh: 125 }],
    ["a wide picture behind a tall page", [1000, 500], [50, 100], { sx: 375, sy: 0, sw: 250, sh: 500, dx: -6.25, dy: -12.5, dw: 62.5, dh: 125 }],
  ])("%s", (_, [iw, ih], [w, h], rect) => {
    const r = backdropRect(iw, ih, w, h);
    for (const [key, value] of Object.entries(rect)) expect(r[key as keyof typeof r], key).toBeCloseTo(value, 6);
  });

  test("is drawn at an eighth of the page's size, never empty", () => {
    expect(backdropSize(1040, 676)).toEqual([130, 85]);
    expect(backdropSize(0, 3)).toEqual([1, 1]);
  });
});
