import { describe, expect, test } from "vitest";
import {
  bassText,
  curveFrequencies,
  curvePath,
  curveX,
  curveY,
  eqKeyValue,
  eqValueAt,
  formatBandFrequency,
  formatDb,
  formatGain,
  headerMeta,
  loudnessText,
} from "./format";

describe("number texts", () => {
  test.each([
    [3, "+3"],
    [-1.5, "-1.5"],
    [0, "0"],
    [-0, "0"],
    [0.5, "+0.5"],
    [-12, "-12"],
  ])("formatGain(%d) is %s", (v, text) => expect(formatGain(v)).toBe(text));

  test.each([
    [1.5, "+1.5 dB"],
    [0, "0.0 dB"],
    [-3, "-3.0 dB"],
    [6, "+6.0 dB"],
  ])("formatDb(%d) is %s", (v, text) => expect(formatDb(v)).toBe(text));

  test("band frequencies read 32 ... 500, then 1k ... 16k", () => {
    expect([32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000].map(formatBandFrequency)).toEqual([
      "32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k",
    ]);
  });

  test("the bass booster's text rounds the percent but not the decibels", () => {
    expect(bassText(50)).toEqual(["50%", " · +6.0 dB below 80 Hz"]);
    expect(bassText(37.6)).toEqual(["38%", " · +4.5 dB below 80 Hz"]);
  });

  test.each([
    [null, ""],
    [{ measured: 0, total: 0 }, ""],
    [{ measured: 1234, total: 1234 }, "All 1,234 songs measured."],
    [
      { measured: 3, total: 12000 },
      "Measuring loudness in the background: 3 of 12,000 songs done. Measured songs are levelled straight away.",
    ],
  ])("loudness status %j reads %j", (status, text) => expect(loudnessText(status)).toBe(text));

  test("the header names the preset in use, built-in before custom, or says Custom", () => {
    const mine = [{ id: "custom-1", name: "Late Night", bands: Array(10).fill(0), bass: 0, custom: true }];
    expect(headerMeta(false, "rock", mine)).toBe("Equalizer off");
    expect(headerMeta(true, "rock", mine)).toBe("Equalizer on · Rock");
    expect(headerMeta(true, "custom-1", mine)).toBe("Equalizer on · Late Night");
    expect(headerMeta(true, null, mine)).toBe("Equalizer on · Custom");
    expect(headerMeta(true, "custom-gone", mine)).toBe("Equalizer on · Custom");
  });
});

describe("equaliser slider", () => {
  const box = { top: 100, height: 160 };
  test.each([
    ["the very top", 100, 12],
    ["the very bottom", 260, -12],
    ["the middle", 180, 0],
    ["above the slider", 20, 12],
    ["below the slider", 900, -12],
    // A quarter of the way up is -6 dB; -5.75 dB (halfway to the next step) is 1/96 of the height above.
    ["a quarter up", 220, -6],
    ["just above halfway between -6 and -5.5", 220 - 160 / 96 - 0.01, -5.5],
    ["just below halfway", 220 - 160 / 96 + 0.01, -6],
    ["just above halfway between 5.5 and 6", 140 + 160 / 96 - 0.01, 6],
  ])("a pointer at %s gives %d dB", (_where, y, db) => expect(eqValueAt(y, box)).toBe(db));

  test.each([
    ["ArrowUp", false, 0, 0.5],
    ["ArrowUp", false, 12, 12],
    ["ArrowUp", true, 10, 12],
    ["ArrowUp", true, 3, 6],
    ["ArrowDown", false, 0, -0.5],
    ["ArrowDown", true, -10, -12],
    ["ArrowDown", false, -12, -12],
  ])("%s (Shift %s) at %d gives %d", (key, shift, from, to) => expect(eqKeyValue(key, shift, from)).toBe(to));

  test.each([["ArrowLeft"], ["ArrowRight"], ["PageUp"], [" "], ["e"]])("%j is left to others", (key) =>
    expect(eqKeyValue(key, false, 0)).toBeNull(),
  );
});

describe("response curve geometry", () => {
  test("160 frequencies from 20 Hz to 20 kHz on a log scale, spanning the 600-wide box", () => {
    expect(curveFrequencies).toHaveLength(160);
    expect(curveFrequencies[0]).toBe(20);
    expect(curveFrequencies[159]).toBeCloseTo(20000, 6);
    expect(curveFrequencies[53] / curveFrequencies[52]).toBeCloseTo(curveFrequencies[1] / curveFrequencies[0], 9);
    expect(curveX(20)).toBe(0);
    expect(curveX(20000)).toBeCloseTo(600, 9);
    expect(curveX(Math.sqrt(20 * 20000))).toBeCloseTo(300, 9);
  });

  test("0 dB sits at 70, ±18 dB at 6 and 134, beyond that it is clamped", () => {
    expect([curveY(0), curveY(18), curveY(-18), curveY(30), curveY(-30), curveY(9)]).toEqual([70, 6, 134, 6, 134, 38]);
  });

  test("the path writes its points with one decimal", () => {
    expect(curvePath([20, 632.4555320336759, 20000], [0, 4.5, -18])).toBe("M0.0 70.0 L300.0 54.0 L600.0 134.0");
  });
});
