import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUiStore, type Route } from "./uiStore";
import { settle } from "../test/fakeBridge";
// The dialog host's table decides which kinds open.
import "../shell/DialogHost";

const initial = useUiStore.getState();
const ui = () => useUiStore.getState();

beforeEach(() => useUiStore.setState(initial, true));

describe("navigation", () => {
  it.each<[string, Route, Route, number]>([
    ["the same route adds nothing", { name: "albums" }, { name: "albums" }, 0],
    ["another id is another route", { name: "album", id: 4 }, { name: "album", id: 3 }, 2],
    ["same keys in another order differ", { name: "folder", path: "/m" }, { path: "/m", name: "folder" } as Route, 2],
  ])("%s", (_name, first, second, historyLength) => {
    if (historyLength === 0) {
      ui().go(second);
      expect(ui().history).toEqual([]);
      return;
    }
    ui().go(first);
    ui().go(second);
    expect(ui().history).toEqual([{ name: "albums" }, first]);
    expect(ui().route).toEqual(second);
  });

  it("keeps the last 50 routes: after 60 moves back works 50 times", () => {
    for (let i = 1; i <= 60; i++) ui().go({ name: "album", id: i });
    expect(ui().history).toHaveLength(50);
    for (let i = 0; i < 50; i++) ui().back();
    expect(ui().route).toEqual({ name: "album", id: 10 });
    expect(ui().history).toEqual([]);
    ui().back();
    expect(ui().route).toEqual({ name: "album", id: 10 });
  });

  it("search text opens the search page and clearing it goes back", () => {
    ui().go({ name: "artist", id: 2 });
    ui().setQuery("ab");
    expect(ui().route).toEqual({ name: "search" });
    ui().setQuery("abc");
    expect(ui().history).toEqual([{ name: "albums" }, { name: "artist", id: 2 }]);
    ui().setQuery("   ");
    expect(ui().route).toEqual({ name: "artist", id: 2 });
    expect(ui().query).toBe("   ");
  });

  it("empty search text elsewhere than the search page goes nowhere", () => {
    ui().go({ name: "songs" });
    ui().setQuery("");
    expect(ui().route).toEqual({ name: "songs" });
  });
});

describe("notices", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the newest four, dropping the oldest at once", () => {
    for (const text of ["one", "two", "three", "four", "five"]) ui().toast(text);
    expect(ui().toasts.map((t) => t.text)).toEqual(["two", "three", "four", "five"]);
    const ids = ui().toasts.map((t) => t.id);
    expect(new Set(ids).size).toBe(4);
    expect([...ids].sort((a, b) => a - b)).toEqual(ids);
  });

  it("removes an info notice after 3.5 s and an error after 6 s", () => {
    ui().toast("saved");
    ui().toast("broken", "error");
    vi.advanceTimersByTime(3499);
    expect(ui().toasts.map((t) => t.text)).toEqual(["saved", "broken"]);
    vi.advanceTimersByTime(1);
    expect(ui().toasts.map((t) => t.text)).toEqual(["broken"]);
    vi.advanceTimersByTime(2499);
    expect(ui().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(ui().toasts).toEqual([]);
  });

  it("a dropped notice's timer does not remove a later one", () => {
    for (let i = 0; i < 6; i++) ui().toast(`n${i}`);
    vi.advanceTimersByTime(3500);
    expect(ui().toasts).toEqual([]);
    ui().toast("late");
    vi.advanceTimersByTime(100);
    expect(ui().toasts.map((t) => t.text)).toEqual(["late"]);
  });
});

describe("menus, dialogs and overrides", () => {
  it("opening a dialog closes the menu", () => {
    ui().openMenu(10, 20, [{ label: "Play" }]);
    expect(ui().menu).toMatchObject({ x: 10, y: 20 });
    ui().openDialog({ kind: "confirm", title: "Delete", message: "Sure?", onConfirm: () => {} });
    expect(ui().menu).toBeNull();
    ui().closeDialog();
    expect(ui().dialog).toBeNull();
  });

  it("makes a new map for every override", () => {
    const before = ui().favs;
    ui().setFav(3, true);
    ui().setRating(3, 4);
    expect(before).toEqual({});
    expect(ui().favs).toEqual({ 3: true });
    expect(ui().ratings).toEqual({ 3: 4 });
  });
});

describe("playlists", () => {
  const list = [{ id: 1, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 3 }];

  it("a library bump reloads the playlists", async () => {
    bridge.on("playlists", () => list);
    ui().bumpLibrary();
    expect(ui().libraryVersion).toBe(1);
    await settle();
    expect(ui().playlists).toEqual(list);
  });

  it("a failed reload keeps the old list and shows the error text", async () => {
    useUiStore.setState({ playlists: list as never });
    bridge.on("playlists", () => {
      throw "database is locked";
    });
    await ui().refreshPlaylists();
    expect(ui().playlists).toEqual(list);
    expect(ui().toasts).toMatchObject([{ text: "database is locked", kind: "error" }]);
  });
});
