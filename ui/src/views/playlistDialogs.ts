// The rename and delete dialogs of a playlist's page, shared by playlists and mixtapes.
import { api } from "../api";
import { useUiStore } from "../stores/uiStore";
import type { PlaylistSummary } from "../types";

const ui = () => useUiStore.getState();

/** "Rename {noun}": renames through the core, then tells `onRenamed` the name the core kept. */
export function openRenamePlaylist(playlist: PlaylistSummary, noun: string, onRenamed?: (name: string) => void) {
  ui().openDialog({
    kind: "prompt",
    title: `Rename ${noun}`,
    initial: playlist.name,
    confirm: "Rename",
    onSubmit: async (name: string) => {
      try {
        const renamed = await api.updatePlaylist(playlist.id, name, null);
        onRenamed?.(renamed.name);
        ui().bumpLibrary();
      } catch {
        // The page keeps the name the core kept.
      }
    },
  });
}

/** "Delete {noun}": deletes through the core and leaves the page. */
export function openDeletePlaylist(playlist: PlaylistSummary, noun: string) {
  ui().openDialog({
    kind: "confirm",
    title: `Delete ${noun}`,
    message: `Delete "${playlist.name}"? Your music files are not affected.`,
    confirm: "Delete",
    onConfirm: async () => {
      try {
        await api.deletePlaylist(playlist.id);
        ui().back();
        ui().bumpLibrary();
      } catch {
        // Nothing was deleted; the page stays.
      }
    },
  });
}
