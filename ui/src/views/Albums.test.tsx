import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { registerBackendEvents } from "../events";
import { AlbumsView, AlbumView } from "./Albums";
import { artistCounts } from "./Artists";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const album = { id: 1, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 12, duration: 2400 };
const twelve = Array.from({ length: 12 }, (_, i) => song(i + 1));
const initial = usePlayerStore.getState();
const initialUi = useUiStore.getState();

afterEach(() => {
  usePlayerStore.setState(initial, true);
  useUiStore.setState(initialUi, true);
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

describe("albums page as the first scan ends", () => {
  const settings = { musicFolder: "/music", folders: ["/music"], watchEnabled: true, scanning: true, composerFallback: true, cleanupPatterns: [] };
  const scanned = { added: 1, updated: 0, missing: 0, removed: 0, total: 1 };

  it.each([
    { after: "finds an album", answer: () => [album], shows: "Roja" },
    { after: "finds nothing", answer: () => [], shows: "No albums yet" },
    {
      after: "cannot be read",
      answer: () => {
        throw "Library is busy";
      },
      shows: "No albums yet",
    },
  ])("says it is scanning until the answer after the scan's end, which $after, is here", async ({ answer, shows }) => {
    bridge.on("playlists", () => []);
    useUiStore.setState({ settings, scan: { phase: "reading", processed: 0, total: 1 } });
    const stop = registerBackendEvents();
    // Every text the page shows on the way, however briefly.
    let saidEmpty = false;
    const observer = new MutationObserver(() => {
      saidEmpty ||= document.body.textContent?.includes("No albums yet") ?? false;
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    try {
      bridge.on("albums", () => []);
      render(<AlbumsView />);
      await act(() => settle());
      expect(screen.getByText("Scanning your music…")).toBeTruthy();

      // The catalogue's answer after the scan is held until the test lets it go.
      let release = () => {};
      bridge.on("albums", () => new Promise((resolve, reject) => {
        release = () => {
          try {
            resolve(answer());
          } catch (err) {
            reject(err);
          }
        };
      }));
      await act(async () => {
        bridge.send("scan-finished", scanned);
        await settle();
      });
      expect(screen.getByText("Scanning your music…")).toBeTruthy();
      await act(async () => {
        bridge.send("library-changed");
        await settle();
      });
      expect(screen.getByText("Scanning your music…")).toBeTruthy();
      expect(bridge.callsOf("albums")).toHaveLength(2);
      expect(saidEmpty).toBe(false);

      await act(async () => {
        release();
        await settle();
      });
      expect(screen.getByText(shows)).toBeTruthy();
      expect(screen.queryByText("Scanning your music…")).toBeNull();
    } finally {
      observer.disconnect();
      stop();
    }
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
