import { describe, expect, it } from "vitest";
import { song } from "../songs/testSongs";
import {
  balanceSides, flipSide, moveWithinSide, parseMixtapeMeta, sideCapacity, splitMixtapeSides, tapeInfo, type SideEntry,
} from "./tape";

const entry = (id: number, duration: number): SideEntry => ({ song: song(id, { duration }), entryId: 100 + id });
const ids = (list: SideEntry[]) => list.map((e) => e.song.id);

describe("parseMixtapeMeta", () => {
  it.each([
    ['{"tape":75}', { tape: 60, label: "Trip", color: "#d9534f", note: "" }],
    [null, { tape: 60, label: "Trip", color: "#d9534f", note: "" }],
    ["not json", { tape: 60, label: "Trip", color: "#d9534f", note: "" }],
    ["[90]", { tape: 60, label: "Trip", color: "#d9534f", note: "" }],
    ['{"tape":"90","label":7,"color":"#12345","note":null}', { tape: 60, label: "Trip", color: "#d9534f", note: "" }],
    ['{"note":"Ooty","color":"#AbCdEf","label":"","tape":120}', { tape: 120, label: "", color: "#AbCdEf", note: "Ooty" }],
    ['{"tape":90,"label":"Mine","color":"#4fa3a5x","note":"n"}', { tape: 90, label: "Mine", color: "#d9534f", note: "n" }],
  ])("%s reads as %j", (meta, expected) => {
    expect(parseMixtapeMeta({ name: "Trip", meta })).toEqual(expected);
  });

  it("a side holds half the tape's minutes", () => {
    expect([60, 90, 120].map((tape) => sideCapacity({ tape: tape as 60 }))).toEqual([1800, 2700, 3600]);
  });
});

describe("balanceSides", () => {
  it.each([
    ["600, 600 | 1200", [[600, 600, 1200], []], [2, 1]],
    ["1000 and 1000", [[1000], [1000]], [1, 1]],
    ["everything on B", [[], [1000, 1000]], [1, 1]],
    ["a single song: the tie keeps side A empty", [[], [500]], [0, 1]],
    ["a tie takes the earlier split", [[100], [300, 100]], [1, 2]],
    ["no songs", [[], []], [0, 0]],
  ] as const)("%s", (_what, [a, b], [lengthA, lengthB]) => {
    let id = 0;
    const sides = { a: a.map((d) => entry(++id, d)), b: b.map((d) => entry(++id, d)) };
    const balanced = balanceSides(sides);
    expect([balanced.a.length, balanced.b.length]).toEqual([lengthA, lengthB]);
    // The order never changes; only where side B starts.
    expect([...ids(balanced.a), ...ids(balanced.b)]).toEqual([...ids(sides.a), ...ids(sides.b)]);
  });
});

describe("moves", () => {
  const sides = { a: [entry(1, 1), entry(2, 1), entry(3, 1)], b: [entry(4, 1), entry(5, 1)] };
  it.each([
    ["A", 0, 1, [2, 1, 3], [4, 5]],
    ["A", 2, -1, [1, 3, 2], [4, 5]],
    ["B", 1, -1, [1, 2, 3], [5, 4]],
    ["A", 0, -1, [1, 2, 3], [4, 5]],
    ["B", 1, 1, [1, 2, 3], [4, 5]],
  ] as const)("side %s, entry %i by %i", (side, index, step, a, b) => {
    const moved = moveWithinSide(sides, side, index, step);
    expect([ids(moved.a), ids(moved.b)]).toEqual([a, b]);
  });

  it.each([
    ["A", 1, [1, 3], [2, 4, 5]],
    ["B", 1, [1, 2, 3, 5], [4]],
  ] as const)("flipping side %s's entry %i", (side, index, a, b) => {
    const flipped = flipSide(sides, side, index);
    expect([ids(flipped.a), ids(flipped.b)]).toEqual([a, b]);
  });

  it("the only song of side A moved to side B leaves A blank", () => {
    const flipped = flipSide({ a: [entry(1, 1)], b: [entry(2, 1)] }, "A", 0);
    expect([ids(flipped.a), ids(flipped.b)]).toEqual([[], [1, 2]]);
  });
});

describe("the tape as the core and the player see it", () => {
  const page = {
    playlist: { id: 9, name: "Drive", kind: "mixtape" as const, rules: null, meta: null, songCount: 3 },
    songs: [song(1, { duration: 10 }), song(2, { duration: null as unknown as number }), song(3, { duration: 30 })],
    entryIds: [11, 12, 13],
    sides: ["A", "B", "X"] as ("A" | "B")[],
  };

  it("splits entries by side in the core's order; any side but B is side A", () => {
    const sides = splitMixtapeSides(page);
    expect([sides.a.map((e) => e.entryId), sides.b.map((e) => e.entryId)]).toEqual([[11, 13], [12]]);
  });

  it("tells the player side A then side B, and the name when the label is empty", () => {
    const meta = { tape: 90 as const, label: "", color: "#4fa3a5", note: "" };
    expect(tapeInfo(page.playlist, meta, splitMixtapeSides(page))).toEqual({
      playlistId: 9, label: "Drive", color: "#4fa3a5", tape: "C-90", ids: [1, 3, 2], sides: ["A", "A", "B"], durations: [10, 30, 0],
    });
  });
});
