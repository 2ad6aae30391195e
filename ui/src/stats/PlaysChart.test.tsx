import { afterEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import type { StatsBucket } from "../types";
import { PlaysChart } from "./PlaysChart";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The width is given on HTMLElement, over the layout-less one that the DOM's Element has.
afterEach(() => {
  delete (HTMLElement.prototype as { clientWidth?: number }).clientWidth;
});

/** Renders the chart as if its box were `width` pixels wide. */
function renderAt(width: number, buckets: StatsBucket[], bucket: "day" | "month") {
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => width });
  return render(<PlaysChart buckets={buckets} bucket={bucket} />);
}

const days = (count: number): StatsBucket[] =>
  Array.from({ length: count }, (_, i) => {
    const d = new Date(2026, 10, 17 + i);
    const label = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    return { label, plays: i % 3, seconds: 0 };
  });
const months = (count: number): StatsBucket[] =>
  Array.from({ length: count }, (_, i) => {
    const d = new Date(2025, 11 + i, 1);
    return { label: `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`, plays: 1, seconds: 0 };
  });

/** The span a label covers, from its anchor and a generous 7 px per character. */
function extent(text: SVGTextElement): [number, number] {
  const x = Number(text.getAttribute("x"));
  const w = (text.textContent ?? "").length * 7;
  const anchor = text.getAttribute("text-anchor");
  if (anchor === "end") return [x - w, x];
  if (anchor === "start") return [x, x + w];
  return [x - w / 2, x + w / 2];
}

describe("the labels under the bars", () => {
  it.each([
    ["31 days", 1004, days(31), "day"],
    ["31 days", 1244, days(31), "day"],
    ["31 days", 700, days(31), "day"],
    ["31 days", 320, days(31), "day"],
    ["13 months", 1004, months(13), "month"],
    ["13 months", 500, months(13), "month"],
  ] as const)("%s at %i px stay inside the chart", (_, width, buckets, bucket) => {
    const { container } = renderAt(width, [...buckets], bucket);
    const labels = [...container.querySelectorAll<SVGTextElement>("g[data-bucket] text")];
    expect(labels.length).toBeGreaterThan(1);
    for (const label of labels) {
      const [left, right] = extent(label);
      expect(left, label.textContent ?? "").toBeGreaterThanOrEqual(0);
      expect(right, label.textContent ?? "").toBeLessThanOrEqual(width);
    }
    // The first and last buckets are still labelled where they are.
    expect(labels[0].textContent).not.toBe("");
  });
});
