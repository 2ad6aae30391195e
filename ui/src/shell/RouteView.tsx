import type { ComponentType } from "react";
import type { Route } from "../stores/uiStore";
import * as views from "../views/routeViews";

type View = ComponentType<{ route: Route }>;

/** The page of each route name; a route of any other name shows nothing. */
export const routeViews: Record<string, View> = {
  albums: views.AlbumsView,
  album: views.AlbumView,
  songs: views.SongsView,
  artists: views.ArtistsView,
  artist: views.ArtistView,
  composers: views.ComposersView,
  composer: views.ComposerView,
  playlist: views.PlaylistView,
  favorites: views.FavoritesView,
  recent: views.RecentView,
  queue: views.QueueView,
  search: views.SearchView,
  nowPlaying: views.NowPlayingView,
  folder: views.FolderView,
  equalizer: views.SoundView,
  stats: views.StatsView,
  radio: views.RadioView,
  settings: views.SettingsView,
};

export function RouteView({ route }: { route: Route }) {
  const View = Object.prototype.hasOwnProperty.call(routeViews, route.name) ? routeViews[route.name] : undefined;
  return View ? <View route={route} /> : null;
}
