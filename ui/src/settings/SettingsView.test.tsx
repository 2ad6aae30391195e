import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { useUiStore } from "../stores/uiStore";
import type { LibraryStats, Settings } from "../types";
import { SettingsView } from "./SettingsView";
import { undoNotice, wordsFromText } from "./words";
import "../shell/DialogHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initial = useUiStore.getState();
const ui = () => useUiStore.getState();

const settings = (patch: Partial<Settings> = {}): Settings => ({
  musicFolder: "/music", folders: ["/music"], watchEnabled: true, scanning: false, composerFallback: true,
  cleanupPatterns: [], ...patch,
});
const counts = (patch: Partial<LibraryStats> = {}): LibraryStats => ({
  songs: 1234, albums: 5, artists: 6, playlists: 2, missing: 0, duration: 5400, ...patch,
});

beforeEach(() => {
  bridge.on("library_stats", () => counts());
  bridge.on("tag_undo_available", () => false);
  bridge.on("app_info", () => ({ name: "Zunavo", version: "0.1.0" }));
  bridge.on("playlists", () => []);
});
afterEach(() => {
  cleanup(); // before the store changes under a mounted page
  useUiStore.setState(initial, true);
});

async function open(s: Settings = settings()) {
  ui().setSettings(s);
  render(<SettingsView />);
  await act(() => settle());
}

const card = (title: string) => screen.getByRole("region", { name: title });
const button = (scope: HTMLElement, name: string | RegExp) => within(scope).getByRole("button", { name }) as HTMLButtonElement;
const toasts = () => ui().toasts.map((t) => [t.text, t.kind]);
async function confirmDialog(expected: { title: string; message: string; confirm: string }) {
  const dialog = ui().dialog as { title: string; message: string; confirm: string; onConfirm: () => Promise<void> };
  expect({ title: dialog.title, message: dialog.message, confirm: dialog.confirm }).toEqual(expected);
  await act(() => dialog.onConfirm());
}

describe("music library card", () => {
  it.each([
    [["/music"], 0],
    [["/music", "/more", "/old"], 2],
  ])("folders %j: the first is Main, %i can be removed", async (folders, removable) => {
    await open(settings({ folders }));
    const c = card("Music Library");
    expect(within(c).getByText("Main")).toBeTruthy();
    expect(within(c).queryAllByRole("button", { name: "Remove from library" })).toHaveLength(removable);
  });

  it("removing a folder asks first, then stores the settings and marks the scan", async () => {
    bridge.on("remove_library_folder", ({ path }) => settings({ folders: ["/music"], watchEnabled: path === "/old" }));
    await open(settings({ folders: ["/music", "/old"] }));
    fireEvent.click(button(card("Music Library"), "Remove from library"));
    await confirmDialog({
      title: "Remove Folder from Library",
      message: 'Stop including "/old" in your library? Its songs leave the library and any playlists. Files on disk aren\'t touched.',
      confirm: "Remove",
    });
    expect(ui().settings?.folders).toEqual(["/music"]);
    expect(ui().scan).toEqual({ phase: "discovering", processed: 0, total: 0 });
  });

  it("a refused removal shows the core's text and leaves the settings", async () => {
    bridge.on("remove_library_folder", () => {
      throw "That folder isn't in your library";
    });
    await open(settings({ folders: ["/music", "/old"] }));
    fireEvent.click(button(card("Music Library"), "Remove from library"));
    await confirmDialog({ title: "Remove Folder from Library", message: expect.any(String), confirm: "Remove" });
    expect(toasts()).toEqual([["That folder isn't in your library", "error"]]);
    expect(ui().settings?.folders).toEqual(["/music", "/old"]);
    expect(ui().scan).toBeNull();
  });

  it("Rescan reads Scanning… and stays disabled from the click until the scan status clears", async () => {
    bridge.on("rescan_library", () => null);
    await open();
    fireEvent.click(button(card("Music Library"), "Rescan Library"));
    const scanning = button(card("Music Library"), "Scanning…");
    expect(scanning.disabled).toBe(true);
    expect(scanning.querySelector("svg")?.getAttribute("class")).toContain("animate-spin");
    await act(() => settle());
    expect(bridge.callsOf("rescan_library")).toHaveLength(1);
    act(() => ui().setScan(null));
    expect(button(card("Music Library"), "Rescan Library").disabled).toBe(false);
  });

  it("Change Main Folder offers the current folder and clears the scan mark when refused", async () => {
    bridge.on("set_music_folder", () => {
      throw "No such file or directory (os error 2)";
    });
    await open();
    fireEvent.click(button(card("Music Library"), /Change Main Folder/));
    await act(() => settle());
    expect(bridge.dialogs[0].options).toEqual({ directory: true, multiple: false, title: "Select your music folder", defaultPath: "/music" });
    await act(async () => {
      bridge.answerDialog("/gone");
      await settle();
    });
    expect(bridge.callsOf("set_music_folder")[0].args).toEqual({ path: "/gone" });
    expect(ui().scan).toBeNull();
    expect(toasts()).toEqual([["No such file or directory (os error 2)", "error"]]);
  });

  it.each([
    ["succeeds", () => settings({ watchEnabled: false }), false, []],
    ["fails", () => { throw "database is locked"; }, true, [["database is locked", "error"]]],
  ])("turning watching off that %s", async (_what, answer, checkedAfter, notices) => {
    bridge.on("set_watch_enabled", answer);
    await open();
    const box = within(card("Music Library")).getByRole("checkbox") as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(box.checked).toBe(false);
    await act(() => settle());
    expect(bridge.callsOf("set_watch_enabled")[0].args).toEqual({ enabled: false });
    expect(box.checked).toBe(checkedAfter);
    expect(toasts()).toEqual(notices);
  });
});

describe("library and tags cards", () => {
  it("shows the counts with digit grouping and the total in minutes", async () => {
    await open();
    const c = card("Library");
    for (const text of ["1,234", "Songs", "5", "Albums", "6", "Artists", "2", "Playlists", "1 hr 30 min", "of music"])
      expect(within(c).getByText(text)).toBeTruthy();
  });

  it("a refused composer rule shows nothing", async () => {
    bridge.on("set_composer_fallback", () => {
      throw "database is locked";
    });
    await open();
    const box = within(card("Tags & Music Directors")).getByRole("checkbox") as HTMLInputElement;
    fireEvent.click(box);
    await act(() => settle());
    expect(bridge.callsOf("set_composer_fallback")[0].args).toEqual({ enabled: false });
    expect(toasts()).toEqual([]);
    // The box keeps the user's choice until the settings are stored again.
    expect(box.checked).toBe(false);
    act(() => ui().setSettings(settings()));
    expect(box.checked).toBe(true);
  });

  it("saves the trimmed words without empty lines", async () => {
    bridge.on("set_cleanup_patterns", ({ patterns }) => settings({ cleanupPatterns: patterns as string[] }));
    await open(settings({ cleanupPatterns: ["old", "words"] }));
    const box = within(card("Tags & Music Directors")).getByRole("textbox") as HTMLTextAreaElement;
    expect(box.value).toBe("old\nwords");
    fireEvent.change(box, { target: { value: "  Tamil Hits  \n\n   MySite \n" } });
    fireEvent.click(button(card("Tags & Music Directors"), "Save words"));
    await act(() => settle());
    expect(bridge.callsOf("set_cleanup_patterns")[0].args).toEqual({ patterns: ["Tamil Hits", "MySite"] });
    expect(ui().settings?.cleanupPatterns).toEqual(["Tamil Hits", "MySite"]);
    expect(toasts()).toEqual([["Saved your cleanup words", "info"]]);
  });

  it("a core without the words command shows its error", async () => {
    await open();
    fireEvent.click(button(card("Tags & Music Directors"), "Save words"));
    await act(() => settle());
    expect(toasts()).toEqual([["Command set_cleanup_patterns not found", "error"]]);
  });

  it.each([
    [0, "Nothing to undo"],
    [1, "Restored the original tags of 1 song"],
    [1200, "Restored the original tags of 1,200 songs"],
  ])("undo that restored %i songs says %j and asks again whether more can be undone", async (n, text) => {
    let available = true;
    bridge.on("tag_undo_available", () => available);
    bridge.on("undo_tag_edit", () => {
      available = false;
      return n;
    });
    await open();
    const undo = button(card("Tags & Music Directors"), "Undo Last Tag Edit");
    expect(undo.disabled).toBe(false);
    fireEvent.click(undo);
    await act(() => settle());
    expect(toasts()).toEqual([[text, "info"]]);
    expect(undo.disabled).toBe(true);
    expect(undoNotice(n)).toBe(text);
  });

  it("undo stays off while the core can't say, and the clean-up covers the whole library", async () => {
    bridge.on("tag_undo_available", () => {
      throw "Command tag_undo_available not found";
    });
    await open();
    expect(button(card("Tags & Music Directors"), "Undo Last Tag Edit").disabled).toBe(true);
    expect(toasts()).toEqual([]);
    ui().openDialog = (d) => useUiStore.setState({ dialog: d });
    fireEvent.click(button(card("Tags & Music Directors"), /Clean Up Tags/));
    expect(ui().dialog).toEqual({ kind: "cleanup", title: "Whole library" });
  });
});

describe("missing files and duplicates", () => {
  it("nothing missing", async () => {
    await open();
    expect(within(card("Missing Files")).getByText("Every song in the library is where it should be.")).toBeTruthy();
  });

  it("shows, hides and purges the missing songs", async () => {
    bridge.on("library_stats", () => counts({ missing: 2 }));
    bridge.on("missing", () => [song(1, { missing: true, title: "Gone" }), song(2, { missing: true })]);
    bridge.on("purge_missing", () => 2);
    await open();
    const c = card("Missing Files");
    expect(within(c).getByText("2 songs can't be found on disk. Moved files are re-linked automatically when found.")).toBeTruthy();
    fireEvent.click(button(c, "Show"));
    await act(() => settle());
    expect(within(c).getByText("Gone")).toBeTruthy();
    expect(within(c).getByText("/music/1.mp3")).toBeTruthy();
    expect(within(c).queryByRole("button", { name: "Show in Files" })).toBeNull();
    fireEvent.click(button(c, "Remove from Library"));
    await confirmDialog({
      title: "Remove Missing Files",
      message: "Remove 2 missing songs from the library? They'll also leave any playlists. Files on disk aren't touched.",
      confirm: "Remove",
    });
    expect(within(c).queryByText("Gone")).toBeNull();
    expect(toasts()).toEqual([["Removed 2 songs from the library", "info"]]);
  });

  it("duplicates: none, then groups whose songs can be shown in the file manager", async () => {
    let groups = [] as unknown[];
    bridge.on("find_duplicates", () => groups);
    bridge.on("reveal_in_finder", () => null);
    await open();
    const c = card("Duplicates");
    expect(within(c).getByText("Find songs that share a title, artist and length. Nothing is deleted. Use Show in Files to tidy up.")).toBeTruthy();
    fireEvent.click(button(c, /Find Duplicates/));
    await act(() => settle());
    expect(within(c).getByText("No duplicates found.")).toBeTruthy();
    groups = [[song(1), song(2)], [song(3), song(4), song(5)]];
    fireEvent.click(button(c, /Find Duplicates/));
    await act(() => settle());
    expect(within(c).getAllByRole("group").map((g) => within(g).getAllByRole("button").length)).toEqual([2, 3]);
    fireEvent.click(within(c).getAllByRole("button", { name: "Show in Files" })[2]);
    await act(() => settle());
    expect(bridge.callsOf("reveal_in_finder")[0].args).toEqual({ songId: 3 });
  });
});

describe("shortcuts and about", () => {
  it("lists the shortcuts with the platform's modifier", async () => {
    await open();
    const rows = Array.from(card("Keyboard Shortcuts").querySelectorAll("dt")).map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]);
    expect(rows).toHaveLength(11);
    expect(rows[2]).toEqual(["Ctrl+← / Ctrl+→", "Previous / next song"]);
    expect(rows[10]).toEqual(["Ctrl+[", "Back"]);
  });

  it("shows the version and opens the maker's links; a failure shows the core's text", async () => {
    bridge.on("open_developer_link", ({ kind }) => {
      if (kind === "email") throw "No mail program";
      return null;
    });
    await open();
    const c = card("About");
    expect(within(c).getByText("Version 0.1.0")).toBeTruthy();
    fireEvent.click(button(c, "Website"));
    fireEvent.click(button(c, "Email"));
    await act(() => settle());
    expect(bridge.callsOf("open_developer_link").map((call) => call.args.kind)).toEqual(["website", "email"]);
    expect(toasts()).toEqual([["No mail program", "error"]]);
  });
});

describe("words box", () => {
  it.each([
    ["  a  \n\n  b ", ["a", "b"]],
    ["one\r\ntwo\rthree", ["one", "two", "three"]],
    ["\n \n", []],
    ["", []],
  ])("%j is sent as %j", (text, words) => expect(wordsFromText(text)).toEqual(words));
});
