import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { useUiStore } from "../stores/uiStore";
import { WelcomeView } from "./WelcomeView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initial = useUiStore.getState();
const ui = () => useUiStore.getState();
afterEach(() => {
  cleanup();
  useUiStore.setState(initial, true);
});

const buttons = () => screen.getAllByRole("button") as HTMLButtonElement[];

async function pickFolder(answer: unknown) {
  const onSkip = vi.fn();
  render(<WelcomeView onSkip={onSkip} />);
  fireEvent.click(screen.getByRole("button", { name: /Select Music Folder/ }));
  await act(() => settle());
  expect(bridge.dialogs.map((d) => d.options)).toEqual([{ directory: true, multiple: false, title: "Select your music folder" }]);
  await act(async () => {
    bridge.answerDialog(answer);
    await settle(1);
  });
  return onSkip;
}

describe("welcome screen", () => {
  it("reads as the first screen of a new library", () => {
    render(<WelcomeView onSkip={() => undefined} />);
    expect(screen.getByRole("heading", { name: "Welcome to Zunavo" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Cassette: Zunavo, side A" })).toBeTruthy();
    expect(screen.getByText(/Nothing is moved, copied or uploaded\./)).toBeTruthy();
    expect(buttons().map((b) => b.textContent?.trim())).toEqual(["Select Music Folder", "Skip for now"]);
  });

  it("a chosen folder becomes the music folder; the buttons wait for the answer", async () => {
    let answer: (v: unknown) => void = () => undefined;
    bridge.on("set_music_folder", () => new Promise((r) => (answer = r)));
    await pickFolder("/home/me/Music");
    expect(ui().scan).toEqual({ phase: "discovering", processed: 0, total: 0 });
    expect(buttons().every((b) => b.disabled)).toBe(true);
    await act(async () => {
      answer({ musicFolder: "/home/me/Music", folders: ["/home/me/Music"], watchEnabled: true, scanning: true, composerFallback: true, cleanupPatterns: [] });
      await settle();
    });
    expect(bridge.callsOf("set_music_folder")[0].args).toEqual({ path: "/home/me/Music" });
    expect(ui().settings?.musicFolder).toBe("/home/me/Music");
    expect(buttons().some((b) => b.disabled)).toBe(false);
  });

  it("a refused folder clears the scan mark, shows the core's text and enables the buttons again", async () => {
    bridge.on("set_music_folder", () => {
      throw "No such file or directory (os error 2)";
    });
    await pickFolder("/gone");
    await act(() => settle());
    expect(ui().scan).toBeNull();
    expect(ui().toasts.map((t) => [t.text, t.kind])).toEqual([["No such file or directory (os error 2)", "error"]]);
    expect(buttons().some((b) => b.disabled)).toBe(false);
  });

  it("cancelling the picker changes nothing; Skip hands over to the root", async () => {
    const onSkip = await pickFolder(null);
    expect(bridge.callsOf("set_music_folder")).toEqual([]);
    expect(ui().scan).toBeNull();
    expect(buttons().some((b) => b.disabled)).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: /Skip for now/ }));
    expect(onSkip).toHaveBeenCalledTimes(1);
  });
});

describe("the welcome cassette while it waits", () => {
  afterEach(() => vi.useRealTimers());

  it("turns its reels on layers of their own, a few poses a second, outside its still picture", () => {
    vi.useFakeTimers();
    const { container } = render(<WelcomeView onSkip={() => undefined} />);
    const picture = screen.getByRole("img", { name: "Cassette: Zunavo, side A" });
    expect(picture.querySelectorAll("[data-reel], .reel")).toHaveLength(0);
    const reels = [...container.querySelectorAll<SVGElement>("[data-reel]")];
    expect(reels.map((r) => [r.parentElement === picture.parentElement, r.style.willChange])).toEqual([
      [true, "transform"],
      [true, "transform"],
    ]);
    const angle = () => reels.map((r) => Number(r.style.transform.match(/^rotate\(([\d.]+)deg\)$/)?.[1] ?? NaN));
    expect(angle()).toEqual([0, 0]);
    // Six poses a second with no song playing: a turn per 2.4 s, 25° a pose.
    const poses: number[] = [];
    for (let i = 0; i < 6; i++) {
      act(() => void vi.advanceTimersByTime(1000 / 6));
      poses.push(angle()[0]);
    }
    expect(poses.map((a) => Math.round(a))).toEqual([25, 50, 75, 100, 125, 150]);
    expect(angle()[1]).toBe(angle()[0]);
  });
});
