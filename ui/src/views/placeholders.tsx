// Pages, sidebar and player bar that later work fills in. Each shows a plain heading so that
// navigation can be followed until its real view replaces it here.
import { PageHeader } from "../ui/Layout";
import type { Route } from "../stores/uiStore";

function placeholder(title: string) {
  const View = (_props: { route?: Route }) => <PageHeader title={title} />;
  View.displayName = `${title.replace(/\W/g, "")}Placeholder`;
  return View;
}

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
