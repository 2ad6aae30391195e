// The view of every route, by name: RouteView and the now-playing page pick theirs from here.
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
