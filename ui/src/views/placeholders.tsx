// Pages, sidebar and player bar that later work fills in. Each shows a plain heading so that
// navigation can be followed until its real view replaces it here.
import { PageHeader } from "../ui/Layout";
import type { Route } from "../stores/uiStore";

function placeholder(title: string) {
  const View = (_props: { route?: Route }) => <PageHeader title={title} />;
  View.displayName = `${title.replace(/\W/g, "")}Placeholder`;
  return View;
}

export const AlbumsView = placeholder("Albums");
export const AlbumView = placeholder("Album");
export const SongsView = placeholder("Songs");
export const ArtistsView = placeholder("Artists");
export const ComposersView = placeholder("Music Directors");
export const ArtistView = placeholder("Artist");
export const ComposerView = placeholder("Music Director");
export const PlaylistView = placeholder("Playlist");
export const FavoritesView = placeholder("Favourites");
export const RecentView = placeholder("Recently Played");
export const QueueView = placeholder("Queue");
export const SearchView = placeholder("Search");
export const NowPlayingView = placeholder("Now Playing");
export const FolderView = placeholder("Folders");
export const SoundView = placeholder("Sound");
export const StatsView = placeholder("Listening Stats");
export const RadioView = placeholder("Radio");
export const SettingsView = placeholder("Settings");

