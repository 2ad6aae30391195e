// A view whose first load fails shows why in its place with Try Again, and loads again by itself
// at the next library change; a failed refresh leaves what was shown.
import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { AlbumsView, AlbumView } from "./Albums";
import { ArtistsView, ArtistView } from "./Artists";
import { FolderView } from "./Folder";
import { FavoritesView, RecentView } from "./Lists";
import { PlaylistView } from "./Playlist";
import { SearchView, SongsView } from "./Songs";
import { RadioView } from "../radio/RadioView";
import { StatsView } from "../stats/StatsView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ toasts: [], query: "" });
  localStorage.clear();
});

const kadhal = song(7, { title: "Kadhal Rojave" });
const albumSummary = { id: 4, name: "Roja", artist: "A. R.", artistId: null, year: 1992, artworkPath: null, songCount: 1, duration: 200 };
const artistSummary = { id: 9, name: "Ilaiyaraaja", artworkPath: null, songCount: 1, albumCount: 1 };
const folderPage = {
  path: "/music/Roja", name: "Roja", crumbs: [{ name: "music", path: "/music" }, { name: "Roja", path: "/music/Roja" }],
  folders: [], songs: [kadhal], totalSongs: 1,
};
const playlistPage = {
  playlist: { id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: 1 },
  songs: [kadhal], entryIds: [1], sides: ["A"],
};

interface ViewCase {
  view: string;
  command: string;
  page: () => ReactElement;
  answer: unknown;
  /** Text the loaded view shows. */
  shows: string;
  /** Other commands the view calls, which answer. */
  also?: Record<string, unknown>;
  /** View choices kept in local storage. */
  stored?: Record<string, string>;
}

const views: ViewCase[] = [
  { view: "Favourites", command: "favorite_songs", page: () => <FavoritesView />, answer: [kadhal], shows: "Kadhal Rojave" },
  { view: "Recently Played", command: "recent_songs", page: () => <RecentView />, answer: [kadhal], shows: "Kadhal Rojave" },
  { view: "a folder", command: "folder", page: () => <FolderView route={{ name: "folder", path: "/music/Roja" }} />, answer: folderPage, shows: "Kadhal Rojave" },
  { view: "Albums", command: "albums", page: () => <AlbumsView />, answer: [albumSummary], shows: "Roja" },
  { view: "an album", command: "album", page: () => <AlbumView route={{ name: "album", id: 4 }} />, answer: { album: albumSummary, songs: [kadhal] }, shows: "Kadhal Rojave" },
  { view: "Artists", command: "artists", page: () => <ArtistsView />, answer: [artistSummary], shows: "Ilaiyaraaja" },
  { view: "an artist", command: "artist", page: () => <ArtistView route={{ name: "artist", id: 9 }} />, answer: { artist: artistSummary, albums: [], songs: [kadhal] }, shows: "Kadhal Rojave" },
  { view: "Search", command: "search_library", page: () => <SearchView />, answer: { songs: [kadhal], albums: [], artists: [], playlists: [] }, shows: "Kadhal Rojave" },
  { view: "Songs", command: "songs_count", page: () => <SongsView />, answer: 1, shows: "Kadhal Rojave", also: { list_songs: [kadhal] } },
  {
    view: "My Stations",
    command: "radio_stations",
    page: () => <RadioView />,
    answer: [{ id: 3, uuid: null, name: "Night FM", url: "http://radio/night", homepage: null, favicon: null, country: null, codec: "MP3", bitrate: null, tags: null }],
    shows: "Night FM",
    stored: { "zuna.radioTab": "mine" },
  },
  {
    view: "Listening Stats",
    command: "listening_stats",
    page: () => <StatsView />,
    answer: {
      period: "month", plays: 0, seconds: 0, songs: 0, activeDays: 0, bucket: "day", timeline: [], topSongs: [],
      topArtists: [], topComposers: [], topAlbums: [], heatmap: [], forgotten: [],
    },
    shows: "Nothing played in the last 30 days",
  },
  { view: "a playlist", command: "playlist", page: () => <PlaylistView route={{ name: "playlist", id: 5 }} />, answer: playlistPage, shows: "Kadhal Rojave" },
];

/** Answers `command` with a failure until `mend` is called, then with `answer`. */
function failingUntilMended({ command, answer, also = {}, stored = {} }: ViewCase) {
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
  for (const [other, value] of Object.entries(also)) bridge.on(other, () => value);
  let mended = false;
  bridge.on(command, () => {
    if (!mended) throw "database is locked";
    return answer;
  });
  bridge.on("playlists", () => []);
  return () => {
    mended = true;
  };
}

const shown = (text: string) => screen.queryAllByText(text).length > 0;

async function openFailing(c: ViewCase) {
  useUiStore.setState({ query: "kadhal" });
  const mend = failingUntilMended(c);
  render(c.page());
  await act(() => settle());
  return mend;
}

describe("a view whose first load failed", () => {
  it.each(views)("$view: says so with Try Again, which loads it", async (c) => {
    const mend = await openFailing(c);
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("This page couldn't be loaded.");
    expect(alert.textContent).toContain("database is locked");
    expect(shown(c.shows)).toBe(false);

    // Still failing: the notice stays, asked once more.
    const asked = bridge.callsOf(c.command).length;
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await act(() => settle());
    expect(bridge.callsOf(c.command).length).toBe(asked + 1);
    expect(screen.getByRole("alert")).toBeTruthy();

    mend();
    fireEvent.click(screen.getByRole("button", { name: "Try Again" }));
    await act(() => settle());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shown(c.shows)).toBe(true);
  });

  it.each(views)("$view: loads again by itself at the next library change", async (c) => {
    const mend = await openFailing(c);
    expect(screen.getByRole("alert")).toBeTruthy();
    mend();
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shown(c.shows)).toBe(true);
  });
});

describe("a view whose refresh failed", () => {
  it.each(views)("$view: keeps what it showed, with no Try Again in its place", async (c) => {
    failingUntilMended(c)();
    useUiStore.setState({ query: "kadhal" });
    render(c.page());
    await act(() => settle());
    expect(shown(c.shows)).toBe(true);

    bridge.on(c.command, () => {
      throw "database is locked";
    });
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
    expect(shown(c.shows)).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(useUiStore.getState().toasts.map((t) => t.text)).toContain("database is locked");
  });
});
