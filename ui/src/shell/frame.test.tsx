import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import { settle } from "../test/fakeBridge";
import { TopBar } from "./TopBar";
import { MenuHost } from "./MenuHost";
import { DialogHost } from "./DialogHost";
import { FolderDropZone } from "./FolderDropZone";
import { Toasts } from "./Toasts";
import { RouteView } from "./RouteView";
import { useShortcuts } from "./shortcuts";
import { usePlayerStore } from "../player/playerStore";
import App from "./App";
import { askFirstView, forgetFirstView } from "../library/firstView";
import type { Settings } from "../types";

const initial = useUiStore.getState();
const initialPlayer = usePlayerStore.getState();
const ui = () => useUiStore.getState();
beforeEach(() => {
  useUiStore.setState(initial, true);
  usePlayerStore.setState(initialPlayer, true);
  localStorage.clear();
});

describe("TopBar search box", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("sends the text once, 140 ms after the last key, and clearing goes back", () => {
    const setQuery = vi.fn(ui().setQuery);
    useUiStore.setState({ setQuery });
    ui().go({ name: "songs" });
    render(<TopBar />);
    const box = screen.getByPlaceholderText("Search your music");
    for (const text of ["a", "ab", "abc"]) {
      fireEvent.change(box, { target: { value: text } });
      act(() => vi.advanceTimersByTime(50));
    }
    expect(setQuery).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(89));
    expect(setQuery).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(setQuery.mock.calls).toEqual([["abc"]]);
    expect(ui().route).toEqual({ name: "search" });
    expect(ui().history.at(-1)).toEqual({ name: "songs" });

    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));
    expect(setQuery.mock.calls.at(-1)).toEqual([""]);
    expect(ui().route).toEqual({ name: "songs" });
    expect((box as HTMLInputElement).value).toBe("");
  });

  it("Escape empties the box at once and takes the focus away", () => {
    render(<TopBar />);
    const box = screen.getByPlaceholderText("Search your music") as HTMLInputElement;
    box.focus();
    fireEvent.change(box, { target: { value: "roja" } });
    act(() => vi.advanceTimersByTime(140));
    expect(ui().query).toBe("roja");
    fireEvent.keyDown(box, { key: "Escape" });
    expect(ui().query).toBe("");
    expect(box.value).toBe("");
    expect(document.activeElement).not.toBe(box);
  });

  it("follows the query set elsewhere and takes the focus on the focus event", () => {
    render(<TopBar />);
    const box = screen.getByPlaceholderText("Search your music") as HTMLInputElement;
    act(() => ui().setQuery("rahman"));
    expect(box.value).toBe("rahman");
    act(() => void window.dispatchEvent(new Event("zuna:focus-search")));
    expect(document.activeElement).toBe(box);
  });

  it("the bar moves the window, its controls and the search field do not", async () => {
    const { container } = render(<TopBar />);
    const bar = container.querySelector("[data-drag-region]") as HTMLElement;
    const presses: [string, Element][] = [
      ["back button", screen.getByRole("button", { name: "Back" })],
      ["search box", screen.getByPlaceholderText("Search your music")],
      ["search field's frame", screen.getByPlaceholderText("Search your music").parentElement as Element],
    ];
    for (const [, target] of presses) fireEvent.mouseDown(target, { button: 0 });
    fireEvent.mouseDown(bar, { button: 2 });
    await act(async () => {
      await Promise.resolve();
    });
    expect(bridge.drags).toBe(0);
    fireEvent.mouseDown(bar, { button: 0 });
    await act(async () => {
      vi.useRealTimers();
      await settle();
    });
    expect(bridge.drags).toBe(1);
  });

  it("the back button is disabled without history", () => {
    render(<TopBar />);
    const back = screen.getByRole("button", { name: "Back" }) as HTMLButtonElement;
    expect(back.disabled).toBe(true);
    act(() => ui().go({ name: "radio" }));
    expect(back.disabled).toBe(false);
    fireEvent.click(back);
    expect(ui().route).toEqual({ name: "albums" });
    expect(back.disabled).toBe(true);
  });
});

describe("menus", () => {
  const played: string[] = [];
  const items: MenuItem[] = [
    { label: "Play Next", onSelect: () => played.push("next") },
    { separator: true },
    {
      label: "Add to Playlist",
      submenu: [
        { label: "Gym", onSelect: () => played.push("gym") },
        { label: "Locked", disabled: true, onSelect: () => played.push("locked") },
      ],
    },
    { label: "Delete", danger: true, onSelect: () => played.push("delete") },
  ];
  beforeEach(() => (played.length = 0));

  it("runs an item and closes; a submenu opens on hover and its items run too", () => {
    render(<MenuHost />);
    act(() => ui().openMenu(40, 40, items));
    expect(screen.getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Play Next", "Add to Playlist", "Delete"]);
    expect(screen.getByRole("menuitem", { name: "Delete" }).className).toContain("text-tape");
    fireEvent.pointerEnter(screen.getByRole("menuitem", { name: "Add to Playlist" }));
    expect(screen.getAllByRole("menu")).toHaveLength(2);
    // A press inside the submenu does not close the menu.
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Gym" }));
    expect(ui().menu).not.toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: "Gym" }));
    expect(played).toEqual(["gym"]);
    expect(ui().menu).toBeNull();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("hovering a plain item closes the open submenu; disabled items do nothing", () => {
    render(<MenuHost />);
    act(() => ui().openMenu(40, 40, items));
    fireEvent.click(screen.getByRole("menuitem", { name: "Add to Playlist" }));
    expect(screen.getAllByRole("menu")).toHaveLength(2);
    expect((screen.getByRole("menuitem", { name: "Locked" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.pointerEnter(screen.getByRole("menuitem", { name: "Play Next" }));
    expect(screen.getAllByRole("menu")).toHaveLength(1);
  });

  it.each([
    ["a press on the page", () => fireEvent.mouseDown(document.body)],
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the window losing focus", () => fireEvent.blur(window)],
  ])("closes on %s", (_name, action) => {
    render(<MenuHost />);
    act(() => ui().openMenu(40, 40, items));
    act(action);
    expect(ui().menu).toBeNull();
    expect(played).toEqual([]);
  });
});

function ShortcutHost() {
  useShortcuts();
  return <p>page</p>;
}

describe("dialogs", () => {
  it("a prompt submits the trimmed name and closes; an empty one cannot", () => {
    const onSubmit = vi.fn();
    render(<DialogHost />);
    act(() => ui().openDialog({ kind: "prompt", title: "New Playlist", initial: "Mix", confirm: "Create", onSubmit }));
    const dialog = screen.getByRole("dialog", { name: "New Playlist" });
    const box = screen.getByPlaceholderText("Name") as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Create" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(box.form as HTMLFormElement);
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: "  Road Trip " } });
    fireEvent.submit(box.form as HTMLFormElement);
    expect(onSubmit).toHaveBeenCalledWith("Road Trip");
    expect(ui().dialog).toBeNull();
    expect(dialog.isConnected).toBe(false);
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
    ["a press on the backdrop", () => fireEvent.mouseDown(screen.getByTestId("modal-backdrop"))],
    ["the close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
  ])("a confirm dialog closes without confirming on %s", (_name, action) => {
    const onConfirm = vi.fn();
    render(<DialogHost />);
    act(() => ui().openDialog({ kind: "confirm", title: "Delete Playlist", message: "Delete Gym?", confirm: "Delete", onConfirm }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete" }));
    fireEvent.mouseDown(screen.getByText("Delete Gym?"));
    expect(ui().dialog).not.toBeNull();
    act(action);
    expect(ui().dialog).toBeNull();
    expect(onConfirm).not.toHaveBeenCalled();
  });

  // A kind the host cannot draw must not be held as open: shortcuts would stay blocked by an
  // invisible dialog until another one was opened and closed.
  it.each(["export-done", "mystery"])(
    "opening a %s dialog, which has no drawing, changes nothing",
    (kind) => {
      const toggle = vi.fn();
      usePlayerStore.setState({ toggle });
      const { container } = render(
        <>
          <ShortcutHost />
          <DialogHost />
        </>,
      );
      act(() => ui().openMenu(10, 10, [{ label: "Play" }]));
      act(() => ui().openDialog({ kind, songIds: [1], title: "Song 1" }));
      expect(ui().dialog).toBeNull();
      expect(ui().menu).not.toBeNull();
      expect(container.querySelector("[role=dialog]")).toBeNull();
      fireEvent.keyDown(screen.getByText("page"), { key: " " });
      expect(toggle).toHaveBeenCalledTimes(1);

      // Over an open dialog it replaces nothing either.
      const open = { kind: "confirm", title: "Delete Playlist", message: "Delete Gym?", onConfirm: vi.fn() } as const;
      act(() => ui().openDialog(open));
      act(() => ui().openDialog({ kind, songIds: [1], title: "Song 1" }));
      expect(ui().dialog).toBe(open);
      expect(screen.getByRole("dialog", { name: "Delete Playlist" })).toBeTruthy();
    },
  );
});

describe("folder drops", () => {
  it("shows the overlay while dragging and hands over the dropped paths", async () => {
    const dropped: string[][] = [];
    const { unmount } = render(<FolderDropZone label="Drop folders to add them to your library" onDropPaths={(p) => dropped.push(p)} />);
    await act(() => settle());
    act(() => bridge.send("drag-enter", { paths: ["/a"] }));
    expect(screen.getByText("Drop folders to add them to your library")).toBeTruthy();
    act(() => bridge.send("drag-leave", null));
    expect(screen.queryByTestId("drop-zone")).toBeNull();
    act(() => bridge.send("drag-over", null));
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
    act(() => bridge.send("drag-drop", { paths: [] }));
    expect(screen.queryByTestId("drop-zone")).toBeNull();
    act(() => bridge.send("drag-drop", { paths: ["/a", "/b/song.mp3"] }));
    expect(dropped).toEqual([["/a", "/b/song.mp3"]]);
    unmount();
    bridge.send("drag-drop", { paths: ["/late"] });
    expect(dropped).toHaveLength(1);
  });

  it("a zone unmounted before its subscription completed hears nothing", async () => {
    const dropped: string[][] = [];
    const { unmount } = render(<FolderDropZone label="x" onDropPaths={(p) => dropped.push(p)} />);
    unmount();
    await settle();
    bridge.send("drag-drop", { paths: ["/a"] });
    expect(dropped).toEqual([]);
  });
});

const folderRoot = { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 0 };

describe("routes and notices", () => {
  it.each([
    [{ name: "albums" }, "Albums"],
    [{ name: "composers" }, "Music Directors"],
    [{ name: "folder", path: null }, "Folders"],
    [{ name: "equalizer" }, "Sound"],
  ])("%j shows %s", async (route, heading) => {
    // The library pages draw once their data has come.
    bridge.on("albums", () => []).on("composers", () => []).on("folder", () => folderRoot);
    render(<RouteView route={route} />);
    await act(() => settle());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(heading);
  });

  it.each([["nope"], ["toString"], ["__proto__"]])("a route named %s shows nothing", (name) => {
    const { container } = render(<RouteView route={{ name }} />);
    expect(container.innerHTML).toBe("");
  });

  it("draws error notices with a warning and info notices without", () => {
    render(<Toasts />);
    act(() => {
      ui().toast("Saved your cleanup words");
      ui().toast("Command playlists not found", "error");
    });
    const error = screen.getByRole("alert");
    expect(error.textContent).toBe("Command playlists not found");
    expect(error.querySelector("svg")).not.toBeNull();
    expect(screen.getByRole("status").querySelector("svg")).toBeNull();
  });
});

describe("App start-up", () => {
  const settings = (musicFolder: string | null): Settings => ({
    musicFolder, folders: musicFolder ? [musicFolder] : [], watchEnabled: true, scanning: true, composerFallback: true, cleanupPatterns: [],
  });

  it("a failed settings read leaves an empty drag region with the error shown", async () => {
    bridge.on("get_settings", () => {
      throw "database disk image is malformed";
    });
    const { container } = render(<App />);
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("database disk image is malformed");
    expect(container.querySelector("[data-drag-region]")).not.toBeNull();
    expect(screen.queryByRole("heading")).toBeNull();
  });

  it("without a music folder shows the welcome screen; skipping opens the folders page", async () => {
    bridge.on("get_settings", () => settings(null)).on("playlists", () => []).on("folder", () => folderRoot);
    render(<App />);
    await act(() => settle());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Welcome to Zunavo");
    expect(ui().scan).toEqual({ phase: "discovering", processed: 0, total: 0 });
    expect(bridge.callsOf("playlists")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: /Skip for now/ }));
    await act(() => settle());
    expect(localStorage.getItem("zunavo.welcomeSkipped")).toBe("1");
    expect(ui().route).toEqual({ name: "folder", path: null });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Folders");
    expect(bridge.callsOf("playlists")).toHaveLength(1);
  });

  it("with a music folder shows the layout and loads the playlists", async () => {
    bridge.on("get_settings", () => settings("/m")).on("albums", () => []).on("folder", () => folderRoot).on("playlists", () => {
      throw "Command playlists not found";
    });
    render(<App />);
    await act(() => settle());
    expect(screen.getByRole("navigation", { name: "Library" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Albums");
    expect(screen.getByRole("alert").textContent).toBe("Command playlists not found");
    fireEvent.click(screen.getByRole("button", { name: "Radio" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Radio");
  });

  const DISCOVERING = { phase: "discovering", processed: 0, total: 0 };
  const READING = { phase: "reading", processed: 4, total: 9 };
  const asked: { what: string; scanning: boolean; events: [string, unknown][]; scan: unknown }[] = [
    { what: "no scan, nothing heard", scanning: false, events: [], scan: null },
    { what: "a scan running, nothing heard", scanning: true, events: [], scan: DISCOVERING },
    { what: "no scan, then the start-up scan's progress", scanning: false, events: [["scan-progress", READING]], scan: READING },
    { what: "a scan running, then its end", scanning: true, events: [["scan-finished", null]], scan: null },
    { what: "a scan running, then its failure", scanning: true, events: [["scan-error", "Music folder not found: /m"]], scan: null },
  ];
  for (const { what, scanning, events, scan } of asked)
    it(`takes the settings asked for as the channel connected, and the scan as last heard (${what})`, async () => {
      bridge.on("get_settings", () => ({ ...settings("/m"), scanning })).on("albums", () => []).on("folder", () => folderRoot).on("playlists", () => []);
      try {
        await askFirstView();
        await settle();
        for (const [name, payload] of events) bridge.send(name, payload);
        render(<App />);
        await act(() => settle());
        expect(screen.getByRole("navigation", { name: "Library" })).toBeTruthy();
        expect(ui().scan).toEqual(scan);
        expect(bridge.callsOf("get_settings")).toHaveLength(1);
      } finally {
        forgetFirstView();
      }
    });

  it("a drop before set-up starts the library from the dropped folders", async () => {
    bridge
      .on("get_settings", () => settings(null))
      .on("set_music_folder", ({ path }) => ({ ...settings(path as string), scanning: false }))
      .on("playlists", () => []);
    render(<App />);
    await act(() => settle());
    act(() => bridge.send("drag-drop", { paths: ["/music"] }));
    await act(() => settle());
    expect(bridge.callsOf("set_music_folder").map((c) => c.args)).toEqual([{ path: "/music" }]);
    expect(screen.getByRole("navigation", { name: "Library" })).toBeTruthy();
  });

  it("the welcome screen gives way to a library another program set up, and only to one", async () => {
    let folder: string | null = null;
    bridge
      .on("get_settings", () => settings(folder))
      .on("albums", () => [])
      .on("folder", () => folderRoot)
      .on("playlists", () => []);
    render(<App />);
    await act(() => settle());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Welcome to Zunavo");
    // A change that set up nothing (a playlist, say) leaves the welcome screen.
    act(() => bridge.send("library-changed"));
    await act(() => settle());
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Welcome to Zunavo");
    folder = "/elsewhere";
    act(() => bridge.send("library-changed"));
    await act(() => settle());
    expect(screen.getByRole("navigation", { name: "Library" })).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Albums");
    expect(ui().settings?.musicFolder).toBe("/elsewhere");
  });
});
