import { describe, expect, it } from "vitest";
import { api, rulesToJson } from "./api";
import { settle } from "./test/fakeBridge";

const rules = { match: "all", rules: [{ field: "rating", op: "gte", value: 4 }], sort: null, limit: 25 };
const station = {
  id: 0, uuid: "u-1", name: "Radio", url: "http://x/stream", homepage: null, favicon: null, country: null,
  codec: "MP3", bitrate: 128, tags: null,
};
const patch = { title: "New", year: "1992" };
const change = { songId: 3, path: "/m/a.mp3", field: "title", old: "A [128kbps]", new: "A" };

// Each method, the command it calls and its arguments exactly as they travel (key order included).
const table: [string, unknown[], string, string][] = [
  ["getSettings", [], "get_settings", "{}"],
  ["setMusicFolder", ["/m"], "set_music_folder", '{"path":"/m"}'],
  ["setWatchEnabled", [false], "set_watch_enabled", '{"enabled":false}'],
  ["rescan", [], "rescan_library", "{}"],
  ["addLibraryFolders", [["/a", "/b"]], "add_library_folders", '{"paths":["/a","/b"]}'],
  ["removeLibraryFolder", ["/a"], "remove_library_folder", '{"path":"/a"}'],
  ["folder", [null], "folder", '{"path":null}'],
  ["folder", ["/m/x"], "folder", '{"path":"/m/x"}'],
  ["folderSongIds", ["/m/x"], "folder_songs", '{"path":"/m/x"}'],
  ["revealFolder", ["/m/x"], "reveal_folder", '{"path":"/m/x"}'],
  ["stats", [], "library_stats", "{}"],
  ["songsCount", [], "songs_count", "{}"],
  ["songs", ["title", true, 100, 50], "list_songs", '{"sort":"title","desc":true,"offset":100,"limit":50}'],
  ["songIds", ["artist", false], "list_song_ids", '{"sort":"artist","desc":false}'],
  ["getSongs", [[3, 1]], "get_songs", '{"ids":[3,1]}'],
  ["albums", ["name"], "albums", '{"sort":"name"}'],
  ["album", [4], "album", '{"id":4}'],
  ["artists", [], "artists", "{}"],
  ["artist", [5], "artist", '{"id":5}'],
  ["search", ["roja"], "search_library", '{"query":"roja"}'],
  ["playlists", [], "playlists", "{}"],
  ["playlist", [6], "playlist", '{"id":6}'],
  ["createPlaylist", ["Gym", "normal"], "new_playlist", '{"name":"Gym","kind":"normal","rules":null}'],
  ["createPlaylist", ["Top", "smart", rules], "new_playlist",
    JSON.stringify({ name: "Top", kind: "smart", rules: JSON.stringify(rules) })],
  ["updatePlaylist", [6, "Gym 2"], "edit_playlist", '{"id":6,"name":"Gym 2","rules":null}'],
  ["updatePlaylist", [6, "Top", rules], "edit_playlist", JSON.stringify({ id: 6, name: "Top", rules: JSON.stringify(rules) })],
  ["deletePlaylist", [6], "remove_playlist", '{"id":6}'],
  ["addToPlaylist", [6, [1, 2]], "playlist_add", '{"playlistId":6,"songIds":[1,2],"side":null}'],
  ["arrangeMixtape", [6, [10, 11], [12]], "mixtape_arrange", '{"playlistId":6,"sideA":[10,11],"sideB":[12]}'],
  ["setPlaylistMeta", [6, { tape: 90, color: 2 }], "playlist_meta", JSON.stringify({ playlistId: 6, meta: '{"tape":90,"color":2}' })],
  ["savePng", ["/tmp/c.png", new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "save_png", '{"path":"/tmp/c.png","data":[137,80,78,71]}'],
  ["listeningStats", ["all"], "listening_stats", '{"period":"all"}'],
  ["radioSearch", ["jazz"], "radio_search", '{"query":"jazz"}'],
  ["radioStations", [], "radio_stations", "{}"],
  ["radioSave", [station], "radio_save", JSON.stringify({ station })],
  ["radioRemove", [2], "radio_remove", '{"id":2}'],
  ["radioStreamUrl", ["k1", "http://x/s"], "radio_stream_url", '{"key":"k1","url":"http://x/s"}'],
  ["receiverDiscover", [], "receiver_discover", "{}"],
  ["receiverConnect", ["192.168.1.20"], "receiver_connect", '{"baseUrl":"192.168.1.20","name":null,"model":null}'],
  ["receiverConnect", ["http://10.0.0.2:10000/sony", "Hall", "STR"], "receiver_connect",
    '{"baseUrl":"http://10.0.0.2:10000/sony","name":"Hall","model":"STR"}'],
  ["receiverForget", [], "receiver_forget", "{}"],
  ["receiverStatus", [], "receiver_status", "{}"],
  ["receiverSetSoundField", ["stereo"], "receiver_set_sound_field", '{"value":"stereo"}'],
  ["receiverPower", [true], "receiver_power", '{"on":true}'],
  ["appInfo", [], "app_info", "{}"],
  ["openDeveloperLink", ["email"], "open_developer_link", '{"kind":"email"}'],
  ["removeFromPlaylist", [6, [10]], "playlist_remove", '{"playlistId":6,"entryIds":[10]}'],
  ["movePlaylistEntry", [6, 0, 3], "playlist_move", '{"playlistId":6,"from":0,"to":3}'],
  ["toggleFavorite", [9], "favorite_toggle", '{"songId":9}'],
  ["favorites", [], "favorite_songs", "{}"],
  ["recordPlay", [9], "played", '{"songId":9}'],
  ["recent", [], "recent_songs", '{"limit":200}'],
  ["recent", [20], "recent_songs", '{"limit":20}'],
  ["missing", [], "missing", "{}"],
  ["purgeMissing", [], "purge_missing", "{}"],
  ["duplicates", [], "find_duplicates", "{}"],
  ["genres", [], "genre_names", "{}"],
  ["reveal", [9], "reveal_in_finder", '{"songId":9}'],
  ["rateSong", [9, 4], "rate_song", '{"songId":9,"stars":4}'],
  ["copySongsToClipboard", [[1, 2], "Mix"], "copy_songs_to_clipboard", '{"songIds":[1,2],"name":"Mix"}'],
  ["exportSongs", [[1], "Mix", "/media/usb"], "export_songs", '{"songIds":[1],"name":"Mix","destination":"/media/usb"}'],
  ["cancelExport", [], "cancel_export", "{}"],
  ["revealExport", [], "reveal_export", "{}"],
  ["ejectExportDrive", [], "eject_export_drive", "{}"],
  ["loudnessStatus", [], "loudness_status", "{}"],
  ["composers", [], "composers", "{}"],
  ["composer", [3], "composer", '{"id":3}'],
  ["setComposerFallback", [false], "set_composer_fallback", '{"enabled":false}'],
  ["setCleanupPatterns", [["a", "b"]], "set_cleanup_patterns", '{"patterns":["a","b"]}'],
  ["readTags", [9], "read_tags", '{"songId":9}'],
  ["writeTags", [[9], patch], "write_tags", JSON.stringify({ songIds: [9], patch })],
  ["cleanupPreview", [], "cleanup_preview", '{"songIds":null}'],
  ["cleanupPreview", [[1, 2]], "cleanup_preview", '{"songIds":[1,2]}'],
  ["cleanupApply", [[change]], "cleanup_apply", JSON.stringify({ changes: [change] })],
  ["undoTagEdit", [], "undo_tag_edit", "{}"],
  ["tagUndoAvailable", [], "tag_undo_available", "{}"],
  ["songLyrics", [9], "song_lyrics", '{"songId":9}'],
  ["outputChannelLabels", [], "output_channel_labels", "{}"],
  ["playbackFile", [9], "playback_file", '{"songId":9}'],
  ["songFileCut", [9], "song_file_cut", '{"songId":9}'],
];

describe("api", () => {
  it.each(table)("%s(%j) calls %s with %s", async (method, args, command, argsJson) => {
    bridge.on(command, () => "answer");
    const call = (api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[method](...args);
    await expect(call).resolves.toBe("answer");
    expect(bridge.calls.map((c) => [c.command, c.argsJson])).toEqual([[command, argsJson]]);
  });

  it("has one table row for every method", () => {
    expect(new Set(table.map(([method]) => method))).toEqual(new Set(Object.keys(api)));
  });

  it("passes a failure on as the core's text", async () => {
    bridge.on("album", () => {
      throw "Album not found";
    });
    await expect(api.album(1)).rejects.toBe("Album not found");
  });

  it("does not queue: overlapping calls all go out at once", async () => {
    void api.songsCount().catch(() => {});
    void api.songsCount().catch(() => {});
    void api.songsCount().catch(() => {});
    await settle();
    expect(bridge.callsOf("songs_count")).toHaveLength(3);
  });

  it("writes rules as JSON text, or null without them", () => {
    expect(rulesToJson(undefined)).toBeNull();
    expect(rulesToJson(null)).toBeNull();
    expect(JSON.parse(rulesToJson(rules) as string)).toEqual(rules);
  });
});
