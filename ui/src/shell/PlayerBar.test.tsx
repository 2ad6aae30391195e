import { useLayoutEffect, useRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { useSoundStore } from "../sound/soundStore";
import type { Station } from "../types";
import { PlayerBar, radioStatusText, routeToggle, StationArt, stationHash } from "./PlayerBar";
import { exportText, scanText, Sidebar } from "./Sidebar";
import { settle } from "../test/fakeBridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
const initialSound = useSoundStore.getState();
afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  useSoundStore.setState(initialSound, true);
  useUiStore.setState({ route: { name: "albums" }, history: [], scan: null, exportJob: null, playlists: [] });
});

const station: Station = {
  id: 1, uuid: null, name: "Radio City", url: "http://x", homepage: null, favicon: null, country: null, codec: null,
  bitrate: null, tags: null,
};
const disabled = (name: string) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled;

describe("player bar", () => {
  it("with nothing to play disables the transport and says so", () => {
    render(<PlayerBar />);
    expect(screen.getByText("Nothing playing")).toBeTruthy();
    expect([disabled("Play"), disabled("Previous"), disabled("Next"), disabled("Shuffle off")]).toEqual([true, true, true, false]);
  });

  it("with radio on keeps play and shuffle, disables skipping, and shows the status line", () => {
    usePlayerStore.setState({ radio: { station, title: null, status: "playing" }, position: 75 });
    render(<PlayerBar />);
    expect([disabled("Play"), disabled("Previous"), disabled("Next"), disabled("Repeat: off")]).toEqual([false, true, true, false]);
    expect(screen.getByText("LIVE · 1:15")).toBeTruthy();
    expect(screen.queryByRole("slider", { name: "Seek" })).toBeNull();
  });

  it("shows a song without an album with its artist alone, and its title goes nowhere", () => {
    usePlayerStore.setState({ current: song(3, { album: null, albumId: null, artist: "Ilai" }), queue: [3] });
    render(<PlayerBar />);
    expect(screen.getByText("Ilai")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Song 3" }));
    expect(useUiStore.getState().route).toEqual({ name: "albums" });
  });

  it.each([
    [{ muted: false, volume: 0 }, "lucide-volume-x"],
    [{ muted: true, volume: 0.8 }, "lucide-volume-x"],
    [{ muted: false, volume: 0.3 }, "lucide-volume-1"],
    [{ muted: false, volume: 0.5 }, "lucide-volume-2"],
  ])("speaker for %j", (state, icon) => {
    usePlayerStore.setState(state);
    render(<PlayerBar />);
    const button = screen.getByRole("button", { name: state.muted ? "Unmute" : "Mute" });
    expect(button.querySelector("svg")?.getAttribute("class")).toContain(icon);
  });

  it.each([
    [{ volume: 0.3, muted: false }, "0.3", "30%"],
    [{ volume: 0.857, muted: false }, "0.86", "86%"],
    [{ volume: 0.8, muted: true }, "0", "0%"],
  ])("the volume slider at %j reports the shown value", (state, now, text) => {
    usePlayerStore.setState(state);
    render(<PlayerBar />);
    const slider = screen.getByRole("slider", { name: "Volume" });
    expect([slider.getAttribute("aria-valuenow"), slider.getAttribute("aria-valuetext")]).toEqual([now, text]);
  });

  it("the seek slider reports the position as a time", () => {
    usePlayerStore.setState({ current: song(3), queue: [3], position: 75.4, duration: 200 });
    render(<PlayerBar />);
    const slider = screen.getByRole("slider", { name: "Seek" });
    expect([slider.getAttribute("aria-valuenow"), slider.getAttribute("aria-valuetext")]).toEqual(["75.4", "1:15"]);
  });

  it("names the sound button for the upmix alone", () => {
    useSoundStore.setState({ enabled: false, activeOutput: "upmix" });
    render(<PlayerBar />);
    expect(screen.getByRole("button", { name: "Sound (effects on)" }).className).toContain("text-amber");
  });

  it("Queue opens the queue and a second press goes back", () => {
    routeToggle("queue");
    expect(useUiStore.getState().route).toEqual({ name: "queue" });
    routeToggle("queue");
    expect(useUiStore.getState().route).toEqual({ name: "albums" });
  });

  it.each([
    ["connecting", "Tuning in…"],
    ["error", "Station offline — press play to retry"],
    ["playing", "LIVE · 0:42"],
  ])("radio status %s", (status, text) => {
    expect(radioStatusText(status, 42)).toBe(text);
  });

  it("hashes station names by code point, taking a character's first code unit", () => {
    expect(stationHash("Radio")).toBe(78717915);
    // The emoji counts once (its high surrogate), not as two code units.
    expect(stationHash("a😀")).toBe(Math.abs((97 * 31 + 0xd83d) | 0));
  });
});

describe("station art", () => {
  const tile = (c: HTMLElement) => c.querySelector("svg") !== null && c.querySelector("img") === null;
  const fail = (c: HTMLElement) => act(() => void c.querySelector("img")?.dispatchEvent(new Event("error")));
  const art = (favicon: string | null) => <StationArt station={{ name: "Radio City", favicon }} className="w-14 h-14" />;

  it("shows the favicon, the tile once it fails for as long as the address stays, and tries a new address", () => {
    const { container, rerender } = render(art("https://a.example/icon.png"));
    expect(container.querySelector("img")?.getAttribute("src")).toBe("https://a.example/icon.png");
    fail(container);
    expect(tile(container)).toBe(true);
    rerender(art("https://a.example/icon.png"));
    expect(tile(container)).toBe(true);
    rerender(art("https://b.example/icon.png"));
    expect(container.querySelector("img")?.getAttribute("src")).toBe("https://b.example/icon.png");
    // Back to the first address: it is tried again.
    rerender(art("https://a.example/icon.png"));
    expect(container.querySelector("img")).not.toBeNull();
    fail(container);
    expect(tile(container)).toBe(true);
  });

  // The page may load https pictures and pictures carried in data: addresses; anything else would
  // be refused and is drawn as the tile at once.
  it.each([
    ["an https address", "https://a.example/icon.png", true],
    ["a PNG in a data: address", "data:image/png;base64,iVBORw0KGgo=", true],
    ["an SVG in a data: address, upper-case scheme", "DATA:image/svg+xml,%3Csvg%2F%3E", true],
    ["an http address", "http://a.example/icon.png", false],
    ["a data: address of a page", "data:text/html,<b>x</b>", false],
    ["a script address", "javascript:alert(1)", false],
  ])("%s (%s): picture shown: %s", (_, favicon, shown) => {
    const { container } = render(art(favicon));
    expect(container.querySelector("img")?.getAttribute("src") ?? null).toBe(shown ? favicon : null);
    expect(tile(container)).toBe(!shown);
  });

  it("turns into the tile when the favicon fails before the first render's effects have run", () => {
    // The error arrives during the commit of the first render, ahead of every passive effect.
    function FailsAtOnce() {
      const box = useRef<HTMLDivElement>(null);
      useLayoutEffect(() => void box.current?.querySelector("img")?.dispatchEvent(new Event("error")), []);
      return <div ref={box}>{art("https://blocked.example/icon.png")}</div>;
    }
    const { container } = render(<FailsAtOnce />);
    expect(tile(container)).toBe(true);
  });
});

describe("sidebar", () => {
  it.each([
    [{ phase: "discovering", processed: 0, total: 0 }, "Looking for music…"],
    [{ phase: "finishing", processed: 10, total: 10 }, "Organising albums…"],
    [{ phase: "reading", processed: 1200, total: 20000 }, "Reading 1,200 of 20,000"],
  ])("scan %j", (scan, text) => {
    expect(scanText(scan)).toBe(text);
  });

  it.each([
    [{ done: 0, total: 3, current: "a.mp3" }, "Exporting 1 of 3 · a.mp3"],
    [{ done: 3, total: 3, current: "" }, "Exporting 3 of 3"],
  ])("export %j", (job, text) => {
    expect(exportText(job)).toBe(text);
  });

  const root = (path: string | null, folders: string[]) => ({
    path, name: "x", crumbs: [], songs: [], totalSongs: 0,
    folders: folders.map((f) => ({ path: f, name: f.slice(1), songCount: f === "/b" ? 0 : 5, duration: 0, artworkPath: null, isLibraryFolder: true })),
  });

  it.each([
    [null, ["/a", "/b"], "Library Folders"],
    ["/music", ["/a"], "Collections"],
    [null, [], null],
  ])("root %s with %j is headed %s", async (path, folders, heading) => {
    bridge.on("folder", () => root(path, folders));
    render(<Sidebar />);
    await act(() => settle());
    expect(screen.queryByText("Library Folders") ?? screen.queryByText("Collections"))[heading ? "toBeTruthy" : "toBeNull"]();
    if (heading) expect(screen.getByText(heading)).toBeTruthy();
  });

  it("makes normal playlists and mixtapes drop targets, not smart ones, and shows no count of 0", async () => {
    useUiStore.setState({
      playlists: [
        { id: 1, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 0 },
        { id: 2, name: "Drive", kind: "mixtape", rules: null, meta: null, songCount: 4 },
        { id: 3, name: "Top", kind: "smart", rules: null, meta: null, songCount: 9 },
      ],
    });
    render(<Sidebar />);
    // The folder list the sidebar asks for comes in before the look.
    await act(() => settle());
    const attr = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) }).getAttribute("data-drop-playlist");
    expect([attr("Gym"), attr("Drive"), attr("Top")]).toEqual(["1", "2", null]);
    expect(screen.getByRole("button", { name: /^Gym/ }).textContent).toBe("Gym");
  });

  it("the scan box pulses in full while discovering", async () => {
    useUiStore.setState({ scan: { phase: "discovering", processed: 0, total: 0 } });
    render(<Sidebar />);
    await act(() => settle());
    expect(screen.getByText("Looking for music…").parentElement?.querySelector(".animate-pulse")).not.toBeNull();
  });
});
