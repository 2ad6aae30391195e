import { describe, expect, it } from "vitest";
import { assetUrl, emit, emitTo, invoke, listen, openDialog, platform, saveDialog, windowLabel } from "./shell";
import { settle } from "./test/fakeBridge";

describe("the bridge client", () => {
  it("sends arguments as JSON text and resolves with the parsed answer", async () => {
    bridge.on("album", ({ id }) => ({ album: { id, name: "Roja" }, songs: [] }));
    await expect(invoke("album", { id: 7 })).resolves.toEqual({ album: { id: 7, name: "Roja" }, songs: [] });
    expect(bridge.calls[0].argsJson).toBe('{"id":7}');
  });

  it("rejects with the error text, also for a command the core does not know", async () => {
    bridge.on("album", () => {
      throw "Album not found";
    });
    await expect(invoke("album", { id: 1 })).rejects.toBe("Album not found");
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("reads a large answer once from where it was parked, in order with small ones", async () => {
    bridge.parkFrom = 100;
    const albums = Array.from({ length: 50 }, (_, i) => ({ id: i, name: `Album ${i} — “quoted”` }));
    bridge.on("albums", () => albums);
    bridge.on("app_info", () => ({ name: "Zunavo" }));
    bridge.on("album", () => {
      throw "x".repeat(200);
    });
    const [big, small] = await Promise.all([invoke("albums", { sort: "name" }), invoke("app_info")]);
    expect(big).toEqual(albums);
    expect(small).toEqual({ name: "Zunavo" });
    // A parked error answer is still an error, with its text.
    await expect(invoke("album", { id: 1 })).rejects.toBe("x".repeat(200));
  });

  it("rejects with a text when a parked answer cannot be read", async () => {
    bridge.parkFrom = 0;
    bridge.parkedUrl = () => "zunavo://app/answer/00000000000000000000000000000000";
    bridge.on("albums", () => []);
    const errors = console.error;
    console.error = () => {};
    try {
      await expect(invoke("albums", { sort: "name" })).rejects.toBe("The answer from Zunavo could not be read");
    } finally {
      console.error = errors;
    }
  });

  it("matches answers that come back in another order to their calls", async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    bridge.on("slow", async () => {
      await gate;
      return "slow";
    });
    bridge.on("fast", () => "fast");
    const slow = invoke("slow");
    const fast = invoke("fast");
    await expect(fast).resolves.toBe("fast");
    release();
    await expect(slow).resolves.toBe("slow");
  });

  it("hands events to their listeners until they stop listening", async () => {
    const heard: unknown[] = [];
    const unlisten = await listen("scan-progress", (e) => heard.push(e.payload));
    bridge.send("scan-progress", { phase: "reading", processed: 1, total: 2 });
    bridge.send("library-changed", null);
    unlisten();
    bridge.send("scan-progress", { phase: "finishing", processed: 2, total: 2 });
    expect(heard).toEqual([{ phase: "reading", processed: 1, total: 2 }]);
  });

  it("keeps other listeners going when one throws", async () => {
    const heard: string[] = [];
    const errors = console.error;
    console.error = () => {};
    try {
      await listen("library-changed", () => {
        throw new Error("broken view");
      });
      await listen("library-changed", () => heard.push("second"));
      bridge.send("library-changed", null);
    } finally {
      console.error = errors;
    }
    expect(heard).toEqual(["second"]);
  });

  it("sends page events to every window or to one", async () => {
    await emit("player-state-request");
    await emitTo("main", "player-command", { action: "next" });
    expect(bridge.emitted).toEqual([
      { to: null, name: "player-state-request", payload: null },
      { to: "main", name: "player-command", payload: { action: "next" } },
    ]);
  });

  it("answers dialogs with a path, a list, or null when cancelled", async () => {
    const one = openDialog({ directory: true, title: "Select your music folder" });
    await settle();
    expect(bridge.dialogs[0]).toMatchObject({ kind: "open", options: { directory: true, title: "Select your music folder" } });
    bridge.answerDialog("/music");
    await expect(one).resolves.toBe("/music");

    const cancelled = saveDialog({ defaultPath: "/tmp/cover.png" });
    await settle();
    bridge.answerDialog(null);
    await expect(cancelled).resolves.toBeNull();
  });

  it("reports the window, the platform and local-file URLs from the bridge", async () => {
    await invoke("nope").catch(() => {});
    expect(windowLabel()).toBe("main");
    expect(platform()).toBe("linux");
    expect(assetUrl("/home/me/Music/A & B/100%.flac")).toBe("zasset://localhost/home/me/Music/A%20%26%20B/100%25.flac");
  });
});
