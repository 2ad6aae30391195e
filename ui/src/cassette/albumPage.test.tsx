import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { AlbumView } from "../views/Albums";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const album = { id: 1, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 4, duration: 800 };
const four = Array.from({ length: 4 }, (_, i) => ({ ...song(i + 1), duration: 200 }));
const initial = usePlayerStore.getState();

afterEach(() => {
  vi.useRealTimers();
  usePlayerStore.setState(initial, true);
  localStorage.clear();
});

const angle = (reel: Element) => Number((reel as SVGElement).style.transform.match(/^rotate\(([\d.]+)deg\)$/)?.[1] ?? 0);

describe("the playing song's album page", () => {
  it("turns the cassette's reels on layers of their own as the player reads the song's time", async () => {
    usePlayerStore.setState({ current: four[0], isPlaying: true, position: 20 });
    bridge.on("album", () => ({ album, songs: four }));
    render(<AlbumView route={{ name: "album", id: 1 }} />);
    await act(() => settle());
    // The song's clock from here on is the test's.
    vi.useFakeTimers();
    const picture = screen.getByRole("img", { name: "Cassette: Roja, side A" });
    // Nothing of the picture itself moves: no reels in it to animate.
    expect(picture.querySelectorAll("[data-reel], .reel")).toHaveLength(0);
    const reels = [...(picture.parentElement as HTMLElement).querySelectorAll("[data-reel]")];
    expect(reels).toHaveLength(2);
    const before = reels.map(angle);
    for (const position of [20.25, 20.5, 20.75, 21]) {
      act(() => usePlayerStore.setState({ position }));
      act(() => void vi.advanceTimersByTime(250));
    }
    // A second of song, posed on the reads of the play time only: 1/2.4 of a turn.
    expect(reels.map(angle)).toEqual(before.map((a) => expect.closeTo(a + (1000 / 2400) * 360, 6)));
    // The tape has wound on with the side: a quarter of a 200 s song is 1/8 of side A's 400 s.
    const left = Number(picture.querySelector("[data-pack=left]")?.getAttribute("r"));
    expect(left).toBeCloseTo(17 + 29 * (1 - Math.round((21 / 400) * 256) / 256), 6);
  });
});
