// An action the user starts and that fails shows the core's error text as an error notice,
// whether it is a menu item, a menu that cannot be built, or a button.
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { songMenu } from "../songs/songMenu";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import { showInFileManager } from "../platform";
import { folderMenu, FolderTile, FolderView } from "../views/Folder";
import { SongsView } from "../views/Songs";
import { PlayerBar } from "./PlayerBar";
import { Sidebar } from "./Sidebar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initial = useUiStore.getState();
afterEach(() => useUiStore.setState(initial, true));

const ui = () => useUiStore.getState();
const errors = () => ui().toasts.filter((t) => t.kind === "error").map((t) => t.text);
const pick = (items: MenuItem[], label: string) => (items.find((i) => i.label === label) as MenuItem).onSelect?.();
const fails = (text: string) => () => {
  throw text;
};

const folder = { path: "/music/a", name: "a", songCount: 3, duration: 600, artworkPath: null, isLibraryFolder: false };
const folderPage = {
  path: "/music/a", name: "a", crumbs: [{ name: "music", path: null }, { name: "a", path: "/music/a" }], folders: [],
  songs: [], totalSongs: 3,
};

describe("a failed action the user started shows its error text", () => {
  it.each<[string, Record<string, () => unknown>, () => void | Promise<void>, string]>([
    [
      "a song menu's Show in Files",
      { reveal_in_finder: fails("File not found") },
      () => pick(songMenu(song(1)), showInFileManager),
      "File not found",
    ],
    [
      "a folder menu's Show in Files",
      { folder_songs: () => [], reveal_folder: fails("Folder not found") },
      async () => pick(await folderMenu("/music/a", { removable: false }), showInFileManager),
      "Folder not found",
    ],
    [
      "a folder page's More, whose menu cannot be built",
      { folder: () => folderPage, folder_songs: fails("That folder isn't in your library") },
      async () => {
        render(<FolderView route={{ name: "folder", path: "/music/a" }} />);
        await act(() => settle());
        fireEvent.click(screen.getByRole("button", { name: "More" }));
      },
      "That folder isn't in your library",
    ],
    [
      "a right click on a folder tile",
      { folder_songs: fails("That folder isn't in your library") },
      () => {
        render(<FolderTile folder={folder} primary={false} />);
        fireEvent.contextMenu(screen.getByRole("link"));
      },
      "That folder isn't in your library",
    ],
    [
      "the player bar's mini player button",
      { toggle_mini_player: fails("The mini player could not open") },
      () => {
        render(<PlayerBar />);
        fireEvent.click(screen.getByRole("button", { name: "Mini player" }));
      },
      "The mini player could not open",
    ],
    [
      "the sidebar's export cancel button",
      { folder: () => ({ ...folderPage, path: null, folders: [] }), cancel_export: fails("No export is running") },
      () => {
        ui().setExportJob({ done: 0, total: 2, current: "", name: "Mix" });
        render(<Sidebar />);
        fireEvent.click(screen.getByRole("button", { name: "Cancel export" }));
      },
      "No export is running",
    ],
    [
      "the Songs page's Play",
      { songs_count: () => 3, list_songs: () => [], list_song_ids: fails("database is locked") },
      async () => {
        render(<SongsView />);
        await act(() => settle());
        fireEvent.click(screen.getByRole("button", { name: "Play" }));
      },
      "database is locked",
    ],
  ])("%s", async (_what, handlers, action, text) => {
    for (const [command, handler] of Object.entries(handlers)) bridge.on(command, handler);
    await action();
    await act(() => settle());
    expect(errors()).toEqual([text]);
    expect(ui().menu).toBeNull();
  });

  it("the sidebar's export box stays after a failed cancel, until the export reports its end", async () => {
    bridge.on("cancel_export", fails("No export is running"));
    ui().setExportJob({ done: 0, total: 2, current: "", name: "Mix" });
    render(<Sidebar />);
    fireEvent.click(screen.getByRole("button", { name: "Cancel export" }));
    await act(() => settle());
    expect(bridge.callsOf("cancel_export")).toHaveLength(1);
    expect(screen.getByText("Exporting 1 of 2")).toBeTruthy();
  });

  it("a press on the sidebar's drag region that cannot move the window says why", async () => {
    const startDrag = bridge.startDrag;
    bridge.startDrag = fails("The window cannot be moved");
    try {
      bridge.on("folder", () => ({ ...folderPage, path: null, folders: [] }));
      render(<Sidebar />);
      fireEvent.mouseDown(screen.getByText("Zunavo"), { button: 0 });
      await act(() => settle());
      expect(errors()).toEqual(["The window cannot be moved"]);
    } finally {
      bridge.startDrag = startDrag;
    }
  });
});
