import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { settle } from "../test/fakeBridge";
import { song } from "./testSongs";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import type { PlaylistSummary } from "../types";
import { songMenu } from "./songMenu";
import { addSongsToPlaylist, clipboardText, exportToFolder, playlistAddText } from "./actions";

const labels = (items: MenuItem[]) => items.map((i) => (i.separator ? "—" : i.label));
const find = (items: MenuItem[], label: string) => items.find((i) => i.label === label) as MenuItem;
const playlist = (id: number, name: string, kind: PlaylistSummary["kind"]): PlaylistSummary => ({
  id, name, kind, rules: null, meta: null, songCount: 0,
});

afterEach(() => {
  useUiStore.setState({ playlists: [], favs: {}, ratings: {}, exportJob: null, toasts: [] });
});

describe("songMenu", () => {
  it("lists every item for one rated favourite song, with the caller's extras after a separator", () => {
    useUiStore.setState({ favs: { 7: true }, ratings: { 7: 3 } });
    const extra = [{ label: "Remove from Queue" }];
    expect(labels(songMenu(song(7), { extra }))).toEqual([
      "Play Next", "Add to Queue", "Add to Playlist", "—", "Remove from Favourites", "Rating: ★★★", "Go to Album",
      "Edit Info…", "Copy File", "Export to Folder…", "Clean Up Tags…", "Show in Files", "—", "Remove from Queue",
    ]);
  });

  it("has no Go to Album without an album id; an unrated song reads Rate and cannot clear", () => {
    const items = songMenu(song(1, { albumId: null }));
    expect(labels(items)).not.toContain("Go to Album");
    const rate = find(items, "Rate");
    expect(labels(rate.submenu as MenuItem[])).toEqual(["★★★★★", "★★★★☆", "★★★☆☆", "★★☆☆☆", "★☆☆☆☆", "—", "Clear rating"]);
    expect(find(rate.submenu as MenuItem[], "Clear rating").disabled).toBe(true);
  });

  it("a whole album's menu counts its songs and leaves out the one-song items", () => {
    const songs = Array.from({ length: 12 }, (_, i) => song(i + 1));
    expect(labels(songMenu(songs[0], { songs, name: "Roja" }))).toEqual([
      "Play Next", "Add to Queue", "Add to Playlist", "—", "Edit Info for 12 Songs…", "Copy 12 Files",
      "Export to Folder…", "Clean Up Tags…",
    ]);
  });

  it("offers normal playlists and mixtapes, never smart ones", () => {
    useUiStore.setState({ playlists: [playlist(1, "Smart", "smart")] });
    expect(labels(find(songMenu(song(1)), "Add to Playlist").submenu as MenuItem[])).toEqual(["New Playlist…", "New Mixtape…"]);
    useUiStore.setState({ playlists: [playlist(2, "Gym", "normal"), playlist(3, "Drive", "mixtape"), playlist(1, "Smart", "smart")] });
    expect(labels(find(songMenu(song(1)), "Add to Playlist").submenu as MenuItem[])).toEqual([
      "New Playlist…", "New Mixtape…", "—", "Gym", "Drive",
    ]);
  });
});

describe("song action texts", () => {
  it.each([
    [playlist(3, "Drive", "mixtape"), [song(1, { title: "Hello" })], 'Recorded "Hello" onto Drive'],
    [playlist(2, "Gym", "normal"), [song(1), song(2), song(3)], "Added 3 songs to Gym"],
  ])("adding to %j", (p, songs, text) => {
    expect(playlistAddText(p, songs)).toBe(text);
  });

  it.each([
    [1234, true, "Roja", "1,234 songs copied as a “Roja” folder. Open your pen drive in Files and press Ctrl+V."],
    [1, false, "x", "1 song copied (original file names: your music is on a different disk). Open your pen drive in Files and press Ctrl+V."],
  ])("clipboard copy of %s (numbered %s)", (files, numbered, name, text) => {
    expect(clipboardText(files, numbered, name)).toBe(text);
  });

  it("adds songs to a playlist with a null side, toasts and reloads the library", async () => {
    bridge.on("playlist_add", () => null).on("playlists", () => []);
    const before = useUiStore.getState().libraryVersion;
    await act(async () => {
      await addSongsToPlaylist(playlist(2, "Gym", "normal"), [song(5, { title: "Hello" })]);
      await settle();
    });
    expect(bridge.callsOf("playlist_add").map((c) => c.args)).toEqual([{ playlistId: 2, songIds: [5], side: null }]);
    expect(useUiStore.getState().toasts.map((t) => t.text)).toContain('Added "Hello" to Gym');
    expect(useUiStore.getState().libraryVersion).toBe(before + 1);
  });

  it("refuses a second export without opening a picker", async () => {
    useUiStore.setState({ exportJob: { done: 0, total: 2, current: "", name: "x" } });
    await exportToFolder([song(1)], "x");
    expect(bridge.dialogs).toEqual([]);
    expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toEqual([["An export is already running", "error"]]);
  });
});
