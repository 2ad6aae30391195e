// Favourite flags and ratings set in the window, and the same songs changed by another program
// afterwards: a later change told by the core shows in place of the window's earlier marks.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { registerBackendEvents } from "../events";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { song } from "../songs/testSongs";
import { settle } from "../test/fakeBridge";
import type { Song } from "../types";
import { SongList } from "./SongList";

/** What the library file holds; the window's commands and another program both change it. */
const library = new Map<number, Song>();
/** get_songs answers are held while this is set, until it is called. */
let holdReads: Promise<void> | null = null;

/** The songs page: it reads the library again at each library version, as the views do. */
function Songs() {
  useUiStore((s) => s.libraryVersion);
  const rows = [...library.values()].map((s) => ({ ...s }));
  return <SongList count={rows.length} getSong={(i) => rows[i]} onPlay={() => {}} showRating />;
}

const elsewhere = (id: number, patch: Partial<Song>) => library.set(id, { ...(library.get(id) as Song), ...patch });
const stars = () => screen.getByRole("radiogroup").getAttribute("aria-label");
const heart = () => screen.getByRole("button", { name: /favourites$/ }).getAttribute("aria-label");

let stop: () => void = () => {};
beforeEach(async () => {
  library.clear();
  library.set(1, song(1));
  holdReads = null;
  useUiStore.setState({ favs: {}, ratings: {} });
  usePlayerStore.setState({ current: null, songs: new Map() });
  bridge
    .on("rate_song", ({ songId, stars }) => void elsewhere(songId as number, { rating: stars as number }))
    .on("favorite_toggle", ({ songId }) => {
      const flag = !library.get(songId as number)?.favorite;
      elsewhere(songId as number, { favorite: flag });
      return flag;
    })
    .on("get_songs", async ({ ids }) => {
      const read = (ids as number[]).flatMap((id) => (library.has(id) ? [{ ...(library.get(id) as Song) }] : []));
      if (holdReads) await holdReads;
      return read;
    });
  stop = registerBackendEvents();
  await settle();
});
afterEach(() => stop());

async function markInWindow() {
  fireEvent.click(screen.getByRole("radio", { name: "4 stars" }));
  await waitFor(() => expect(stars()).toBe("4 stars"));
  fireEvent.click(screen.getByRole("button", { name: "Add to favourites" }));
  await waitFor(() => expect(heart()).toBe("Remove from favourites"));
}

describe("a song marked in the window, then changed by another program", () => {
  it("shows the other program's stars and heart, and the next click acts on those", async () => {
    render(<Songs />);
    await markInWindow();
    elsewhere(1, { rating: 1, favorite: false });
    act(() => bridge.send("library-changed"));
    await waitFor(() => expect([stars(), heart()]).toEqual(["1 star", "Add to favourites"]));
    fireEvent.click(screen.getByRole("button", { name: "Add to favourites" }));
    await waitFor(() => expect(heart()).toBe("Remove from favourites"));
    expect(library.get(1)?.favorite).toBe(true);
  });

  it("the playing song's copy takes the library's values too", async () => {
    render(<Songs />);
    usePlayerStore.setState({ current: song(1) });
    await markInWindow();
    elsewhere(1, { rating: 2, favorite: false });
    act(() => bridge.send("library-changed"));
    await waitFor(() => expect(usePlayerStore.getState().current).toMatchObject({ rating: 2, favorite: false }));
    expect(useUiStore.getState()).toMatchObject({ favs: { 1: false }, ratings: { 1: 2 } });
  });

  it("a mark made while the library is read again is kept over the older read", async () => {
    render(<Songs />);
    await markInWindow();
    elsewhere(1, { rating: 1 });
    let release: () => void = () => {};
    holdReads = new Promise((r) => (release = r));
    act(() => bridge.send("library-changed"));
    await waitFor(() => expect(bridge.callsOf("get_songs")).toHaveLength(1));
    fireEvent.click(screen.getByRole("radio", { name: "3 stars" }));
    await waitFor(() => expect(stars()).toBe("3 stars"));
    await act(async () => {
      release();
      await settle();
    });
    expect(stars()).toBe("3 stars");
    expect(library.get(1)?.rating).toBe(3);
  });

  it("a song the library no longer has loses the window's marks", async () => {
    render(<Songs />);
    await markInWindow();
    library.delete(1);
    act(() => bridge.send("library-changed"));
    await waitFor(() => expect([useUiStore.getState().favs, useUiStore.getState().ratings]).toEqual([{}, {}]));
  });
});
