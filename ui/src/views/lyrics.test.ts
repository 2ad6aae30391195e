import { describe, expect, it } from "vitest";
import { defaultNowPlayingPanel, findLyricLine, parseLrc, queuePanelMeta } from "./lyrics";

const times = (text: string) => parseLrc(text).lines.map((l) => [l.time, l.text]);

describe("parseLrc", () => {
  it.each([
    ["[00:12.34]Hello", [[12.34, "Hello"]]],
    ["[01:02:50]x", [[62.5, "x"]]],
    ["[00:10.00][00:20.00]Chorus", [[10, "Chorus"], [20, "Chorus"]]],
    ["[0:01.5]a\n[0:01.50]b\n[0:01.500]c", [[1.5, "a"], [1.5, "b"], [1.5, "c"]]],
    ["[offset:500]\n[00:00.20]early\n[00:03]later", [[0, "early"], [2.5, "later"]]],
    ["[offset:-250]\n[00:01]x", [[1.25, "x"]]],
    ["[offset:abc]\n[00:01]x", [[1, "x"]]],
    ["[ti:Song]\n [AR:Someone] \n[00:02]sung", [[2, "sung"]]],
    ["[00:30]b\n[00:10]a\n[00:10]a2", [[10, "a"], [10, "a2"], [30, "b"]]],
    ["untimed\n[00:05]timed", [[5, "timed"]]],
    ["[00:05]  \r\n", [[5, ""]]],
    ["words [00:07] in [00:09]between", [[7, "words  in between"], [9, "words  in between"]]],
  ])("%j", (text, expected) => {
    expect(parseLrc(text).synced).toBe(true);
    expect(times(text)).toEqual(expected);
  });

  it("reads text without time tags as plain lines, trimmed at both ends, gaps kept inside", () => {
    expect(parseLrc("\n\n  first \n\nsecond\n\n\n")).toEqual({
      synced: false,
      lines: [
        { time: null, text: "first" },
        { time: null, text: "" },
        { time: null, text: "second" },
      ],
    });
    expect(parseLrc("[ti:Only tags]\n")).toEqual({ synced: false, lines: [] });
  });
});

describe("findLyricLine", () => {
  const lines = parseLrc("[00:10]a\n[00:20]b\n[00:20]c\n[00:30]d").lines;
  it.each([
    [0, -1],
    [9.99, -1],
    [10, 0],
    [19, 0],
    [20, 2],
    [29.9, 2],
    [1000, 3],
  ])("at %s s the line is %s", (t, index) => {
    expect(findLyricLine(lines, t)).toBe(index);
  });
  it("finds nothing in plain lines or an empty list", () => {
    expect(findLyricLine(parseLrc("a\nb").lines, 100)).toBe(-1);
    expect(findLyricLine([], 5)).toBe(-1);
  });
});

describe("now playing texts", () => {
  it.each([
    [2, 10, 26 * 60, "Song 3 of 10 · 7 songs left (26 min)"],
    [8, 10, 60, "Song 9 of 10 · 1 song left"],
    [9, 10, 0, "Song 10 of 10"],
    [0, 0, 0, "Nothing queued"],
  ])("index %s of %s with %s s left reads %s", (index, length, seconds, text) => {
    expect(queuePanelMeta(index, length, seconds)).toBe(text);
  });

  it.each([
    [null, "queue"],
    ["on", "lyrics"],
    ["off", "queue"],
  ])("the older lyrics switch %s opens with %s", (stored, panel) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem("zuna.showLyrics", stored);
    expect(defaultNowPlayingPanel()).toBe(panel);
    localStorage.clear();
  });
});
