import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { AlbumView } from "./Albums";
import { artistCounts } from "./Artists";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const album = { id: 1, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 12, duration: 2400 };
const twelve = Array.from({ length: 12 }, (_, i) => song(i + 1));
const initial = usePlayerStore.getState();

afterEach(() => {
  usePlayerStore.setState(initial, true);
  localStorage.clear();
});

async function openAlbum(songs = twelve, extra: Record<string, unknown> = {}) {
  const playSongs = vi.fn(async () => undefined);
  usePlayerStore.setState({ playSongs });
  bridge.on("album", () => ({ album: { ...album, ...extra }, songs }));
  render(<AlbumView route={{ name: "album", id: 1 }} />);
  await act(() => settle());
  return playSongs;
}

describe("album page in cassette mode", () => {
  it("numbers side B after side A and plays side B from the album's seventh song", async () => {
    const playSongs = await openAlbum();
    const sideB = screen.getByRole("region", { name: "Side B" });
    const numbers = [...sideB.querySelectorAll("[data-track]")].map((r) => r.textContent?.slice(0, 2));
    expect(numbers).toEqual(["07", "08", "09", "10", "11", "12"]);
    fireEvent.click(screen.getByRole("button", { name: /Play side B/ }));
    expect(playSongs).toHaveBeenCalledWith(twelve, 6);
  });

  it("draws only side A for an album of one song", async () => {
    await openAlbum([song(1)]);
    expect(screen.getByRole("region", { name: "Side A" })).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Side B" })).toBeNull();
  });

  it("shows the artist as plain text without an artist id and as a link with one", async () => {
    await openAlbum();
    expect(screen.queryByRole("button", { name: "A. R." })).toBeNull();
    expect(screen.getByText("A. R.")).toBeTruthy();
  });

  it("links the artist when the album has an artist id", async () => {
    await openAlbum(twelve, { artistId: 9 });
    fireEvent.click(screen.getByRole("button", { name: "A. R." }));
    expect(useUiStore.getState().route).toEqual({ name: "artist", id: 9 });
  });

  it("turns to side B when the playing song is the first of side B", async () => {
    usePlayerStore.setState({ current: twelve[6], isPlaying: true, position: 50 });
    await openAlbum();
    expect(document.querySelector(".cassette-flip")?.textContent).toContain("B");
    expect(screen.getAllByRole("img", { name: "Now playing" })).toHaveLength(1);
  });
});

describe("artist counts", () => {
  it.each([
    [{ songCount: 1, albumCount: 1 }, "1 song"],
    [{ songCount: 12, albumCount: 1 }, "12 songs"],
    [{ songCount: 1234, albumCount: 3 }, "1,234 songs · 3 albums"],
  ])("%j reads %s", (a, text) => {
    expect(artistCounts(a)).toBe(text);
  });
});
