// The one context menu of a song, or of a selection of songs (an album, a folder).
import {
  Copy, Disc3, Eraser, FolderSearch, HardDrive, Heart, ListMinus, ListMusic, ListPlus, ListStart, Pencil, Plus, Star,
} from "lucide-react";
import { CassetteTape } from "lucide-react";
import { api } from "../api";
import { showError, useUiStore, type MenuItem } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { showInFileManager } from "../platform";
import type { Song } from "../types";
import {
  addSongsToPlaylist, copyToClipboard, exportToFolder, favoriteOf, openTagEditor, promptNewMixtape,
  promptNewPlaylist, ratingOf, setSongRating, toggleSongFavorite,
} from "./actions";

export interface SongMenuOptions {
  songs?: Song[];
  name?: string;
  extra?: MenuItem[];
}

const ICON = 14;

export function starsLabel(stars: number): string {
  return "★".repeat(stars) + "☆".repeat(5 - stars);
}

/** The menu items for `uiStore.openMenu`, built from the stores as they are now. */
export function songMenu(song: Song, options: SongMenuOptions = {}): MenuItem[] {
  const selection = options.songs !== undefined;
  const S = options.songs ?? [song];
  const count = S.length;
  const N = options.name ?? (selection ? S[0]?.album || "Zunavo songs" : song.title);
  const ui = useUiStore.getState();
  const player = usePlayerStore.getState();

  const targets = ui.playlists.filter((p) => p.kind !== "smart");
  const playlistItems: MenuItem[] = [
    { label: "New Playlist…", icon: <Plus size={ICON} />, onSelect: () => promptNewPlaylist(S) },
    { label: "New Mixtape…", icon: <CassetteTape size={ICON} />, onSelect: () => promptNewMixtape(S) },
  ];
  if (targets.length > 0) {
    playlistItems.push({ separator: true });
    for (const p of targets) {
      playlistItems.push({
        label: p.name,
        icon: p.kind === "mixtape" ? <CassetteTape size={ICON} /> : undefined,
        onSelect: () => void addSongsToPlaylist(p, S),
      });
    }
  }

  const items: MenuItem[] = [
    { label: "Play Next", icon: <ListStart size={ICON} />, onSelect: () => player.playNext(S) },
    { label: "Add to Queue", icon: <ListPlus size={ICON} />, onSelect: () => player.enqueue(S) },
    { label: "Add to Playlist", icon: <ListMusic size={ICON} />, submenu: playlistItems },
    { separator: true },
  ];
  if (!selection) {
    const fav = favoriteOf(song);
    const stars = ratingOf(song);
    items.push({
      label: fav ? "Remove from Favourites" : "Add to Favourites",
      icon: <Heart size={ICON} className={fav ? "fill-tape text-tape" : undefined} />,
      onSelect: () => void toggleSongFavorite(song),
    });
    items.push({
      label: stars > 0 ? `Rating: ${"★".repeat(stars)}` : "Rate",
      icon: <Star size={ICON} className={stars > 0 ? "fill-amber text-amber" : undefined} />,
      submenu: [
        ...[5, 4, 3, 2, 1].map((n) => ({ label: starsLabel(n), onSelect: () => void setSongRating(song, n) })),
        { separator: true },
        { label: "Clear rating", disabled: stars === 0, onSelect: () => void setSongRating(song, 0) },
      ],
    });
    if (song.albumId != null) {
      const albumId = song.albumId;
      items.push({ label: "Go to Album", icon: <Disc3 size={ICON} />, onSelect: () => ui.go({ name: "album", id: albumId }) });
    }
  }
  items.push(
    {
      label: selection ? `Edit Info for ${count} Songs…` : "Edit Info…",
      icon: <Pencil size={ICON} />,
      onSelect: () => openTagEditor(S),
    },
    {
      label: selection ? `Copy ${count} Files` : "Copy File",
      icon: <Copy size={ICON} />,
      onSelect: () => void copyToClipboard(S, N),
    },
    { label: "Export to Folder…", icon: <HardDrive size={ICON} />, onSelect: () => void exportToFolder(S, N) },
    {
      label: "Clean Up Tags…",
      icon: <Eraser size={ICON} />,
      onSelect: () =>
        ui.openDialog({ kind: "cleanup", songIds: S.map((s) => s.id), title: selection ? `${count} songs` : song.title }),
    },
  );
  if (!selection) {
    items.push({
      label: showInFileManager,
      icon: <FolderSearch size={ICON} />,
      onSelect: () => void api.reveal(song.id).catch(showError),
    });
  }
  if (options.extra && options.extra.length > 0) items.push({ separator: true }, ...options.extra);
  return items;
}

/** "Remove from Queue" for entry `i`, acting on that entry wherever it stands when chosen. */
export function removeFromQueueItems(i: number): MenuItem[] {
  const player = usePlayerStore.getState();
  const entry = player.entryKey(i);
  if (i === player.index || entry === undefined) return [];
  return [
    {
      label: "Remove from Queue",
      icon: <ListMinus size={14} />,
      danger: true,
      onSelect: () => usePlayerStore.getState().removeEntry(entry),
    },
  ];
}
