// Browsing the library by folder, with the folder tiles, their menu and the play helper.
import { memo, type MouseEvent } from "react";
import { ChevronRight, Folder, FolderMinus, FolderPlus, FolderSearch, FolderTree, Play, Shuffle } from "lucide-react";
import { api } from "../api";
import { showError, useUiStore, type MenuItem, type Route } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState } from "../ui";
import { Artwork } from "../ui/Artwork";
import { WindowedGrid } from "../ui/WindowedGrid";
import { hashString, pluralize } from "../ui/format";
import { baseName, fileManagerName, showInFileManager } from "../platform";
import { SongArrayList } from "../library/SongList";
import { useViewData } from "../library/data";
import { NotLoaded } from "../library/NotLoaded";
import { songMenu } from "../songs/songMenu";
import { MoreMenuButton } from "../shell/menuButton";
import { loadFolderSongs, pickLibraryFolders } from "../songs/actions";
import { DISCOVERING } from "../library/folders";
import type { FolderEntry } from "../types";
import { GonePage, HoverPlay } from "./Albums";

export async function playFolder(path: string, shuffle = false): Promise<void> {
  try {
    const songs = await loadFolderSongs(path);
    if (songs.length > 0) await usePlayerStore.getState().playSongs(songs, shuffle ? undefined : 0, { shuffle });
  } catch (err) {
    showError(err);
  }
}

export function removeFolderMessage(path: string): string {
  return `Stop including "${path}" in your library? Its songs leave the library and any playlists. Files on disk aren't touched.`;
}

/** The menu of a folder; fails (and no menu opens) when its songs cannot be loaded. */
export async function folderMenu(path: string, { removable }: { removable: boolean }): Promise<MenuItem[]> {
  const songs = await loadFolderSongs(path);
  const items: MenuItem[] = [];
  if (songs.length > 0) {
    const player = usePlayerStore.getState();
    items.push(
      { label: "Play", icon: <Play size={14} />, onSelect: () => void player.playSongs(songs, 0, { shuffle: false }) },
      { label: "Shuffle", icon: <Shuffle size={14} />, onSelect: () => void player.playSongs(songs, undefined, { shuffle: true }) },
      { separator: true },
      ...songMenu(songs[0], { songs, name: baseName(path) }).filter((i) => !i.separator),
      { separator: true },
    );
  }
  items.push({
    label: showInFileManager,
    icon: <FolderSearch size={14} />,
    onSelect: () => void api.revealFolder(path).catch(showError),
  });
  if (removable) {
    items.push({
      label: "Remove from Library",
      icon: <FolderMinus size={14} />,
      danger: true,
      onSelect: () =>
        useUiStore.getState().openDialog({
          kind: "confirm",
          title: "Remove Folder from Library",
          message: removeFolderMessage(path),
          confirm: "Remove",
          onConfirm: async () => {
            try {
              const settings = await api.removeLibraryFolder(path);
              const ui = useUiStore.getState();
              ui.setSettings(settings);
              ui.setScan({ ...DISCOVERING });
              ui.go({ name: "folder", path: null });
            } catch (err) {
              showError(err);
            }
          },
        }),
    });
  }
  return items;
}

/** Opens a folder's menu at (x, y); when its songs cannot be loaded, says why instead. */
function openFolderMenu(x: number, y: number, path: string, removable: boolean) {
  folderMenu(path, { removable }).then((items) => useUiStore.getState().openMenu(x, y, items), showError);
}

const folderKey = (f: FolderEntry) => f.path;
/** The square picture, then the name (20 px line) and the count (16 px line), 10 px below. */
const folderTileHeight = (width: number) => width + 46;

export const FolderTile = memo(function FolderTile({ folder, primary }: { folder: FolderEntry; primary: boolean }) {
  const go = useUiStore((s) => s.go);
  const onContextMenu = (e: MouseEvent) => {
    e.preventDefault();
    openFolderMenu(e.clientX, e.clientY, folder.path, folder.isLibraryFolder && !primary);
  };
  return (
    <div
      role="link"
      title={folder.path}
      className="group cursor-pointer min-w-0"
      onClick={() => go({ name: "folder", path: folder.path })}
      onContextMenu={onContextMenu}
    >
      <div className="relative">
        <Artwork
          path={folder.artworkPath}
          seed={hashString(folder.path)}
          name={folder.name}
          className="w-full aspect-square rounded-lg shadow-xl"
        />
        <span className="absolute top-2 left-2 rounded-md bg-ink/75 backdrop-blur p-1 text-cream">
          <Folder size={14} />
        </span>
        <HoverPlay label={`Play ${folder.name}`} onPlay={() => void playFolder(folder.path)} />
      </div>
      <div className="mt-2.5 text-sm font-medium text-cream truncate">{folder.name}</div>
      <div className="text-xs text-muted truncate">
        {pluralize(folder.songCount, "song")}
        {folder.isLibraryFolder && primary ? " · main folder" : ""}
      </div>
    </div>
  );
});

/** The core's answer for a folder that is no longer on disk and holds no song of the library. */
const FOLDER_GONE = "Folder not found";

export function FolderView({ route }: { route: Route }) {
  const path = route.path ?? null;
  const loaded = useViewData(() => api.folder(path), path, {
    keep: path === null ? "folder" : undefined,
    gone: FOLDER_GONE,
  });
  const { data, missing } = loaded;
  const settingsFolders = useUiStore((s) => s.settings?.folders);
  const folders = settingsFolders ?? [];
  const go = useUiStore((s) => s.go);
  if (missing) return <GonePage icon={<Folder size={48} />} title={missing} />;
  if (!data) return <NotLoaded {...loaded} />;
  const top = data.path === null || data.crumbs.length === 1;
  const removable = data.path !== null && folders.slice(1).includes(data.path);
  const main = folders[0];
  const meta = [
    data.folders.length > 0 ? pluralize(data.folders.length, "folder") : null,
    pluralize(data.totalSongs, "song"),
  ]
    .filter(Boolean)
    .join(" · ");
  const pagePath = data.path;

  return (
    <div>
      <header className="px-8 pt-4 pb-6">
        <nav aria-label="Folder path" className="flex flex-wrap items-center gap-1 text-sm text-muted mb-2">
          <FolderTree size={14} className="text-dim" />
          {data.crumbs.map((c, i) => (
            <span key={`${c.path ?? ""}-${i}`} className="inline-flex items-center gap-1">
              {i > 0 && <ChevronRight size={12} className="text-dim" />}
              {i === data.crumbs.length - 1 ? (
                <span className="text-cream">{c.name}</span>
              ) : (
                <button type="button" className="hover:underline hover:text-cream" onClick={() => go({ name: "folder", path: c.path })}>
                  {c.name}
                </button>
              )}
            </span>
          ))}
        </nav>
        <h1 className="font-display font-bold text-4xl truncate">{data.name}</h1>
        <div className="mt-1.5 text-sm text-muted">{meta}</div>
        <div className="mt-4 flex flex-wrap gap-2">
          {pagePath !== null && data.totalSongs > 0 && (
            <>
              <Button variant="primary" onClick={() => void playFolder(pagePath)}>
                <Play size={16} className="fill-current" /> Play
              </Button>
              <Button onClick={() => void playFolder(pagePath, true)}>
                <Shuffle size={16} /> Shuffle
              </Button>
              <MoreMenuButton
                className="w-9 h-9 border border-line"
                items={() => folderMenu(pagePath, { removable })}
              />
            </>
          )}
          {top && (
            <Button variant="ghost" onClick={() => void pickLibraryFolders()}>
              <FolderPlus size={16} /> Add Folder…
            </Button>
          )}
        </div>
        {top && (
          <p className="mt-3 text-xs text-dim">
            Tip: drag folders from {fileManagerName} onto this window to add them to your library.
          </p>
        )}
      </header>
      {data.folders.length > 0 && (
        <div className="px-8 pb-8">
          <WindowedGrid
            items={data.folders}
            minColumn={168}
            gapX={20}
            gapY={28}
            estimateHeight={folderTileHeight}
            itemKey={folderKey}
            renderItem={(f) => <FolderTile folder={f} primary={f.path === main} />}
          />
        </div>
      )}
      {data.songs.length > 0 && (
        <>
          {data.folders.length > 0 && <h2 className="font-display font-semibold text-lg px-8 mb-1">Songs in this folder</h2>}
          <SongArrayList songs={data.songs} />
        </>
      )}
      {data.folders.length === 0 && data.songs.length === 0 &&
        (data.path === null && folders.length === 0 ? (
          <EmptyState icon={<Folder size={48} />} title="No music folder yet">
            Click Add Folder… above to choose the folder where your songs are, or drag it onto this window.
          </EmptyState>
        ) : (
          <EmptyState icon={<Folder size={48} />} title="No music here yet">
            Songs appear here once they've been scanned.
          </EmptyState>
        ))}
    </div>
  );
}
