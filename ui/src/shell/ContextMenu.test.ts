import { describe, expect, it } from "vitest";
import { placeMenu } from "./ContextMenu";

const view = { width: 1280, height: 820 };
const size = { width: 220, height: 300 };

describe("placeMenu", () => {
  it.each<[string, { x: number; y: number; flipX?: number }, { width: number; height: number }, { left: number; top: number }]>([
    ["fits where it was opened", { x: 100, y: 100 }, size, { left: 100, top: 100 }],
    ["bottom-right corner moves fully inside with 8 px to spare", { x: 1270, y: 810 }, size, { left: 1052, top: 512 }],
    ["top-left beyond the margin", { x: 2, y: 3 }, size, { left: 8, top: 8 }],
    ["a submenu near the right edge opens to the left of its item", { x: 1200, y: 100, flipX: 1000 }, size, { left: 776, top: 100 }],
    ["a submenu with room opens to the right", { x: 600, y: 100, flipX: 400 }, size, { left: 600, top: 100 }],
    ["a flipped submenu still stays inside", { x: 1200, y: 100, flipX: 150 }, size, { left: 8, top: 100 }],
    ["a menu wider than the window sits at the margin", { x: 500, y: 500 }, { width: 1400, height: 900 }, { left: 8, top: 8 }],
  ])("%s", (_name, anchor, s, place) => {
    expect(placeMenu(anchor, s, view)).toEqual(place);
  });
});
