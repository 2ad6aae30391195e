import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { RadioState } from "../player/playerStore";
import type { Station } from "../types";

// The spectrum's audio graph needs Web Audio, which the test page lacks.
vi.mock("../sound/soundStore", () => ({ refreshSoundGraph: vi.fn() }));

import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { seedColor } from "../ui/format";
import { NowPlayingView } from "../views/NowPlaying";

const station: Station = {
  id: 3, uuid: "u-1", name: "Loopback FM", url: "http://127.0.0.1:1/live", homepage: null,
  favicon: null, country: null, codec: "MP3", bitrate: 128, tags: null,
};

function show(radio: RadioState | null, isPlaying: boolean) {
  act(() => usePlayerStore.setState({ radio, isPlaying }));
}

const cassette = () => screen.getByRole("img", { name: /^Cassette: / });
const texts = () => [...cassette().querySelectorAll("text")].map((t) => t.textContent);

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  useUiStore.setState({ route: { name: "nowPlaying" } });
  act(() => usePlayerStore.setState({ radio: null, isPlaying: false, current: null }));
});

describe("the now-playing page while a station plays", () => {
  test.each([
    ["tuning in", { station, title: null, status: "connecting" }, false, "Tuning in…", "Loopback FM", false],
    ["live with a stream title", { station, title: "Fake Song One", status: "playing" }, true, "Live radio", "Fake Song One", true],
    ["re-tuning keeps the last title", { station, title: "Fake Song One", status: "connecting" }, false, "Tuning in…", "Fake Song One", false],
    ["stopped by pause", { station, title: null, status: "playing" }, false, "Live radio", "Loopback FM", false],
    ["failed", { station, title: null, status: "error" }, false, "Live radio", "Loopback FM", false],
  ] as const)("%s", (_, radio, isPlaying, subtitle, heading, spinning) => {
    render(<NowPlayingView />);
    show({ ...radio }, isPlaying);
    expect(cassette().getAttribute("aria-label")).toBe("Cassette: Loopback FM, side A");
    // Label: the station name over the status line; the tape window reads LIVE; the tape sits half way.
    expect(texts()).toEqual(["Loopback FM", subtitle, "A", "LIVE", "STEREO"]);
    expect(cassette().querySelector("[data-pack=left]")?.getAttribute("r")).toBe("31.5");
    // The reels turn on layers of their own, beside the picture.
    const reels = [...(cassette().parentElement as HTMLElement).querySelectorAll("[data-reel]")];
    expect(reels.map((r) => r.classList.contains("running"))).toEqual([spinning, spinning]);
    // The label colour comes from the length of the station name.
    expect(cassette().innerHTML).toContain(seedColor("Loopback FM".length));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(heading);
    expect(document.querySelector("canvas")).not.toBeNull();
  });

  test("the station's button goes back to the radio page", () => {
    render(<NowPlayingView />);
    show({ station, title: "Fake Song One", status: "playing" }, true);
    fireEvent.click(screen.getByRole("button", { name: "Loopback FM" }));
    expect(useUiStore.getState().route).toEqual({ name: "radio" });
  });

  test("the song page comes back once the radio stops", () => {
    render(<NowPlayingView />);
    show({ station, title: null, status: "playing" }, true);
    expect(screen.getByRole("img", { name: /Loopback FM/ })).toBeTruthy();
    show(null, false);
    expect(screen.queryByRole("img", { name: /Loopback FM/ })).toBeNull();
    expect(screen.getByText("No tape in the deck")).toBeTruthy();
  });
});
