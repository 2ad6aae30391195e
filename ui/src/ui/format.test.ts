import { describe, expect, it, vi } from "vitest";
import {
  assetUrl, formatMinutes, formatTime, hashString, joinClasses, labelColors, pluralize, seedColor, shuffled,
  splitSides,
} from "./format";

describe("formatTime", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [61, "1:01"],
    [600, "10:00"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000 + 61, "10:01:01"],
    [-5, "0:00"],
    [undefined, "0:00"],
    [null, "0:00"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
  ])("%s seconds read %s", (input, text) => {
    expect(formatTime(input as number)).toBe(text);
  });
});

describe("formatMinutes", () => {
  it.each([
    [0, "0 min"],
    [29, "0 min"],
    [30, "1 min"],
    [3540, "59 min"],
    [3569, "59 min"],
    [3570, "1 hr 0 min"],
    [5400, "1 hr 30 min"],
    [7290, "2 hr 2 min"],
  ])("%s seconds read %s", (input, text) => {
    expect(formatMinutes(input)).toBe(text);
  });
});

describe("pluralize", () => {
  it.each([
    [1, "song", "1 song"],
    [0, "song", "0 songs"],
    [2, "music director", "2 music directors"],
    [1234, "album", "1,234 albums"],
    [1234567, "song", "1,234,567 songs"],
  ])("(%s, %s) reads %s", (n, noun, text) => {
    expect(pluralize(n, noun)).toBe(text);
  });
});

describe("hashString and seedColor", () => {
  it.each([
    ["", 0],
    ["a", 97],
    ["abc", 96354],
    // Wraps around like a signed 32-bit integer, and the result is never negative.
    ["polygenelubricants", 2147483648],
    ["zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", Math.abs(wrap("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"))],
  ])("hash of %j is %d", (text, hash) => {
    expect(hashString(text)).toBe(hash);
  });

  it.each([
    [-3, "#7a9e4f"],
    [3, "#7a9e4f"],
    [8, "#d9534f"],
    [0, "#d9534f"],
    [15, "#b08850"],
  ])("seed %d gives %s", (seed, color) => {
    expect(seedColor(seed)).toBe(color);
  });

  it("keeps the label colours in their order", () => {
    expect(labelColors).toEqual([
      "#d9534f", "#eaa53c", "#4fa3a5", "#7a9e4f", "#c06c84", "#6c7fc0", "#e07a3f", "#b08850",
    ]);
  });
});

// A reference of the hash with BigInt arithmetic, independent of the implementation's tricks.
function wrap(text: string): number {
  let h = 0n;
  for (const c of text) h = BigInt.asIntN(32, h * 31n + BigInt(c.charCodeAt(0)));
  return Number(h);
}

describe("splitSides", () => {
  const songs = (...durations: number[]) => durations.map((duration, id) => ({ id, duration }));
  const ids = (side: { id: number }[]) => side.map((s) => s.id);

  it.each([
    ["no songs", [], [], []],
    ["one song", [200], [0], []],
    ["two songs of any length", [1000, 10], [0], [1]],
    ["the half is reached after two", [300, 200, 100, 400], [0, 1], [2, 3]],
    ["a long last song moves to side B", [100, 100, 100, 100, 600], [0, 1, 2, 3], [4]],
  ])("%s", (_name, durations, a, b) => {
    const [sideA, sideB] = splitSides(songs(...durations));
    expect([ids(sideA), ids(sideB)]).toEqual([a, b]);
  });

  it("counts an absent duration as nothing and never reorders", () => {
    const list = [
      { id: 1, duration: null },
      { id: 2, duration: 100 },
      { id: 3, duration: 100 },
    ];
    const [a, b] = splitSides(list);
    expect([...a, ...b]).toEqual(list);
    expect(b.length).toBeGreaterThan(0);
  });
});

describe("shuffled", () => {
  it("returns a permutation and leaves the list alone", () => {
    const list = [1, 2, 3, 4, 5, 6, 7, 8];
    const copy = shuffled(list);
    expect(list).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    expect([...copy].sort((x, y) => x - y)).toEqual(list);
  });

  it("swaps each position with one drawn from those not yet fixed", () => {
    // With random() always 0 every element is swapped with the first: [2, 3, 4, 1].
    vi.spyOn(Math, "random").mockReturnValue(0);
    expect(shuffled([1, 2, 3, 4])).toEqual([2, 3, 4, 1]);
    // With random() just below 1 nothing moves.
    vi.spyOn(Math, "random").mockReturnValue(0.999999);
    expect(shuffled([1, 2, 3, 4])).toEqual([1, 2, 3, 4]);
  });
});

describe("joinClasses and assetUrl", () => {
  it("keeps only real class names", () => {
    expect(joinClasses("a", "", false, null, undefined, "b")).toBe("a b");
  });

  it.each([
    ["", undefined],
    [null, undefined],
    [undefined, undefined],
    ["/music/a b/Ünï #1?.mp3", "zasset://localhost/music/a%20b/%C3%9Cn%C3%AF%20%231%3F.mp3"],
  ])("the URL of %j is %j", (path, url) => {
    expect(assetUrl(path)).toBe(url);
  });
});
