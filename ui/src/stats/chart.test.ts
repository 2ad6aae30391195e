import { describe, expect, it } from "vitest";
import {
  barPath, chartLayout, compactNumber, formatBucketLabel, heatColor, heatLevel, hourLabel, mixOklab, niceTicks,
  parseBucketLabel, periodOf,
} from "./chart";
import { bucketTipLabel } from "./PlaysChart";
import { barWidth } from "./TopLists";
import { nothingPlayedTitle } from "./StatsView";

describe("labels", () => {
  it.each([[0, "12am"], [6, "6am"], [11, "11am"], [12, "12pm"], [18, "6pm"], [23, "11pm"], [24, "12am"]])(
    "hour %i is %s",
    (h, text) => expect(hourLabel(h)).toBe(text),
  );

  it("bucket labels are local midnights of a day or a month's first day", () => {
    expect(parseBucketLabel("2025-03").getTime()).toBe(new Date(2025, 2, 1).getTime());
    expect(parseBucketLabel("2024-12-31").getTime()).toBe(new Date(2024, 11, 31).getTime());
  });

  it.each([
    ["2025-03", false, "Mar 2025"],
    ["2025-03", true, "March 2025"],
    ["2025-03-03", false, "Mar 3"],
    ["2025-03-03", true, "Mon, Mar 3"],
  ])("%s (long %s) reads %s in an English locale", (label, long, text) => {
    expect(formatBucketLabel(label, long)).toBe(text);
  });

  it.each([
    [{ label: "2025-03-03", plays: 1, seconds: 0 }, "Mon, Mar 3 · nothing played"],
    [{ label: "2025-03-03", plays: 1, seconds: null }, "Mon, Mar 3 · nothing played"],
    [{ label: "2025-03", plays: 1234, seconds: 5400 }, "March 2025 · 1 hr 30 min"],
  ])("the tooltip of %j says %s", (bucket, text) => {
    expect(bucketTipLabel(bucket)).toBe(text);
  });

  it.each([
    ["month", "Nothing played in the last 30 days"],
    ["year", "Nothing played in the last 12 months"],
    ["all", "Nothing played in the library yet"],
  ] as const)("the empty %s period says %s", (period, text) => {
    expect(nothingPlayedTitle(period)).toBe(text);
  });

  it.each([["year", "year"], ["all", "all"], ["week", "month"], ["", "month"]])("stored period %j is %s", (stored, period) => {
    expect(periodOf(stored)).toBe(period);
  });

  it("axis numbers are compact with one fraction digit at most", () => {
    expect([0, 950, 1234, 15_000].map(compactNumber)).toEqual(["0", "950", "1.2K", "15K"]);
  });
});

describe("chart geometry", () => {
  it.each([
    [7, [0, 2, 4, 6, 8]],
    [100, [0, 50, 100]],
    [3, [0, 1, 2, 3]],
    [1, [0, 1]],
    [2, [0, 1, 2]],
    [0, [0]],
    [-2, [0]],
    [1234, [0, 500, 1000, 1500]],
  ])("ticks up to %i", (max, ticks) => expect(niceTicks(max)).toEqual(ticks));

  it.each([
    [30, 600, 18.8, 16.8, 3],
    [12, 600, 47, 24, 2],
    [365, 400, (400 - 36) / 365, 1, 56],
    [0, 600, 0, 1, 56],
  ])("%i buckets in %i px: slot %f, bar %f, a label every %i", (count, width, slot, bar, every) => {
    const layout = chartLayout(count, width);
    expect(layout.slot).toBeCloseTo(slot, 9);
    expect(layout.bar).toBeCloseTo(bar, 9);
    expect(layout.labelEvery).toBe(every);
  });

  it.each([
    [[10, 20, 16, 100], "M10,120 V24 Q10,20 14,20 H22 Q26,20 26,24 V120 Z"],
    // Narrow and short bars round less.
    [[0, 0, 4, 100], "M0,100 V2 Q0,0 2,0 H2 Q4,0 4,2 V100 Z"],
    [[0, 9, 10, 1], "M0,10 V10 Q0,9 1,9 H9 Q10,9 10,10 V10 Z"],
  ])("bar %j", ([x, y, w, h], path) => expect(barPath(x, y, w, h)).toBe(path));

  it.each([[5, 10, 41], [10, 10, 82], [0, 10, 1.64], [3, 0, 246]])("a bar of %i of %i plays is %f %% wide", (plays, most, width) => {
    expect(barWidth(plays, most)).toBeCloseTo(width, 9);
  });
});

describe("heat map", () => {
  it.each([
    [10, 10, 4],
    [2, 10, 0], // exactly a fifth: floor(1 − 1e-9)
    [2.0001, 10, 1],
    [9.99, 10, 4],
    [5, 10, 2],
    [0, 10, -1],
    [3, 0, -1],
  ])("count %f of largest %f is step %i", (v, max, level) => expect(heatLevel(v, max)).toBe(level));

  it("colours run from near the panel to full amber, each step lighter than the one before", () => {
    expect(heatColor(4)).toBe("#eaa53c");
    expect(mixOklab("#eaa53c", "#1c1713", 0)).toBe("#1c1713");
    const lightness = (hex: string) => [1, 3, 5].reduce((sum, i) => sum + parseInt(hex.slice(i, i + 2), 16), 0);
    const steps = [0, 1, 2, 3, 4].map(heatColor);
    for (let k = 1; k < 5; k++) expect(lightness(steps[k])).toBeGreaterThan(lightness(steps[k - 1]));
    expect(lightness(steps[0])).toBeGreaterThan(lightness("#1c1713"));
  });

  it.each(["#000000", "#ffffff", "#d9534f", "#4fa3a5", "#808080"])("%s survives the trip through Oklab", (hex) => {
    expect(mixOklab(hex, "#123456", 1)).toBe(hex);
  });

  it("an Oklab mix of black and white at a half is the perceptual middle grey", () => {
    // Oklab L 0.5 is sRGB 99 (0x63) in each channel.
    expect(mixOklab("#ffffff", "#000000", 0.5)).toBe("#636363");
  });
});
