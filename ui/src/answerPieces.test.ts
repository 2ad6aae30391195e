import { describe, expect, it } from "vitest";
import { readInPieces, type PiecePlan } from "./answerPieces";
import { cutAnswer, settle } from "./test/fakeBridge";

const dataUrl = (text: string) => `data:application/json,${encodeURIComponent(text)}`;

function fixture(records: number, headRecords: number, runRecords: number) {
  const answer = { playlist: { id: 3 }, songs: Array.from({ length: records }, (_, i) => ({ id: i, title: `Song, [${i}]` })) };
  const text = JSON.stringify(answer);
  const cut = cutAnswer(text, { path: ["songs"], headRecords, runRecords });
  if (!cut) throw new Error("the fixture should be cut");
  return { answer, text, plan: cut.plan, head: JSON.parse(cut.head) as unknown };
}

describe("reading a long list in runs", () => {
  it("gives the main thread back after each run that spends the budget, and leaves the head alone", async () => {
    const { answer, text, plan, head } = fixture(12, 2, 2);
    const headBefore = structuredClone(head);
    const tasks: (() => void)[] = [];
    let clock = 0;
    let result: unknown = undefined;
    const reading = readInPieces(dataUrl(text), plan, head, {
      budgetMs: 8,
      // Every parse takes 10 ms on this clock.
      now: () => (clock += 10),
      later: (task) => tasks.push(task),
    }).then((value) => (result = value));
    await settle();
    // Five later runs: the first in the task that read the text, each other one in a task of its own.
    for (let run = 2; run <= 5; run++) {
      expect(result).toBeUndefined();
      expect(tasks).toHaveLength(1);
      tasks.shift()!();
      await settle(1);
    }
    await reading;
    expect(tasks).toHaveLength(0);
    expect(result).toEqual(answer);
    expect(head).toEqual(headBefore);
  });

  const refusals: { name: string; plan: (p: PiecePlan) => PiecePlan }[] = [
    { name: "records that do not add up to the count", plan: (p) => ({ ...p, count: p.count + 1 }) },
    { name: "a path that leads to no list", plan: (p) => ({ ...p, path: ["playlist"] }) },
    { name: "cuts that fall inside records", plan: (p) => ({ ...p, cuts: p.cuts.map((c, i) => (i === 1 ? c - 3 : c)) }) },
  ];

  it.each(refusals)("refuses $name", async ({ plan: change }) => {
    const { text, plan, head } = fixture(10, 3, 3);
    await expect(readInPieces(dataUrl(text), change(plan), head)).rejects.toBeInstanceOf(Error);
  });
});
