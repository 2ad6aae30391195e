// The order of the two saved copies the page starts from, and the numbers of later saves.
import { describe, expect, test } from "vitest";
import { firstValid, nextSaveNo, savedRecords } from "./savedCopies";

describe("saved copies", () => {
  const copy = (name: string, stamp: Record<string, unknown> = {}) => JSON.stringify({ name, ...stamp });
  test.each<[string, string | null, string | null, string[]]>([
    ["the kept copy saved later", copy("local", { saveNo: 10 }), copy("kept", { saveNo: 20 }), ["kept", "local"]],
    ["local storage saved later", copy("local", { saveNo: 30 }), copy("kept", { saveNo: 20 }), ["local", "kept"]],
    ["the same save", copy("local", { saveNo: 20 }), copy("kept", { saveNo: 20 }), ["local", "kept"]],
    // The save numbers hold the order where the clock was set back between two saves.
    ["the clock set back", copy("local", { saveNo: 4, savedAt: 9_000 }), copy("kept", { saveNo: 5, savedAt: 1_000 }), ["kept", "local"]],
    ["an older program's copies, by their times", copy("local", { savedAt: 30 }), copy("kept", { savedAt: 20 }), ["local", "kept"]],
    ["a numbered copy beside an older program's", copy("local", { savedAt: 9_000 }), copy("kept", { saveNo: 1 }), ["kept", "local"]],
    ["no kept copy", copy("local", { saveNo: 20 }), null, ["local"]],
    ["no local copy", null, copy("kept", { saveNo: 20 }), ["kept"]],
    ["a kept copy that is not JSON", copy("local"), "{\"a\":", ["local"]],
    ["a kept copy that is a list", copy("local"), "[1,2]", ["local"]],
    ["a number that is not a number", copy("local", { saveNo: 2 }), copy("kept", { saveNo: "9999" }), ["local", "kept"]],
  ])("%s", (_what, local, kept, order) => {
    expect(savedRecords(local, kept).map((r) => r.name)).toEqual(order);
  });

  test("a save made later takes a number above every save read at start", () => {
    savedRecords(JSON.stringify({ saveNo: 700 }), JSON.stringify({ saveNo: 900 }));
    const first = nextSaveNo();
    expect(first).toBeGreaterThan(900);
    expect(nextSaveNo()).toBeGreaterThan(first);
  });

  test("each field comes from the first copy that holds it valid", () => {
    const records = savedRecords(JSON.stringify({ saveNo: 1, a: 1, b: 2 }), JSON.stringify({ saveNo: 2, a: "x" }));
    const isNumber = (v: unknown): v is number => typeof v === "number";
    expect([firstValid(records, "a", isNumber), firstValid(records, "b", isNumber), firstValid(records, "c", isNumber)]).toEqual([1, 2, undefined]);
  });
});
