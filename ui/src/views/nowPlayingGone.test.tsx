// The now-playing page and the Queue page while the playing song's album is deleted on disk: the page keeps the
// song's own details without a notice, and stops listing the queued songs that went.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import type { Song } from "../types";
import { SongNowPlaying } from "./NowPlaying";
import { QueueView } from "./Songs";
import { forgetCheckedSongs } from "./goneSongs";

// The spectrum needs no sound graph here.
vi.mock("../sound/soundStore", () => ({ refreshSoundGraph: vi.fn() }));
// jsdom draws nothing; the spectrum then has no canvas to draw on.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ toasts: [] });
  localStorage.clear();
  forgetCheckedSongs();
});

// Songs 1 to 3 are the album "Roja"; song 9 is another album's and stays.
const roja = [1, 2, 3].map((id) => song(id, { albumId: 4, album: "Roja", title: `Roja ${id}` }));
const other = song(9, { albumId: 8, album: "Guna", title: "Kanmani" });
const album = { id: 4, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 3, duration: 600 };

/** The library as the core tells it: `deleted` songs flagged missing, `purged` ones not known at all. */
function library({ deleted = [] as number[], purged = [] as number[] } = {}) {
  const gone = deleted.length + purged.length > 0;
  bridge.on("album", () => {
    if (gone) throw "Album not found";
    return { album, songs: roja };
  });
  bridge.on("get_songs", ({ ids }) =>
    (ids as number[])
      .filter((id) => !purged.includes(id))
      .map((id) => [...roja, other].find((s) => s.id === id))
      .filter((s): s is Song => s !== undefined)
      .map((s) => (deleted.includes(s.id) ? { ...s, missing: true } : s)),
  );
  bridge.on("song_lyrics", () => null).on("playlists", () => []);
}

const listed = (title: string) => screen.queryAllByText(title).length;
const toasts = () => useUiStore.getState().toasts.map((t) => t.text);

describe("the playing song's album deleted on disk", () => {
  it.each([
    ["the Up next list", "off"],
    ["the queue panel", "queue"],
  ])("%s drops the songs that went; no notice at any library change", async (_where, panel) => {
    localStorage.setItem("zuna.nowPlayingPanel", panel);
    library();
    usePlayerStore.setState({
      queue: [1, 2, 3, 9],
      original: null,
      index: 0,
      current: roja[0],
      songs: new Map([...roja, other].map((s) => [s.id, s])),
    });
    render(<SongNowPlaying />);
    await act(() => settle());
    expect(listed("Roja 2")).toBe(1);
    expect(listed("Roja 3")).toBe(1);
    expect(listed("Kanmani")).toBe(1);

    library({ deleted: [1, 2], purged: [3] });
    for (let change = 0; change < 2; change++) {
      act(() => useUiStore.getState().bumpLibrary());
      await act(() => settle());
    }

    expect(toasts()).toEqual([]);
    expect(listed("Roja 2")).toBe(0);
    expect(listed("Roja 3")).toBe(0);
    expect(listed("Kanmani")).toBe(1);
    // The playing song itself stays on the page, by what the player holds of it.
    expect(screen.getByRole("heading", { level: 1, name: "Roja 1" })).toBeTruthy();
    if (panel === "queue") expect(screen.getByText("Song 1 of 2 · 1 song left (3 min)")).toBeTruthy();
  });
});

describe("queued songs deleted on disk", () => {
  it("leave the Queue page, whose header and rows count only what is left", async () => {
    library();
    const jump = vi.fn();
    usePlayerStore.setState({
      queue: [9, 1, 2, 3],
      original: null,
      index: 0,
      current: other,
      songs: new Map([...roja, other].map((s) => [s.id, s])),
      jump,
    });
    render(<QueueView />);
    await act(() => settle());
    expect(screen.getByText("Song 1 of 4 songs · 3 songs up next")).toBeTruthy();

    library({ deleted: [1], purged: [2] });
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());

    expect(screen.getByText("Song 1 of 2 songs · 1 song up next")).toBeTruthy();
    expect(listed("Roja 1")).toBe(0);
    expect(listed("Roja 2")).toBe(0);
    expect(listed("Kanmani")).toBe(1);
    // The second row is the queue's fourth place: a double click plays that one.
    const row = screen.getByText("Roja 3").closest("[role=row]");
    expect(row).toBeTruthy();
    fireEvent.doubleClick(row!);
    expect(jump).toHaveBeenCalledWith(3);
  });
});
