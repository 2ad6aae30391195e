// An album, artist or music director page refreshed after the library changed: a record that is
// gone takes its songs off the page, any other failure keeps them.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { AlbumView } from "./Albums";
import { ArtistView, ComposerView } from "./Artists";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const songs = [song(1), song(2), song(3)];
const album = { id: 4, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 3, duration: 600 };
const artist = { id: 4, name: "A. R.", artworkPath: null, songCount: 3, albumCount: 1 };
const initialPlayer = usePlayerStore.getState();

afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ toasts: [] });
  localStorage.clear();
});

const pages: [string, string, ReactElement, unknown, string][] = [
  ["album", "album", <AlbumView route={{ name: "album", id: 4 }} />, { album, songs }, "Album not found"],
  ["artist", "artist", <ArtistView route={{ name: "artist", id: 4 }} />, { artist, albums: [], songs }, "Artist not found"],
  [
    "music director",
    "composer",
    <ComposerView route={{ name: "composer", id: 4 }} />,
    { artist, albums: [], songs },
    "Music director not found",
  ],
];

const cases = pages.flatMap(([what, command, page, answer, notFound]) => [
  { what, command, page, answer, failure: notFound, gone: true },
  { what, command, page, answer, failure: "database is locked", gone: false },
]);

const toasts = () => useUiStore.getState().toasts.map((t) => t.text);

describe("a page refreshed after the library changed", () => {
  it.each(cases)("$what page answering “$failure”", async ({ command, page, answer, failure, gone }) => {
    const playSongs = vi.fn(async () => undefined);
    usePlayerStore.setState({ playSongs });
    bridge.on(command, () => answer);
    render(page);
    await act(() => settle());
    expect(screen.getAllByText("Song 2").length).toBeGreaterThan(0);

    bridge.on(command, () => {
      throw failure;
    });
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());

    if (gone) {
      // The page says the record is gone; none of its songs is offered.
      expect(screen.getByText(failure)).toBeTruthy();
      expect(screen.queryByText("Song 2")).toBeNull();
      expect(screen.queryByRole("button", { name: "Play" })).toBeNull();
      expect(screen.queryAllByRole("row")).toHaveLength(0);
    } else {
      // A failure of another kind is told, and the page as it was stays.
      expect(toasts()).toContain(failure);
      expect(screen.getAllByText("Song 2").length).toBeGreaterThan(0);
      expect(screen.getByRole("button", { name: "Play" })).toBeTruthy();
    }

    // The songs coming back bring the page back.
    bridge.on(command, () => answer);
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    expect(screen.queryByText(failure)).toBeNull();
    expect(screen.getAllByText("Song 2").length).toBeGreaterThan(0);
  });
});
