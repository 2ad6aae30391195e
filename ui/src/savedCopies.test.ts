// Which of the two saved copies the page starts from.
import { describe, expect, test } from "vitest";
import { newerCopy, nextStamp } from "./savedCopies";

describe("saved copies", () => {
  const at = (savedAt?: number) => JSON.stringify(savedAt === undefined ? { a: 1 } : { a: 1, savedAt });
  test.each<[string, string | null, string | null, "local" | "kept"]>([
    ["the kept copy saved later", at(10), at(20), "kept"],
    ["local storage saved later", at(30), at(20), "local"],
    ["the same save", at(20), at(20), "local"],
    ["no kept copy", at(20), null, "local"],
    ["no local copy", null, at(20), "kept"],
    ["a local copy without a time (an older program's)", at(), at(5), "kept"],
    ["a kept copy that is not JSON", at(), "{\"a\":", "local"],
    ["a kept copy that is a list", at(), "[1,2]", "local"],
    ["a time that is not a number", at(), JSON.stringify({ savedAt: "9999" }), "local"],
  ])("%s", (_what, local, kept, chosen) => {
    expect(newerCopy(local, kept)).toBe(chosen === "local" ? local : kept);
  });

  test("stamps only grow, even when the clock does not", () => {
    const first = nextStamp(5000);
    expect(nextStamp(5000)).toBeGreaterThan(first);
    expect(nextStamp(1000)).toBeGreaterThan(first + 1);
  });
});
