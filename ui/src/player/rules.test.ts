import { describe, expect, test } from "vitest";
import { fadeLength, levellingGain, needsPlaybackFile, nextIndexOf, readSavedPlayerState } from "./rules";

describe("levellingGain", () => {
  const cases: [string, Parameters<typeof levellingGain>[0], Parameters<typeof levellingGain>[1], number][] = [
    ["off", { loudness: -30, albumLoudness: null, peak: null }, "off", 1],
    ["loud song attenuated in full", { loudness: -8, albumLoudness: null, peak: 1 }, "track", 0.398],
    ["quiet song capped at +12 dB", { loudness: -30, albumLoudness: null, peak: null }, "track", 3.981],
    ["boost capped by peak 0.7", { loudness: -24, albumLoudness: null, peak: 0.7 }, "track", 1.4],
    ["boost capped at unity by peak 1.0", { loudness: -24, albumLoudness: null, peak: 1.0 }, "track", 1],
    ["album mode uses album loudness", { loudness: -8, albumLoudness: -16, peak: 0.5 }, "album", 1],
    ["album mode without album loudness", { loudness: -8, albumLoudness: null, peak: null }, "album", 0.398],
    ["no loudness", { loudness: null, albumLoudness: null, peak: 0.5 }, "track", 1],
  ];
  test.each(cases)("%s", (_name, song, mode, gain) => {
    expect(levellingGain(song, mode)).toBeCloseTo(gain, 3);
  });
});

test.each([
  ["/m/a.M4A", true],
  ["/m/a.aifc", true],
  ["/m/a.AIFF", true],
  ["/m/a.caf", true],
  ["/m/a.mp4", true],
  ["/m/a.ogg", true],
  ["/m/a.flac", false],
  ["/m/a.MP3", true],
  ["/m/a.wav", false],
  ["/m/aiff", false],
])("needsPlaybackFile(%s) is %s", (path, wanted) => {
  expect(needsPlaybackFile(path)).toBe(wanted);
});

describe("fadeLength", () => {
  const on = { crossfade: 6, crossfadeAlbums: false, graphAttached: true };
  test.each([
    ["shortest third of the current song", on, { albumId: 1, duration: 12 }, { albumId: 2, duration: 30 }, 12, 4],
    ["next song of unknown length", on, { albumId: 1, duration: 12 }, { albumId: 2, duration: 0 }, 12, 4],
    ["next song's third", on, { albumId: 1, duration: 300 }, { albumId: 2, duration: 9 }, 300, 3],
    ["same album without same-album fades", on, { albumId: 5, duration: 300 }, { albumId: 5, duration: 300 }, 300, 0],
    ["same album with same-album fades", { ...on, crossfadeAlbums: true }, { albumId: 5, duration: 300 }, { albumId: 5, duration: 300 }, 300, 6],
    ["no album ids", on, { albumId: null, duration: 300 }, { albumId: null, duration: 300 }, 300, 6],
    ["no graph", { ...on, graphAttached: false }, { albumId: 1, duration: 300 }, { albumId: 2, duration: 300 }, 300, 0],
    ["crossfade off", { ...on, crossfade: 0 }, { albumId: 1, duration: 300 }, { albumId: 2, duration: 300 }, 300, 0],
  ])("%s", (_name, input, current, next, length, f) => {
    expect(fadeLength(input, current, next, length)).toBeCloseTo(f, 9);
  });
});

test.each([
  [5, 2, "off", 3],
  [5, 4, "off", null],
  [5, 4, "all", 0],
  [1, 0, "all", null],
  [5, 2, "one", null],
] as const)("nextIndexOf(length %i, index %i, repeat %s) = %s", (length, index, repeat, wanted) => {
  expect(nextIndexOf(length, index, repeat)).toBe(wanted);
});

describe("readSavedPlayerState", () => {
  test("unreadable text and non-objects give the defaults", () => {
    for (const text of [null, "", "{", "[1,2]", "42", "null"]) {
      expect(readSavedPlayerState(text)).toEqual({
        volume: 0.8, muted: false, shuffle: false, repeat: "off", crossfade: 0, crossfadeAlbums: false,
        levelling: "off", queue: null, original: null, index: 0, position: 0,
      });
    }
  });

  test("each bad key falls back alone", () => {
    const text = JSON.stringify({
      volume: 7, muted: "yes", shuffle: true, repeat: "sometimes", crossfade: 30, crossfadeAlbums: 1,
      levelling: "album", queue: [3, "x", 4.5, 5], original: "nope", index: -2, position: "12",
    });
    expect(readSavedPlayerState(text)).toEqual({
      volume: 1, muted: false, shuffle: true, repeat: "off", crossfade: 12, crossfadeAlbums: false,
      levelling: "album", queue: [3, 5], original: null, index: 0, position: 0,
    });
  });

  test("non-finite numbers never reach the decks", () => {
    // JSON cannot carry NaN, but a hand-edited value of 1e999 parses to Infinity.
    const s = readSavedPlayerState('{"volume":1e999,"crossfade":-1e999,"index":1e999,"position":1e999}');
    expect(s).toMatchObject({ volume: 0.8, crossfade: 0, index: 0, position: 0 });
  });
});
