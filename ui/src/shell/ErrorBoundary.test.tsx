import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import type { Settings } from "../types";
import App from "./App";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Each part of the window can be made to throw while it draws.
const { faults, faulty } = vi.hoisted(() => {
  const faults = new Set<string>();
  function faulty<P extends object>(part: string, Real: (props: P) => unknown) {
    return function Faulty(props: P) {
      if (faults.has(part)) throw new Error(`the ${part} broke`);
      return Real(props);
    };
  }
  return { faults, faulty };
});
vi.mock("./Sidebar", async (load) => {
  const m = await load<typeof import("./Sidebar")>();
  return { ...m, Sidebar: faulty("sidebar", m.Sidebar) };
});
vi.mock("./RouteView", async (load) => {
  const m = await load<typeof import("./RouteView")>();
  return { ...m, RouteView: faulty("view", m.RouteView) };
});
vi.mock("./PlayerBar", async (load) => {
  const m = await load<typeof import("./PlayerBar")>();
  return { ...m, PlayerBar: faulty("player bar", m.PlayerBar) };
});
vi.mock("./Toasts", async (load) => {
  const m = await load<typeof import("./Toasts")>();
  return { ...m, Toasts: faulty("notices", m.Toasts) };
});
vi.mock("../dialogs/ConfirmDialog", async (load) => {
  const m = await load<typeof import("../dialogs/ConfirmDialog")>();
  return { ...m, ConfirmDialog: faulty("dialog", m.ConfirmDialog) };
});

const initialUi = useUiStore.getState();
const initialPlayer = usePlayerStore.getState();
const ui = () => useUiStore.getState();
const settings: Settings = {
  musicFolder: "/m", folders: ["/m"], watchEnabled: true, scanning: false, composerFallback: true, cleanupPatterns: [],
};
const folderRoot = {
  path: "/m", name: "m", crumbs: [{ name: "m", path: "/m" }], totalSongs: 0, songs: [],
  folders: [{ name: "Live", path: "/m/Live", isLibraryFolder: false, songCount: 3, duration: 600, artworkPath: null }],
};

let logged: string[];
beforeEach(() => {
  useUiStore.setState(initialUi, true);
  usePlayerStore.setState(initialPlayer, true);
  localStorage.clear();
  bridge.on("get_settings", () => settings).on("albums", () => []).on("folder", () => folderRoot).on("playlists", () => []);
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(" ")));
});
afterEach(() => {
  faults.clear();
  vi.restoreAllMocks();
});

const confirm = () =>
  ui().openDialog({ kind: "confirm", title: "Remove Live?", message: "It goes from the library.", onConfirm: () => undefined });

// Each part, as the window shows it when it draws well.
const parts: Record<string, () => HTMLElement | null> = {
  sidebar: () => screen.queryByRole("navigation", { name: "Library" }),
  view: () => screen.queryByRole("heading", { level: 1, name: "Albums" }),
  "player bar": () => screen.queryByRole("button", { name: "Previous" }),
  dialog: () => screen.queryByText("It goes from the library."),
  notices: () => screen.queryByText("Scan finished"),
};

async function drawWindow(): Promise<void> {
  render(<App />);
  await act(() => settle());
  act(() => {
    confirm();
    ui().toast("Scan finished");
  });
}

describe("a part of the window that fails to draw", () => {
  it.each(Object.keys(parts))("the %s shows a notice, is logged, and the rest stays", async (part) => {
    faults.add(part);
    await drawWindow();

    expect(parts[part]()).toBeNull();
    expect(screen.getByText(part === "dialog" ? "This dialog could not be shown." : "Something went wrong here.")).toBeTruthy();
    for (const other of Object.keys(parts).filter((p) => p !== part)) expect(parts[other](), other).not.toBeNull();
    expect(screen.getByPlaceholderText("Search your music")).toBeTruthy();
    // The part's name, the error and where it was thrown, and the components it was in.
    const report = logged.find((line) => line.includes("failed to draw"));
    expect(report).toMatch(new RegExp(`^The (confirm |menus and )?${part} failed to draw: Error: the ${part} broke\\n\\s+at `));
    expect(report).toContain("In components:");
    expect(report).toContain("Faulty");

    // Still broken, a try shows the notice again; mended, the part comes back.
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    expect(parts[part]()).toBeNull();
    faults.delete(part);
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await act(() => settle());
    expect(parts[part]()).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Try Again" })).toBeNull();
  });

  it("the view area draws again when the route changes", async () => {
    faults.add("view");
    await drawWindow();
    act(() => ui().closeDialog());
    expect(screen.getByText("Something went wrong here.")).toBeTruthy();
    faults.delete("view");
    fireEvent.click(screen.getByRole("button", { name: "Radio" }));
    await act(() => settle());
    expect(screen.getByRole("heading", { level: 1, name: "Radio" })).toBeTruthy();
    expect(screen.queryByText("Something went wrong here.")).toBeNull();
  });

  it("a failed dialog closes like any other", async () => {
    faults.add("dialog");
    await drawWindow();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(ui().dialog).toBeNull();
    expect(screen.queryByText("This dialog could not be shown.")).toBeNull();
  });
});
