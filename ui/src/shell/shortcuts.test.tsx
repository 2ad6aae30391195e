import { describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import type { ReactNode } from "react";
import { runShortcut, shortcutFor, useShortcuts, type KeyInfo, type ShortcutAction } from "./shortcuts";
import { useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { useSoundStore } from "../sound/soundStore";
import { settle } from "../test/fakeBridge";
import { AddStationDialog } from "../radio/RadioView";
import { DialogHost } from "./DialogHost";

const key = (k: string, mods: Partial<KeyInfo> = {}): KeyInfo => ({
  key: k, ctrlKey: false, metaKey: false, shiftKey: false, ...mods,
});

describe("shortcutFor", () => {
  it.each<[string, KeyInfo, unknown]>([
    ["Space", key(" "), { kind: "toggle" }],
    ["Ctrl+Space still toggles", key(" ", { ctrlKey: true }), { kind: "toggle" }],
    ["Ctrl+Right", key("ArrowRight", { ctrlKey: true }), { kind: "next" }],
    ["Meta+Left", key("ArrowLeft", { metaKey: true }), { kind: "prev" }],
    ["Right", key("ArrowRight"), { kind: "seekBy", seconds: 5 }],
    ["Shift+Right", key("ArrowRight", { shiftKey: true }), { kind: "seekBy", seconds: 30 }],
    ["Left", key("ArrowLeft"), { kind: "seekBy", seconds: -5 }],
    ["Shift+Left", key("ArrowLeft", { shiftKey: true }), { kind: "seekBy", seconds: -30 }],
    ["Ctrl+Up", key("ArrowUp", { ctrlKey: true }), { kind: "volumeBy", delta: 0.1 }],
    ["Ctrl+Down", key("ArrowDown", { ctrlKey: true }), { kind: "volumeBy", delta: -0.1 }],
    ["Ctrl+F", key("f", { ctrlKey: true }), { kind: "focusSearch" }],
    ["Ctrl+Shift+F", key("F", { ctrlKey: true, shiftKey: true }), { kind: "focusSearch" }],
    ["/", key("/"), { kind: "focusSearch" }],
    ["Ctrl+L", key("l", { ctrlKey: true }), { kind: "favorite" }],
    ["Ctrl+[", key("[", { ctrlKey: true }), { kind: "back" }],
    ["S", key("s"), { kind: "shuffle" }],
    ["Shift+S", key("S", { shiftKey: true }), { kind: "shuffle" }],
    ["R", key("r"), { kind: "repeat" }],
    ["M", key("m"), { kind: "mute" }],
    ["E", key("e"), { kind: "equalizer" }],
    ["Ctrl+S keeps its default", key("s", { ctrlKey: true }), null],
    ["Up alone", key("ArrowUp"), null],
    ["Ctrl+/", key("/", { ctrlKey: true }), null],
    ["F alone", key("f"), null],
    ["[ alone", key("["), null],
    ["Enter", key("Enter"), null],
  ])("%s", (_name, info, action) => {
    expect(shortcutFor(info)).toEqual(action);
  });
});

function Host({ children }: { children?: ReactNode }) {
  useShortcuts();
  return (
    <div>
      <input aria-label="box" />
      <select aria-label="pick">
        <option>a</option>
      </select>
      <p>text</p>
      <DialogHost />
      {children}
    </div>
  );
}

describe("useShortcuts", () => {
  function press(target: Element | Window, k: string, mods: Partial<KeyInfo> = {}) {
    const e = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  }

  it("takes keys on the page, not in fields or while a dialog is open", () => {
    const { getByLabelText, getByText } = render(<Host />);
    let focused = 0;
    const onFocus = () => focused++;
    window.addEventListener("zuna:focus-search", onFocus);
    try {
      expect(press(getByText("text"), " ")).toBe(true);
      expect(press(getByText("text"), "q")).toBe(false);
      expect(press(getByLabelText("box"), " ")).toBe(false);
      expect(press(getByLabelText("pick"), "ArrowRight")).toBe(false);
      expect(press(getByText("text"), "/")).toBe(true);
      expect(focused).toBe(1);
      act(() => useUiStore.getState().openDialog({ kind: "confirm", title: "t", message: "m", onConfirm: () => {} }));
      expect(press(getByText("text"), " ")).toBe(false);
      expect(press(getByText("text"), "/")).toBe(false);
      expect(focused).toBe(1);
    } finally {
      window.removeEventListener("zuna:focus-search", onFocus);
      act(() => useUiStore.getState().closeDialog());
    }
  });

  it("rest under a dialog a page opens itself, whose focused button keeps Space", () => {
    const spies = { toggle: vi.fn(), toggleShuffle: vi.fn(), cycleRepeat: vi.fn(), toggleMute: vi.fn() };
    usePlayerStore.setState(spies);
    render(
      <Host>
        <AddStationDialog onClose={vi.fn()} onAdded={vi.fn()} />
      </Host>,
    );
    const cancel = screen.getByRole("button", { name: "Cancel" });
    act(() => cancel.focus());
    expect(["s", "r", "m", " "].map((k) => press(cancel, k))).toEqual([false, false, false, false]);
    expect(press(screen.getByText("text"), "s")).toBe(false);
    for (const spy of Object.values(spies)) expect(spy).not.toHaveBeenCalled();
  });

  it("Ctrl+[ goes back and Ctrl+L without a song is still taken", () => {
    const { getByText } = render(<Host />);
    useUiStore.getState().go({ name: "songs" });
    expect(press(getByText("text"), "[", { ctrlKey: true })).toBe(true);
    expect(useUiStore.getState().route).toEqual({ name: "albums" });
    expect(press(getByText("text"), "l", { ctrlKey: true })).toBe(true);
    expect(bridge.callsOf("favorite_toggle")).toEqual([]);
  });
});

describe("runShortcut", () => {
  const playerActions = ["toggle", "next", "prev", "seek", "setVolume", "toggleShuffle", "cycleRepeat", "toggleMute"] as const;

  it.each<[ShortcutAction, string, unknown[]]>([
    [{ kind: "toggle" }, "toggle", []],
    [{ kind: "next" }, "next", []],
    [{ kind: "prev" }, "prev", []],
    [{ kind: "seekBy", seconds: 5 }, "seek", [47]],
    [{ kind: "seekBy", seconds: -30 }, "seek", [12]],
    [{ kind: "volumeBy", delta: 0.1 }, "setVolume", [0.6]],
    [{ kind: "volumeBy", delta: -0.1 }, "setVolume", [0.4]],
    [{ kind: "shuffle" }, "toggleShuffle", []],
    [{ kind: "repeat" }, "cycleRepeat", []],
    [{ kind: "mute" }, "toggleMute", []],
  ])("%j calls the player's %s%j", (action, name, args) => {
    const spies = Object.fromEntries(playerActions.map((a) => [a, vi.fn()]));
    usePlayerStore.setState({ ...spies, position: 42, volume: 0.5 });
    runShortcut(action);
    for (const a of playerActions) {
      if (a === name) expect(spies[a].mock.calls.map((c) => c.map((v: number) => Math.round(v * 1000) / 1000))).toEqual([args]);
      else expect(spies[a]).not.toHaveBeenCalled();
    }
  });

  it("E switches the equaliser", () => {
    const before = useSoundStore.getState().enabled;
    runShortcut({ kind: "equalizer" });
    expect(useSoundStore.getState().enabled).toBe(!before);
    runShortcut({ kind: "equalizer" });
    expect(useSoundStore.getState().enabled).toBe(before);
  });

  it("Ctrl+L flips the current song's favourite in the store and the player", async () => {
    const patchSong = vi.fn();
    usePlayerStore.setState({ current: { id: 7 } as never, patchSong });
    bridge.on("favorite_toggle", ({ songId }) => songId === 7);
    runShortcut({ kind: "favorite" });
    await settle();
    expect(bridge.callsOf("favorite_toggle").map((c) => c.args)).toEqual([{ songId: 7 }]);
    expect(useUiStore.getState().favs).toEqual({ 7: true });
    expect(patchSong).toHaveBeenCalledWith(7, { favorite: true });
  });

  it("a failed favourite change shows the core's text and changes nothing", async () => {
    const patchSong = vi.fn();
    usePlayerStore.setState({ current: { id: 8 } as never, patchSong });
    bridge.on("favorite_toggle", () => {
      throw "Query returned no rows";
    });
    runShortcut({ kind: "favorite" });
    await settle();
    expect(useUiStore.getState().favs[8]).toBeUndefined();
    expect(patchSong).not.toHaveBeenCalled();
    expect(useUiStore.getState().toasts.at(-1)).toMatchObject({ text: "Query returned no rows", kind: "error" });
  });
});
