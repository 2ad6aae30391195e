// Menus and the focus: a dialog opened from a menu's item gives the focus back to what the menu
// was opened on, and a menu opened from the keyboard is used from the keyboard.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { SongList } from "../library/SongList";
import { AlbumTrackRow, AlbumView } from "../views/Albums";
import { DialogHost } from "./DialogHost";
import { MenuHost } from "./MenuHost";
import { Sidebar } from "./Sidebar";
import { useMenuButton } from "./menuButton";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initial = useUiStore.getState();
const focused = () => document.activeElement;
const pending = () => new Promise<never>(() => undefined);

beforeEach(() => {
  useUiStore.setState(initial, true);
});

/** A click as the browser makes it with the mouse: the press focuses the button, the click counts one. */
function clickWithMouse(el: HTMLElement) {
  fireEvent.mouseDown(el);
  act(() => el.focus());
  fireEvent.mouseUp(el);
  fireEvent.click(el, { detail: 1 });
}

function key(k: string, mods: { shiftKey?: boolean } = {}) {
  return fireEvent.keyDown(focused() as Element, { key: k, ...mods });
}

const withHosts = (view: JSX.Element) =>
  render(
    <>
      {view}
      <MenuHost />
      <DialogHost />
    </>,
  );

/** Each way of opening a menu: answers the element the menu was opened on, the menu open. */
const openers: Record<string, () => Promise<HTMLElement>> = {
  "the sidebar's New playlist": async () => {
    bridge.on("folder", () => ({ path: null, name: "Folders", crumbs: [], folders: [], songs: [], totalSongs: 0 }));
    withHosts(<Sidebar />);
    await act(() => settle());
    const plus = screen.getByRole("button", { name: "New playlist" });
    clickWithMouse(plus);
    return plus;
  },
  "an album's More": async () => {
    const album = { id: 1, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 2, duration: 400 };
    bridge.on("album", () => ({ album, songs: [song(1), song(2)] }));
    withHosts(<AlbumView route={{ name: "album", id: 1 }} />);
    await act(() => settle());
    const more = screen.getAllByRole("button", { name: "More" })[0];
    clickWithMouse(more);
    return more;
  },
  "a song table row, with the right button": async () => {
    withHosts(<SongList count={1} getSong={() => song(1)} onPlay={vi.fn()} />);
    const row = screen.getByRole("row");
    fireEvent.contextMenu(row, { clientX: 40, clientY: 40 });
    return row;
  },
  "an album track row, with the right button": async () => {
    withHosts(<AlbumTrackRow song={song(1)} n={1} onPlay={vi.fn()} />);
    const row = screen.getByRole("row");
    fireEvent.contextMenu(row, { clientX: 40, clientY: 40 });
    return row;
  },
  "a song table row's More": async () => {
    withHosts(<SongList count={1} getSong={() => song(1)} onPlay={vi.fn()} />);
    const more = screen.getByRole("button", { name: "More" });
    clickWithMouse(more);
    return more;
  },
};

describe("a dialog opened from a menu gives the focus back to what the menu was opened on", () => {
  it.each<[string, string[], string]>([
    ["the sidebar's New playlist", ["New Playlist…"], "New Playlist"],
    ["the sidebar's New playlist", ["New Smart Playlist…"], "New Smart Playlist"],
    ["the sidebar's New playlist", ["New Mixtape…"], "New Mixtape"],
    ["an album's More", ["Edit Info for 2 Songs…"], "Edit Info: 2 songs"],
    ["a song table row, with the right button", ["Edit Info…"], "Edit Info"],
    ["an album track row, with the right button", ["Clean Up Tags…"], "Clean Up Tags"],
    ["a song table row's More", ["Add to Playlist", "New Playlist…"], "New Playlist"],
  ])("%s → %j", async (opener, path, dialogName) => {
    bridge.on("genres", pending).on("get_songs", pending).on("read_tags", pending).on("cleanup_preview", pending);
    const from = await openers[opener]();
    for (const label of path) clickWithMouse(screen.getByRole("menuitem", { name: label }));
    expect(screen.queryByRole("menu")).toBeNull();
    const dialog = screen.getByRole("dialog", { name: new RegExp(`^${dialogName}`) });
    expect(dialog.contains(focused())).toBe(true);
    key("Escape");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(focused()).toBe(from);
  });
});

/** A menu button over a menu with a separator, a disabled item and a submenu. */
function Fixture({ chosen }: { chosen: string[] }) {
  const item = (label: string, extra: Partial<MenuItem> = {}): MenuItem => ({ label, onSelect: () => chosen.push(label), ...extra });
  const menu = useMenuButton(() => [
    item("Play Next"),
    { separator: true },
    item("Locked", { disabled: true }),
    { label: "Add to Playlist", submenu: [item("Gym"), item("Road Trip")] },
    item("Delete"),
  ]);
  return (
    <>
      <button>Before</button>
      <button {...menu}>Actions</button>
      <button>After</button>
      <MenuHost />
    </>
  );
}

const name = () => (focused() as HTMLElement).textContent;

describe("a menu from the keyboard", () => {
  const chosen: string[] = [];
  beforeEach(() => (chosen.length = 0));

  function openWith(k: string) {
    render(<Fixture chosen={chosen} />);
    const button = screen.getByRole("button", { name: "Actions" });
    act(() => button.focus());
    expect(button.getAttribute("aria-haspopup")).toBe("menu");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(key(k)).toBe(false);
    return button;
  }

  it.each(["Enter", " ", "ArrowDown"])("%j on the button opens it on its first item", (k) => {
    const button = openWith(k);
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(name()).toBe("Play Next");
    expect(button.getAttribute("aria-expanded")).toBe("true");
  });

  it("Up and Down walk the enabled items and wrap; Home and End go to the ends", () => {
    openWith("Enter");
    const walked = ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "ArrowUp", "ArrowUp", "End", "Home"].map((k) => {
      expect(key(k)).toBe(false);
      return name();
    });
    expect(walked).toEqual(["Add to Playlist", "Delete", "Play Next", "Delete", "Add to Playlist", "Play Next", "Delete", "Play Next"]);
  });

  it.each(["Enter", " "])("%j chooses the focused item, closes the menu and gives the focus back", (k) => {
    const button = openWith("Enter");
    key("End");
    expect(key(k)).toBe(false);
    expect(chosen).toEqual(["Delete"]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(button);
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });

  it("a submenu opens on its first item with Right or Enter, and Left or Escape goes back to its item", () => {
    openWith("Enter");
    key("ArrowDown");
    const trail: (string | null)[] = [];
    for (const k of ["ArrowRight", "ArrowDown", "ArrowLeft", "Enter", "Escape"]) {
      key(k);
      trail.push(`${name()} (${screen.getAllByRole("menu").length})`);
    }
    expect(trail).toEqual(["Gym (2)", "Road Trip (2)", "Add to Playlist (1)", "Gym (2)", "Add to Playlist (1)"]);
    key(" ");
    key("ArrowDown");
    key("Enter");
    expect(chosen).toEqual(["Road Trip"]);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(name()).toBe("Actions");
  });

  it.each([
    ["Escape in the menu", []],
    ["Escape in a submenu's parent after the submenu closed", ["ArrowDown", "ArrowRight", "Escape"]],
  ])("%s closes it and gives the focus back to its button", (_, keys) => {
    const button = openWith("Enter");
    for (const k of keys) key(k);
    expect(screen.getByRole("menu").contains(focused())).toBe(true);
    key("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(button);
    expect(chosen).toEqual([]);
  });

  it.each([
    ["Tab", false],
    ["Shift+Tab", true],
  ])("%s closes it and leaves its default to move on from the button", (_, shiftKey) => {
    const button = openWith("Enter");
    key("ArrowDown");
    key("ArrowRight");
    // The browser moves the focus on from wherever it is once the key's listeners are done.
    expect(key("Tab", { shiftKey })).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(button);
  });

  it("the keys it uses do not reach the page's shortcuts behind it", () => {
    const behind = vi.fn();
    window.addEventListener("keydown", behind);
    try {
      openWith("Enter");
      for (const k of ["ArrowDown", "ArrowUp", "ArrowRight", "ArrowLeft", "Home", "End", " "]) key(k);
      expect(behind.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual([]);
    } finally {
      window.removeEventListener("keydown", behind);
    }
  });
});
