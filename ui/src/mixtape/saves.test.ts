import { describe, expect, it } from "vitest";
import { queueSave, savesSettled } from "./saves";

/** A save that resolves when the test lets it. */
function gate() {
  let open!: () => void;
  const opened = new Promise<void>((r) => (open = r));
  return { open, opened };
}

describe("mixtape saves", () => {
  it("go one at a time per playlist; a waiting save is replaced by a newer one of its kind", async () => {
    const log: string[] = [];
    const first = gate();
    queueSave(1, "arrange", async () => {
      log.push("arrange 1 start");
      await first.opened;
      log.push("arrange 1 end");
    });
    for (const n of [2, 3]) queueSave(1, "arrange", async () => void log.push(`arrange ${n}`));
    queueSave(1, "meta", async () => void log.push("meta"));
    // Another playlist does not wait for this one.
    queueSave(2, "arrange", async () => void log.push("other"));
    await savesSettled(2);
    expect(log).toEqual(["arrange 1 start", "other"]);
    first.open();
    await savesSettled(1);
    expect(log).toEqual(["arrange 1 start", "other", "arrange 1 end", "arrange 3", "meta"]);
  });

  it("a replaced save moves behind the others, so the newest lands last", async () => {
    const log: string[] = [];
    const first = gate();
    queueSave(3, "meta", async () => {
      await first.opened;
      log.push("meta 1");
    });
    queueSave(3, "arrange", async () => void log.push("arrange 1"));
    queueSave(3, "meta", async () => void log.push("meta 2"));
    first.open();
    await savesSettled(3);
    expect(log).toEqual(["meta 1", "arrange 1", "meta 2"]);
  });

  it("a failed save does not stop the next", async () => {
    const log: string[] = [];
    queueSave(4, "arrange", async () => {
      throw new Error("database is locked");
    });
    queueSave(4, "meta", async () => void log.push("meta"));
    await savesSettled(4);
    expect(log).toEqual(["meta"]);
  });
});
