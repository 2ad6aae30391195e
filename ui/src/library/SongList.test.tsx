import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { song } from "../songs/testSongs";
import { AlbumTrackRow } from "../views/Albums";
import { SongList } from "./SongList";

const moon = song(1, { title: "Moon River" });

// Both kinds of song row: the song table and an album side's track row.
const rows: [string, (onPlay: () => void) => void][] = [
  ["song table", (onPlay) => render(<SongList count={1} getSong={() => moon} onPlay={onPlay} showRating />)],
  ["album track", (onPlay) => render(<AlbumTrackRow song={moon} n={1} onPlay={onPlay} />)],
];

describe.each(rows)("%s row double-click", (_row, mount) => {
  it("on the row's own text plays the row", () => {
    const onPlay = vi.fn();
    mount(onPlay);
    fireEvent.doubleClick(screen.getByText("Moon River"));
    expect(onPlay).toHaveBeenCalledTimes(1);
  });

  // On the Songs page a row's play replaces the queue with the whole library: a quick double
  // press on a heart or a star must not do that.
  it.each(["Add to favourites", "More", "Play Moon River"])("on its %s button does not play the row", (name) => {
    const onPlay = vi.fn();
    mount(onPlay);
    fireEvent.doubleClick(screen.getByRole("button", { name }).querySelector("svg") as Element);
    fireEvent.doubleClick(screen.getByRole("button", { name }));
    expect(onPlay).not.toHaveBeenCalled();
  });
});

it("a double-click on a song table row's stars or album link does not play the row", () => {
  const onPlay = vi.fn();
  rows[0][1](onPlay);
  fireEvent.doubleClick(screen.getByRole("radio", { name: "3 stars" }));
  fireEvent.doubleClick(screen.getByRole("button", { name: "Album" }));
  expect(onPlay).not.toHaveBeenCalled();
});
