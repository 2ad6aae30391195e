// Records the core answers with, as the page reads them.

export interface Settings {
  musicFolder: string | null;
  folders: string[];
  watchEnabled: boolean;
  scanning: boolean;
  composerFallback: boolean;
  cleanupPatterns: string[];
}

export interface AppInfo {
  name: string;
  version: string;
}

export interface Song {
  id: number;
  path: string;
  title: string;
  artist: string;
  albumArtist: string | null;
  albumId: number | null;
  album: string | null;
  genre: string | null;
  year: number | null;
  trackNumber: number | null;
  discNumber: number | null;
  duration: number | null;
  artworkPath: string | null;
  favorite: boolean;
  playCount: number;
  dateAdded: number;
  missing: boolean;
  rating: number;
  composer: string | null;
  loudness: number | null;
  peak: number | null;
  albumLoudness: number | null;
}

export interface AlbumSummary {
  id: number;
  name: string;
  artist: string;
  artistId: number | null;
  year: number | null;
  artworkPath: string | null;
  songCount: number;
  duration: number;
}

export interface ArtistSummary {
  id: number;
  name: string;
  songCount: number;
  albumCount: number;
  artworkPath: string | null;
}

export interface AlbumPage {
  album: AlbumSummary;
  songs: Song[];
}

export interface ArtistPage {
  artist: ArtistSummary;
  albums: AlbumSummary[];
  songs: Song[];
}

export interface PlaylistSummary {
  id: number;
  name: string;
  kind: "normal" | "mixtape" | "smart";
  rules: string | null;
  meta: string | null;
  songCount: number;
}

export interface PlaylistPage {
  playlist: PlaylistSummary;
  songs: Song[];
  entryIds: number[];
  sides: ("A" | "B")[];
}

export interface SmartRule {
  field: string;
  op: string;
  value: unknown;
}

export interface SmartRules {
  match: string;
  rules: SmartRule[];
  sort: string | null;
  limit: number | null;
}

export interface SearchResults {
  songs: Song[];
  albums: AlbumSummary[];
  artists: ArtistSummary[];
  playlists: PlaylistSummary[];
}

export interface FolderEntry {
  name: string;
  path: string;
  isLibraryFolder: boolean;
  songCount: number;
  duration: number;
  artworkPath: string | null;
}

export interface FolderPage {
  path: string | null;
  name: string;
  crumbs: { name: string; path: string | null }[];
  folders: FolderEntry[];
  songs: Song[];
  totalSongs: number;
}

export interface FolderAddResult {
  added: string[];
  alreadyIncluded: string[];
  ignored: number;
  settings: Settings;
}

export interface ScanStatus {
  phase: string;
  processed: number;
  total: number;
}

export interface ScanFinished {
  added: number;
  updated: number;
  missing: number;
  removed: number;
  total: number;
}

export interface ExportSummary {
  copied: number;
  skipped: number;
  failed: { file: string; error: string }[];
  cancelled: boolean;
  folder: string;
  volume: string | null;
}

export interface ExportProgress {
  done: number;
  total: number;
  current: string;
}

export interface Station {
  id: number;
  uuid: string | null;
  name: string;
  url: string;
  homepage: string | null;
  favicon: string | null;
  country: string | null;
  codec: string | null;
  bitrate: number | null;
  tags: string | null;
}

export interface Receiver {
  name: string;
  model: string;
  baseUrl: string;
}

export interface SoundFields {
  current: string | null;
  options: { value: string; title: string; available: boolean }[];
}

export interface ReceiverStatus {
  receiver: Receiver | null;
  power: string | null;
  soundFields: SoundFields | null;
  error: string | null;
}

export interface TagFields {
  title: string | null;
  artist: string | null;
  album: string | null;
  albumArtist: string | null;
  composer: string | null;
  genre: string | null;
  year: number | null;
  track: number | null;
  disc: number | null;
  lyrics: string | null;
  hasArtwork: boolean;
}

export interface TagPatch {
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  albumArtist?: string | null;
  composer?: string | null;
  genre?: string | null;
  year?: string | null;
  track?: string | null;
  disc?: string | null;
  lyrics?: string | null;
  artworkPath?: string | null;
  clearArtwork?: boolean;
}

export interface Change {
  songId: number;
  path: string;
  field: "title" | "artist" | "album" | "albumArtist" | "composer" | "genre";
  old: string;
  new: string;
}

export interface WriteReport {
  written: number;
  /** The files written, in the order written. */
  writtenPaths?: string[];
  failed: { path: string; error: string }[];
  /** What else the user should know: the library does not show the written tags yet. */
  note?: string;
}

export interface Lyrics {
  source: "lrc" | "tag";
  text: string;
}

export interface ClipboardResult {
  files: number;
  numbered: boolean;
}

export interface LoudnessStatus {
  measured: number;
  total: number;
  running: boolean;
}

export interface LibraryStats {
  songs: number;
  albums: number;
  artists: number;
  playlists: number;
  missing: number;
  duration: number | null;
}

export interface StatsBucket {
  label: string;
  plays: number;
  seconds: number | null;
}

export interface TopItem {
  id: number;
  name: string;
  plays: number;
  artworkPath: string | null;
}

export interface ListeningStats {
  period: string;
  plays: number;
  seconds: number | null;
  songs: number;
  activeDays: number;
  bucket: "day" | "month";
  timeline: StatsBucket[];
  topSongs: { song: Song; plays: number }[];
  topArtists: TopItem[];
  topComposers: TopItem[];
  topAlbums: TopItem[];
  /** 7 rows (Sunday first) of 24 hourly play counts. */
  heatmap: number[][];
  forgotten: Song[];
}

/**
 * What the core answers for a song to play: the path of one file, or the song's parts one after
 * another (a file whose format changes partway): a byte range of the song's file, or a copy.
 */
export type PlaybackAnswer = string | { parts: { path: string; seconds: number; start?: number; end?: number }[] };
