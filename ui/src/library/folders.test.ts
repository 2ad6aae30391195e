import { beforeEach, describe, expect, it } from "vitest";
import { addFolders, folderAddNotice, startLibraryFrom } from "./folders";
import { useUiStore } from "../stores/uiStore";
import type { Settings } from "../types";

const initial = useUiStore.getState();
const ui = () => useUiStore.getState();
const settings = (folders: string[]): Settings => ({
  musicFolder: folders[0] ?? null,
  folders,
  watchEnabled: true,
  scanning: false,
  composerFallback: true,
  cleanupPatterns: [],
});

beforeEach(() => {
  useUiStore.setState(initial, true);
  bridge.on("playlists", () => []);
});

describe("folderAddNotice", () => {
  const result = (added: string[], alreadyIncluded: string[], ignored: number) => ({
    added, alreadyIncluded, ignored, settings: settings(["/m"]),
  });
  it.each([
    [result(["/a"], [], 0), "Added 1 folder to your library", "info"],
    [result(["/a", "/b"], ["/m"], 1), "Added 2 folders to your library · 1 folder already in your library · 1 item skipped. Only folders can be added", "info"],
    [result([], ["/m"], 0), "1 folder already in your library", "info"],
    [result([], [], 3), "3 items skipped. Only folders can be added", "error"],
    [result([], [], 0), "Nothing to add", "error"],
  ])("%j reads %j (%s)", (r, text, kind) => {
    expect(folderAddNotice(r)).toEqual({ text, kind });
  });
});

describe("addFolders", () => {
  it("stores the settings, marks the scan, opens the first added folder and reloads", async () => {
    bridge.on("add_library_folders", ({ paths }) => ({
      added: (paths as string[]).slice(1),
      alreadyIncluded: [(paths as string[])[0]],
      ignored: 0,
      settings: settings(["/m", "/n"]),
    }));
    await addFolders(["/m", "/n"]);
    expect(bridge.callsOf("add_library_folders").map((c) => c.args)).toEqual([{ paths: ["/m", "/n"] }]);
    expect(ui().settings?.folders).toEqual(["/m", "/n"]);
    expect(ui().scan).toEqual({ phase: "discovering", processed: 0, total: 0 });
    expect(ui().route).toEqual({ name: "folder", path: "/n" });
    expect(ui().libraryVersion).toBe(1);
    expect(ui().toasts).toMatchObject([{ kind: "info" }]);
  });

  it("a single dropped file is handed over and its skip reported as an error", async () => {
    bridge.on("add_library_folders", () => ({ added: [], alreadyIncluded: [], ignored: 1, settings: settings(["/m"]) }));
    await addFolders(["/m/song.mp3"]);
    expect(bridge.callsOf("add_library_folders")[0].args).toEqual({ paths: ["/m/song.mp3"] });
    expect(ui().scan).toBeNull();
    expect(ui().route).toEqual({ name: "albums" });
    expect(ui().toasts).toMatchObject([{ text: "1 item skipped. Only folders can be added", kind: "error" }]);
  });

  it("a failure shows the core's text", async () => {
    bridge.on("add_library_folders", () => {
      throw "Zunavo needs at least one music folder";
    });
    await addFolders(["/x"]);
    expect(ui().toasts).toMatchObject([{ text: "Zunavo needs at least one music folder", kind: "error" }]);
  });
});

describe("startLibraryFrom", () => {
  it("makes the first of three folders the music folder and adds the other two", async () => {
    bridge.on("set_music_folder", ({ path }) => settings([path as string]));
    bridge.on("add_library_folders", ({ paths }) => ({
      added: paths, alreadyIncluded: [], ignored: 0, settings: settings(["/a", "/b", "/c"]),
    }));
    await startLibraryFrom(["/a", "/b", "/c"]);
    expect(bridge.calls.filter((c) => c.command !== "playlists").map((c) => [c.command, c.args])).toEqual([
      ["set_music_folder", { path: "/a" }],
      ["add_library_folders", { paths: ["/b", "/c"] }],
    ]);
    expect(ui().settings?.folders).toEqual(["/a", "/b", "/c"]);
  });

  it("a failure clears the scan status and adds nothing", async () => {
    bridge.on("set_music_folder", () => {
      throw "Folder not found";
    });
    await startLibraryFrom(["/gone", "/b"]);
    expect(ui().scan).toBeNull();
    expect(bridge.callsOf("add_library_folders")).toEqual([]);
    expect(ui().toasts).toMatchObject([{ text: "Folder not found", kind: "error" }]);
  });
});
