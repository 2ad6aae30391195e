import { afterEach, describe, expect, it, vi } from "vitest";
import { readInPieces, type PiecePlan } from "./answerPieces";
import { cutAnswer, settle } from "./test/fakeBridge";
import { HeldRequest } from "./test/heldRequests";

const dataUrl = (text: string) => `data:application/json,${encodeURIComponent(text)}`;

function fixture(records: number, headRecords: number, runRecords: number) {
  const answer = { playlist: { id: 3 }, songs: Array.from({ length: records }, (_, i) => ({ id: i, title: `Song, [${i}]` })) };
  const cut = cutAnswer(JSON.stringify(answer), { path: ["songs"], headRecords, runRecords });
  if (!cut) throw new Error("the fixture should be cut");
  const plan: PiecePlan = { path: cut.path, count: cut.count, runs: cut.runs.map(dataUrl) };
  return { answer, plan, head: JSON.parse(cut.head) as unknown };
}

describe("reading a long list in runs", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("asks for two runs ahead and joins them in order, one per task, whatever order they come in", async () => {
    HeldRequest.held = [];
    vi.stubGlobal("XMLHttpRequest", HeldRequest);
    const { answer, plan, head } = fixture(11, 2, 3);
    const headBefore = structuredClone(head);
    const tasks: (() => void)[] = [];
    let result: unknown = undefined;
    void readInPieces(plan, head, { ahead: 2, later: (task) => tasks.push(task) }).then((value) => (result = value));
    const asked = () => HeldRequest.held.map((r) => plan.runs.indexOf(r.url));

    expect(asked()).toEqual([0, 1]);
    // The second run comes first: it waits for the first.
    HeldRequest.held[1].finish();
    expect(asked()).toEqual([0]);
    expect(tasks).toHaveLength(0);
    // The first comes: it is parsed in its own task, which asks for the third and leaves the
    // second, already here, to a task of its own.
    HeldRequest.held[0].finish();
    expect(asked()).toEqual([2]);
    expect(tasks).toHaveLength(1);
    tasks.shift()!();
    expect(tasks).toHaveLength(0);
    HeldRequest.held[0].finish();
    await settle();
    expect(result).toEqual(answer);
    expect(head).toEqual(headBefore);
  });

  const refusals: { name: string; plan: (p: PiecePlan) => PiecePlan }[] = [
    { name: "records that do not add up to the count", plan: (p) => ({ ...p, count: p.count + 1 }) },
    { name: "a path that leads to no list", plan: (p) => ({ ...p, path: ["playlist"] }) },
    { name: "a run that is not records", plan: (p) => ({ ...p, runs: [...p.runs.slice(0, -1), dataUrl('{"id":1}]')] }) },
    { name: "a run that cannot be read", plan: (p) => ({ ...p, runs: [p.runs[0], "zunavo://app/answer/00000000000000000000000000000000", ...p.runs.slice(2)] }) },
  ];

  it.each(refusals)("refuses $name", async ({ plan: change }) => {
    const { plan, head } = fixture(10, 3, 2);
    const errors = console.error;
    console.error = () => {};
    try {
      await expect(readInPieces(change(plan), head)).rejects.toBeInstanceOf(Error);
    } finally {
      console.error = errors;
    }
  });
});
