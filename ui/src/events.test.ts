import { beforeEach, describe, expect, it, vi } from "vitest";
import { registerBackendEvents, scanFinishedText } from "./events";
import { useUiStore } from "./stores/uiStore";
import { settle } from "./test/fakeBridge";

const initial = useUiStore.getState();
const ui = () => useUiStore.getState();

beforeEach(() => {
  useUiStore.setState(initial, true);
  bridge.on("playlists", () => []);
});

async function registered(now?: () => number) {
  const stop = registerBackendEvents(now);
  await settle();
  return stop;
}

describe("scan events", () => {
  it("a scan reading every 100 ms for 10 s reloads the library three times", async () => {
    let clock = 1_000_000;
    const stop = await registered(() => clock);
    for (let i = 0; i < 100; i++) {
      bridge.send("scan-progress", { phase: "reading", processed: i, total: 100 });
      clock += 100;
    }
    expect(ui().libraryVersion).toBe(3);
    expect(ui().scan).toEqual({ phase: "reading", processed: 99, total: 100 });
    stop();
  });

  it("other phases set the status without reloading", async () => {
    const stop = await registered();
    bridge.send("scan-progress", { phase: "discovering", processed: 0, total: 0 });
    bridge.send("scan-progress", { phase: "finishing", processed: 5, total: 5 });
    expect(ui().libraryVersion).toBe(0);
    expect(ui().scan).toEqual({ phase: "finishing", processed: 5, total: 5 });
    stop();
  });

  it.each([
    [{ added: 0, updated: 4, missing: 0, removed: 2, total: 950 }, null],
    [{ added: 1, updated: 0, missing: 0, removed: 0, total: 1 }, "Library updated: 1 new song · 1 song in total"],
    [{ added: 12, updated: 0, missing: 1, removed: 0, total: 950 }, "Library updated: 12 new songs, 1 file missing · 950 songs in total"],
    [{ added: 0, updated: 0, missing: 3, removed: 0, total: 12000 }, "Library updated: 3 files missing · 12,000 songs in total"],
  ])("scan result %j reads %j", async (result, text) => {
    expect(scanFinishedText(result)).toBe(text);
    const stop = await registered();
    useUiStore.setState({ scan: { phase: "reading", processed: 1, total: 2 } });
    bridge.send("scan-finished", result);
    expect(ui().scan).toBeNull();
    expect(ui().toasts.map((t) => [t.text, t.kind])).toEqual(text ? [[text, "info"]] : []);
    stop();
  });

  it("a scan error clears the status and shows its text", async () => {
    const stop = await registered();
    useUiStore.setState({ scan: { phase: "discovering", processed: 0, total: 0 } });
    bridge.send("scan-error", "Music folder not found: /m");
    expect(ui().scan).toBeNull();
    expect(ui().toasts).toMatchObject([{ text: "Music folder not found: /m", kind: "error" }]);
    stop();
  });

  it("library-changed reloads the library", async () => {
    const stop = await registered();
    bridge.send("library-changed", null);
    bridge.send("library-changed", null);
    expect(ui().libraryVersion).toBe(2);
    stop();
  });
});

describe("export events", () => {
  it("progress keeps the job's name, or an empty one when no job was set", async () => {
    const stop = await registered();
    bridge.send("export-progress", { done: 1, total: 3, current: "a.mp3" });
    expect(ui().exportJob).toEqual({ done: 1, total: 3, current: "a.mp3", name: "" });
    useUiStore.setState({ exportJob: { done: 0, total: 3, current: "", name: "Road Trip" } });
    bridge.send("export-progress", { done: 2, total: 3, current: "b.mp3" });
    expect(ui().exportJob).toEqual({ done: 2, total: 3, current: "b.mp3", name: "Road Trip" });
    stop();
  });

  it("the end asks for the summary dialog; an error shows its text", async () => {
    const stop = await registered();
    const summary = { copied: 2, skipped: 1, failed: [], cancelled: false, folder: "/media/usb/Mix", volume: "USB" };
    useUiStore.setState({ exportJob: { done: 3, total: 3, current: "", name: "Mix" } });
    const openDialog = vi.fn();
    useUiStore.setState({ openDialog });
    bridge.send("export-finished", summary);
    expect(ui().exportJob).toBeNull();
    expect(openDialog.mock.calls).toEqual([[{ kind: "exportDone", summary }]]);

    useUiStore.setState({ exportJob: { done: 0, total: 3, current: "", name: "Mix" } });
    bridge.send("export-error", "Not enough space on USB: needs 3 MB, 1 MB free");
    expect(ui().exportJob).toBeNull();
    expect(ui().toasts).toMatchObject([{ text: "Not enough space on USB: needs 3 MB, 1 MB free", kind: "error" }]);
    stop();
  });
});

it("removing the listeners stops every one of them", async () => {
  const stop = await registered();
  stop();
  await settle();
  bridge.send("library-changed", null);
  bridge.send("scan-error", "late");
  bridge.send("export-progress", { done: 1, total: 2, current: "x" });
  expect(ui().libraryVersion).toBe(0);
  expect(ui().toasts).toEqual([]);
  expect(ui().exportJob).toBeNull();
});

it("listeners removed before their registration completed are removed once it does", async () => {
  const stop = registerBackendEvents();
  stop();
  await settle();
  bridge.send("library-changed", null);
  expect(ui().libraryVersion).toBe(0);
});
