// What the pages a user comes back to again and again draw through a CSS filter. The web engine
// keeps a filter's result for each element it drew it for, for as long as the page lives: a
// cassette whose shadow was a drop-shadow filter, made anew at every visit to Now Playing or to
// an album, grew the page's process at every visit. A shadow there is a box shadow.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, type ReactElement } from "react";
import { render } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { SongNowPlaying } from "./NowPlaying";
import { AlbumsView, AlbumView } from "./Albums";
import { PlaylistView } from "./Playlist";

vi.mock("../sound/soundStore", () => ({ refreshSoundGraph: vi.fn() }));
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
const album = { id: 1, name: "Album", artist: "Artist", artistId: null, year: 2001, artworkPath: "/m/cover.jpg", songCount: 2, duration: 400 };
const songs = [song(1, { albumId: 1, artworkPath: "/m/cover.jpg" }), song(2, { albumId: 1, artworkPath: "/m/cover.jpg" })];
// Beside the playing album, whose tape turns, one that stands still.
const other = { ...album, id: 2, name: "Other Album" };
const mixtape = {
  playlist: { id: 7, name: "Road", kind: "mixtape", rules: null, meta: '{"tape":60,"label":"Road","color":"#4fa3a5","note":""}', songCount: 2 },
  songs, entryIds: [101, 102], sides: ["A", "B"],
};

beforeEach(() => {
  bridge.on("album", () => ({ album, songs }));
  bridge.on("song_lyrics", () => null).on("playlists", () => []);
  bridge.on("albums", () => [album, other]).on("playlist", () => mixtape);
  usePlayerStore.setState({ queue: [1, 2], original: null, index: 0, current: songs[0], isPlaying: true, songs: new Map(songs.map((s) => [s.id, s])) });
});

afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  localStorage.clear();
});

/** The style sheet's filter utilities (with any variant before them), as the page's classes name them. */
const FILTER_CLASS = /^(?:[\w-]+:)*-?(?:drop-shadow|blur|brightness|contrast|grayscale|hue-rotate|invert|saturate|sepia|backdrop-[\w-]+)(?:-|$)/;

/** Each element drawn through a filter, by its classes or its own style. */
function filtered(): string[] {
  const out: string[] = [];
  for (const el of document.body.querySelectorAll<HTMLElement | SVGElement>("*")) {
    const classes = (el.getAttribute("class") ?? "").split(/\s+/).filter((c) => FILTER_CLASS.test(c));
    if (classes.length > 0 || el.style.filter) out.push(`<${el.tagName.toLowerCase()}> ${[...classes, el.style.filter].join(" ").trim()}`);
  }
  return out;
}

describe("the pages visited again and again draw nothing through a filter", () => {
  test.each<{ page: string; view: () => ReactElement; shows: string; stored?: Record<string, string> }>([
    { page: "Now Playing", view: () => <SongNowPlaying />, shows: "svg[role=img]" },
    { page: "an album", view: () => <AlbumView route={{ name: "album", id: 1 }} />, shows: "svg[role=img]" },
    { page: "the albums as cassettes", view: () => <AlbumsView />, shows: "svg[aria-label='Cassette: Other Album, side A']", stored: { "zuna.albumGrid": "cassettes" } },
    { page: "a mixtape", view: () => <PlaylistView route={{ name: "playlist", id: 7 }} />, shows: "button[aria-label='Edit label'] svg[role=img]" },
  ])("$page", async ({ view, shows, stored = {} }) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    render(view());
    await act(() => settle());
    expect(document.querySelector(shows)).not.toBeNull();
    expect(filtered()).toEqual([]);
  });
});
