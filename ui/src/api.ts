// One method per core command. Absent optional values go out as JSON null, never left out.
// No caching, retries or time-outs: calls may overlap and answer in any order.
import { invoke, type AnswerHead } from "./shell";
import type {
  AlbumPage, AlbumSummary, AppInfo, ArtistPage, ArtistSummary, Change, ClipboardResult,
  FolderAddResult, FolderPage, LibraryStats, ListeningStats, LoudnessStatus, Lyrics, PlaybackAnswer, PlaylistPage,
  PlaylistSummary, ReceiverStatus, Receiver, SearchResults, Settings, SmartRules, Song, SoundFields,
  Station, TagFields, TagPatch, WriteReport,
} from "./types";

/** A smart playlist's rules as JSON text, or null when there are none. */
export function rulesToJson(rules: SmartRules | null | undefined): string | null {
  return rules == null ? null : JSON.stringify(rules);
}

export const api = {
  getSettings: () => invoke<Settings>("get_settings"),
  setMusicFolder: (path: string) => invoke<Settings>("set_music_folder", { path }),
  setWatchEnabled: (enabled: boolean) => invoke<Settings>("set_watch_enabled", { enabled }),
  rescan: () => invoke<null>("rescan_library"),
  addLibraryFolders: (paths: string[]) => invoke<FolderAddResult>("add_library_folders", { paths }),
  removeLibraryFolder: (path: string) => invoke<Settings>("remove_library_folder", { path }),
  folder: (path: string | null) => invoke<FolderPage>("folder", { path: path ?? null }),
  folderSongIds: (path: string) => invoke<number[]>("folder_songs", { path }),
  revealFolder: (path: string) => invoke<null>("reveal_folder", { path }),
  stats: () => invoke<LibraryStats>("library_stats"),
  songsCount: () => invoke<number>("songs_count"),
  songs: (sort: string, desc: boolean, offset: number, limit: number) =>
    invoke<Song[]>("list_songs", { sort, desc, offset, limit }),
  songIds: (sort: string, desc: boolean) => invoke<number[]>("list_song_ids", { sort, desc }),
  getSongs: (ids: number[]) => invoke<Song[]>("get_songs", { ids }),
  /** `onHead` may get the first albums of a long list early, while the rest is read. */
  albums: (sort: string, onHead?: (head: AnswerHead<AlbumSummary[]>) => void) =>
    invoke<AlbumSummary[]>("albums", { sort }, onHead),
  album: (id: number) => invoke<AlbumPage>("album", { id }),
  artists: () => invoke<ArtistSummary[]>("artists"),
  artist: (id: number) => invoke<ArtistPage>("artist", { id }),
  search: (query: string) => invoke<SearchResults>("search_library", { query }),
  playlists: () => invoke<PlaylistSummary[]>("playlists"),
  /** `onHead` may get the page early, its songs only the first of many, while the rest is read. */
  playlist: (id: number, onHead?: (head: AnswerHead<PlaylistPage>) => void) => invoke<PlaylistPage>("playlist", { id }, onHead),
  createPlaylist: (name: string, kind: string, rules?: SmartRules | null) =>
    invoke<PlaylistSummary>("new_playlist", { name, kind, rules: rulesToJson(rules) }),
  updatePlaylist: (id: number, name: string, rules?: SmartRules | null) =>
    invoke<PlaylistSummary>("edit_playlist", { id, name, rules: rulesToJson(rules) }),
  deletePlaylist: (id: number) => invoke<null>("remove_playlist", { id }),
  addToPlaylist: (playlistId: number, songIds: number[], side?: string | null) =>
    invoke<null>("playlist_add", { playlistId, songIds, side: side ?? null }),
  arrangeMixtape: (playlistId: number, sideA: number[], sideB: number[]) =>
    invoke<null>("mixtape_arrange", { playlistId, sideA, sideB }),
  setPlaylistMeta: (playlistId: number, meta: unknown) =>
    invoke<null>("playlist_meta", { playlistId, meta: JSON.stringify(meta) }),
  savePng: (path: string, bytes: Uint8Array | number[]) =>
    invoke<null>("save_png", { path, data: Array.from(bytes) }),
  listeningStats: (period: string) => invoke<ListeningStats>("listening_stats", { period }),
  radioSearch: (query: string) => invoke<Station[]>("radio_search", { query }),
  radioStations: () => invoke<Station[]>("radio_stations"),
  radioSave: (station: Station) => invoke<Station>("radio_save", { station }),
  radioRemove: (id: number) => invoke<null>("radio_remove", { id }),
  radioStreamUrl: (key: string, url: string) => invoke<string>("radio_stream_url", { key, url }),
  receiverDiscover: () => invoke<Receiver[]>("receiver_discover"),
  receiverConnect: (baseUrl: string, name?: string | null, model?: string | null) =>
    invoke<Receiver>("receiver_connect", { baseUrl, name: name ?? null, model: model ?? null }),
  receiverForget: () => invoke<null>("receiver_forget"),
  receiverStatus: () => invoke<ReceiverStatus>("receiver_status"),
  receiverSetSoundField: (value: string) => invoke<SoundFields>("receiver_set_sound_field", { value }),
  receiverPower: (on: boolean) => invoke<null>("receiver_power", { on }),
  appInfo: () => invoke<AppInfo>("app_info"),
  openDeveloperLink: (kind: "website" | "email") => invoke<null>("open_developer_link", { kind }),
  removeFromPlaylist: (playlistId: number, entryIds: number[]) =>
    invoke<null>("playlist_remove", { playlistId, entryIds }),
  movePlaylistEntry: (playlistId: number, from: number, to: number) =>
    invoke<null>("playlist_move", { playlistId, from, to }),
  toggleFavorite: (songId: number) => invoke<boolean>("favorite_toggle", { songId }),
  favorites: () => invoke<Song[]>("favorite_songs"),
  recordPlay: (songId: number) => invoke<null>("played", { songId }),
  recent: (limit = 200) => invoke<Song[]>("recent_songs", { limit }),
  missing: () => invoke<Song[]>("missing"),
  purgeMissing: () => invoke<number>("purge_missing"),
  duplicates: () => invoke<Song[][]>("find_duplicates"),
  genres: () => invoke<string[]>("genre_names"),
  reveal: (songId: number) => invoke<null>("reveal_in_finder", { songId }),
  rateSong: (songId: number, stars: number) => invoke<null>("rate_song", { songId, stars }),
  copySongsToClipboard: (songIds: number[], name: string) =>
    invoke<ClipboardResult>("copy_songs_to_clipboard", { songIds, name }),
  exportSongs: (songIds: number[], name: string, destination: string) =>
    invoke<null>("export_songs", { songIds, name, destination }),
  cancelExport: () => invoke<null>("cancel_export"),
  revealExport: () => invoke<null>("reveal_export"),
  ejectExportDrive: () => invoke<string>("eject_export_drive"),
  loudnessStatus: () => invoke<LoudnessStatus>("loudness_status"),
  composers: () => invoke<ArtistSummary[]>("composers"),
  composer: (id: number) => invoke<ArtistPage>("composer", { id }),
  setComposerFallback: (enabled: boolean) => invoke<Settings>("set_composer_fallback", { enabled }),
  setCleanupPatterns: (patterns: string[]) => invoke<Settings>("set_cleanup_patterns", { patterns }),
  readTags: (songId: number) => invoke<TagFields>("read_tags", { songId }),
  writeTags: (songIds: number[], patch: TagPatch) => invoke<WriteReport>("write_tags", { songIds, patch }),
  cleanupPreview: (songIds?: number[] | null) =>
    invoke<Change[]>("cleanup_preview", { songIds: songIds ?? null }),
  cleanupApply: (changes: Change[]) => invoke<WriteReport>("cleanup_apply", { changes }),
  undoTagEdit: () => invoke<number>("undo_tag_edit"),
  tagUndoAvailable: () => invoke<boolean>("tag_undo_available"),
  songLyrics: (songId: number) => invoke<Lyrics | null>("song_lyrics", { songId }),
  outputChannelLabels: () => invoke<string[]>("output_channel_labels"),
  playbackFile: (songId: number) => invoke<PlaybackAnswer>("playback_file", { songId }),
  songFileCut: (songId: number) => invoke<boolean>("song_file_cut", { songId }),
};

export type Api = typeof api;

