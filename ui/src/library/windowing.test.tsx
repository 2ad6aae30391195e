import { describe, expect, it } from "vitest";
import { renderHook } from "@testing-library/react";
import { useRowSlots } from "./windowing";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** The slots given to each window of keys in turn, as the list scrolls or changes. */
function slotsThrough(windows: string[][]): Record<string, number>[] {
  const { result, rerender } = renderHook(({ keys }) => ({ keys, slotOf: useRowSlots(keys) }), {
    initialProps: { keys: windows[0] },
  });
  const out: Record<string, number>[] = [];
  for (const keys of windows) {
    rerender({ keys });
    out.push(Object.fromEntries(result.current.keys.map((k) => [k, result.current.slotOf(k)])));
  }
  return out;
}

describe("useRowSlots", () => {
  it.each([
    {
      name: "a row that scrolls in takes the slot of the one that left; the others keep theirs",
      windows: [["a", "b", "c"], ["b", "c", "d"], ["c", "d", "e"]],
      slots: [{ a: 0, b: 1, c: 2 }, { b: 1, c: 2, d: 0 }, { c: 2, d: 0, e: 1 }],
    },
    {
      name: "a window that jumps away reuses every slot",
      windows: [["a", "b"], ["x", "y"]],
      slots: [{ a: 0, b: 1 }, { x: 0, y: 1 }],
    },
    {
      name: "rows that stay keep their slots when the order changes around them",
      windows: [["a", "b", "c"], ["c", "new", "a"]],
      slots: [{ a: 0, b: 1, c: 2 }, { c: 2, new: 1, a: 0 }],
    },
    {
      name: "a longer window adds slots after the ones in use",
      windows: [["a", "b"], ["a", "b", "c", "d"], ["d"]],
      slots: [{ a: 0, b: 1 }, { a: 0, b: 1, c: 2, d: 3 }, { d: 3 }],
    },
  ])("$name", ({ windows, slots }) => {
    const got = slotsThrough(windows);
    expect(got).toEqual(slots);
    // Slots within one window are distinct: they are the rows' keys.
    for (const window of got) expect(new Set(Object.values(window)).size).toBe(Object.keys(window).length);
  });
});
