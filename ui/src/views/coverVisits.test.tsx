// The cassette's cover over repeated visits to the now-playing page. The whole embedded picture,
// drawn small on a cassette made anew at every visit, left part of its decoding behind in the
// page's process each time: the cassette shows the thumbnail that fills its cover box at the
// widest stage, the same one on every visit.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act } from "react";
import { cleanup, render } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { assetUrl } from "../ui/format";
import { SongNowPlaying } from "./NowPlaying";

vi.mock("../sound/soundStore", () => ({ refreshSoundGraph: vi.fn() }));
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
const initialRatio = window.devicePixelRatio;

beforeEach(() => {
  bridge.on("album", () => ({
    album: { id: 1, name: "Album", artist: "Artist", artistId: null, year: 2001, artworkPath: null, songCount: 1, duration: 200 },
    songs: [],
  }));
  bridge.on("song_lyrics", () => null).on("playlists", () => []);
});

afterEach(() => {
  cleanup();
  usePlayerStore.setState(initialPlayer, true);
  Object.defineProperty(window, "devicePixelRatio", { value: initialRatio, configurable: true });
  localStorage.clear();
});

/** Visits the page with `cover` playing; answers the URL the cassette's cover is shown from. */
async function visit(cover: string) {
  const playing = song(1, { artworkPath: cover });
  usePlayerStore.setState({ queue: [1], original: null, index: 0, current: playing, songs: new Map([[1, playing]]) });
  const view = render(<SongNowPlaying />);
  await act(() => settle());
  const href = document.querySelector(".cassette-flip svg[role=img] image")?.getAttribute("href") ?? null;
  view.unmount();
  return href;
}

describe("the cassette's cover over visits to Now Playing", () => {
  // The cover box is 96 CSS px at the widest stage: the smallest thumbnail with as many device pixels.
  test.each([
    { ratio: 1, size: 128 },
    { ratio: 1.5, size: 192 },
    { ratio: 2, size: 192 },
    { ratio: 3, size: 384 },
  ])("at $ratio device pixels per px every visit shows the $size px thumbnail", async ({ ratio, size }) => {
    Object.defineProperty(window, "devicePixelRatio", { value: ratio, configurable: true });
    const shown = [];
    for (let i = 0; i < 3; i++) shown.push(await visit("/m/a cover.jpg"));
    expect(shown).toEqual(Array(3).fill(`${assetUrl("/m/a cover.jpg")}?size=${size}`));
  });
});
