// The view of every route, by name, for RouteView. A view imports the views it shows from their own
// files, never from here: this file imports every view.
export { SoundView } from "../sound/view/SoundView";
export { StatsView } from "../stats/StatsView";
export { SettingsView } from "../settings/SettingsView";
export { RadioView } from "../radio/RadioView";

export { AlbumsView, AlbumView } from "./Albums";
export { SongsView, QueueView, SearchView } from "./Songs";
export { ArtistsView, ArtistView, ComposersView, ComposerView } from "./Artists";
export { FolderView } from "./Folder";
export { FavoritesView, RecentView } from "./Lists";
export { NowPlayingView } from "./NowPlaying";
export { PlaylistView } from "./Playlist";
