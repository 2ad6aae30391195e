// The Settings page: music folders and scanning, library counts, tags and music directors,
// missing files, duplicates, keyboard shortcuts and the About card.
import { useEffect, useState } from "react";
import {
  AlertTriangle, Copy, Eraser, FolderMinus, FolderOpen, FolderPlus, RefreshCw, Trash2, Undo2,
} from "lucide-react";
import { api } from "../api";
import { DISCOVERING } from "../library/folders";
import { useLibraryData } from "../library/data";
import { showInFileManager } from "../platform";
import { openDialog as pickPaths } from "../shell";
import { pickLibraryFolders } from "../songs/actions";
import { showError, useUiStore } from "../stores/uiStore";
import { Button, IconButton, PageHeader } from "../ui";
import { formatMinutes, joinClasses, pluralize } from "../ui/format";
import type { LibraryStats, Settings, Song } from "../types";
import { AboutCard } from "./AboutCard";
import { SettingsCard, SongPathRow, StatTile } from "./pieces";
import { missingText, purgeMessage, removeFolderMessage, shortcutHelp, undoNotice, wordsFromText } from "./words";

const ui = () => useUiStore.getState();

/**
 * A check box's state: the settings' value, or the user's new choice until the settings are
 * stored again (the core's answer, or any later update).
 */
function useCheck(value: boolean): [boolean, (next: boolean | null) => void] {
  const settings = useUiStore((s) => s.settings);
  const [choice, setChoice] = useState<{ settings: Settings | null; value: boolean } | null>(null);
  const shown = choice !== null && choice.settings === settings ? choice.value : value;
  return [shown, (next) => setChoice(next === null ? null : { settings, value: next })];
}
const checkClass = "mt-0.5 accent-amber";
const NO_FOLDERS: string[] = [];

function FolderRows() {
  const folders = useUiStore((s) => s.settings?.folders ?? NO_FOLDERS);
  const remove = (path: string) =>
    ui().openDialog({
      kind: "confirm",
      title: "Remove Folder from Library",
      message: removeFolderMessage(path),
      confirm: "Remove",
      onConfirm: async () => {
        try {
          ui().setSettings(await api.removeLibraryFolder(path));
          ui().setScan({ ...DISCOVERING });
        } catch (err) {
          showError(err);
        }
      },
    });
  return (
    <ul className="flex flex-col gap-2">
      {folders.map((path, i) => (
        <li key={path} className="flex items-center gap-3 rounded-lg bg-raised px-3 py-2">
          <span className="flex-1 min-w-0 truncate font-mono text-sm text-cream" title={path}>
            {path}
          </span>
          {i === 0 ? (
            <span className="text-[11px] uppercase tracking-[0.18em] text-amber">Main</span>
          ) : (
            <IconButton label="Remove from library" onClick={() => remove(path)}>
              <FolderMinus size={16} />
            </IconButton>
          )}
        </li>
      ))}
    </ul>
  );
}

function MusicLibraryCard() {
  const settings = useUiStore((s) => s.settings);
  const scanning = useUiStore((s) => s.scan !== null);

  const changeMain = async () => {
    const answer = await pickPaths({
      directory: true,
      multiple: false,
      title: "Select your music folder",
      defaultPath: settings?.musicFolder ?? undefined,
    });
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return;
    ui().setScan({ ...DISCOVERING });
    try {
      ui().setSettings(await api.setMusicFolder(path));
    } catch (err) {
      ui().setScan(null);
      showError(err);
    }
  };

  const rescan = () => {
    ui().setScan({ ...DISCOVERING });
    api.rescan().catch(showError);
  };

  const [watching, showWatching] = useCheck(settings?.watchEnabled ?? true);
  const setWatch = (enabled: boolean) => {
    showWatching(enabled);
    api.setWatchEnabled(enabled).then(
      (s) => ui().setSettings(s),
      (err) => {
        showWatching(null);
        showError(err);
      },
    );
  };

  return (
    <SettingsCard title="Music Library">
      <FolderRows />
      <div className="mt-4 flex flex-wrap gap-2">
        <Button onClick={() => void changeMain()}>
          <FolderOpen size={16} /> Change Main Folder…
        </Button>
        <Button onClick={() => void pickLibraryFolders()}>
          <FolderPlus size={16} /> Add Folder…
        </Button>
        <Button variant="primary" disabled={scanning} onClick={rescan}>
          <RefreshCw size={16} className={joinClasses(scanning && "animate-spin")} />
          {scanning ? "Scanning…" : "Rescan Library"}
        </Button>
      </div>
      <label className="mt-5 flex items-start gap-2 text-sm">
        <input
          type="checkbox"
          className={checkClass}
          checked={watching}
          onChange={(e) => setWatch(e.target.checked)}
        />
        Automatically watch for new, changed and deleted files
      </label>
    </SettingsCard>
  );
}

function LibraryCard({ counts: data }: { counts: LibraryStats | undefined }) {
  return (
    <SettingsCard title="Library">
      {data && (
        <div className="grid grid-cols-2 sm:grid-cols-5 gap-6">
          <StatTile value={data.songs.toLocaleString()} label="Songs" />
          <StatTile value={data.albums.toLocaleString()} label="Albums" />
          <StatTile value={data.artists.toLocaleString()} label="Artists" />
          <StatTile value={data.playlists.toLocaleString()} label="Playlists" />
          <StatTile value={formatMinutes(data.duration ?? 0)} label="of music" />
        </div>
      )}
    </SettingsCard>
  );
}

/** Whether a tag edit can be undone: asked on open and after every library change. */
function useUndoAvailable(): [boolean, () => void] {
  const version = useUiStore((s) => s.libraryVersion);
  const [available, setAvailable] = useState(false);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    let live = true;
    api.tagUndoAvailable().then(
      (yes) => live && setAvailable(yes),
      () => undefined, // the old answer stands
    );
    return () => {
      live = false;
    };
  }, [version, asked]);
  return [available, () => setAsked((n) => n + 1)];
}

function TagsCard() {
  const settings = useUiStore((s) => s.settings);
  const [undoAvailable, askAgain] = useUndoAvailable();
  // Filled once, when the page opens; later settings do not overwrite what is being typed.
  const [words, setWords] = useState(() => (useUiStore.getState().settings?.cleanupPatterns ?? []).join("\n"));

  const [fallback, showFallback] = useCheck(settings?.composerFallback ?? true);
  const setFallback = (enabled: boolean) => {
    showFallback(enabled);
    api.setComposerFallback(enabled).then(
      (s) => ui().setSettings(s),
      () => undefined, // the check box follows the settings again at their next update
    );
  };

  const undo = async () => {
    try {
      ui().toast(undoNotice(await api.undoTagEdit()));
      askAgain();
    } catch (err) {
      showError(err);
    }
  };

  const saveWords = async () => {
    try {
      ui().setSettings(await api.setCleanupPatterns(wordsFromText(words)));
      ui().toast("Saved your cleanup words");
    } catch (err) {
      showError(err);
    }
  };

  return (
    <SettingsCard title="Tags & Music Directors">
      <label className="flex items-start gap-2 text-sm">
        <input
          type="checkbox"
          className={checkClass}
          checked={fallback}
          onChange={(e) => setFallback(e.target.checked)}
        />
        <span>
          Use the album artist as the music director when a file has no composer tag
          <span className="block text-xs text-dim">
            Tamil soundtracks usually credit the music director as the album artist.
          </span>
        </span>
      </label>
      <div className="mt-4 flex flex-wrap gap-2">
        <Button onClick={() => ui().openDialog({ kind: "cleanup", title: "Whole library" })}>
          <Eraser size={16} /> Clean Up Tags…
        </Button>
        <Button variant="ghost" disabled={!undoAvailable} onClick={() => void undo()}>
          <Undo2 size={16} /> Undo Last Tag Edit
        </Button>
      </div>
      <p className="mt-3 text-xs text-dim">
        Removes download-site names, web addresses and bitrate labels (e.g. “- www.SongsHub.example”, “[128kbps]”)
        from titles, artists and albums. Every change is shown before it's written, and the originals are backed up.
      </p>
      <label className="mt-5 block">
        <span className="block mb-2 text-sm">Your own words to remove (one per line)</span>
        <textarea
          value={words}
          onChange={(e) => setWords(e.target.value)}
          placeholder={"Tamil Hits Collection\nDownloaded from MyFavouriteSite"}
          className="w-full h-20 resize-y rounded-lg border border-line bg-raised px-3 py-2 font-mono text-sm text-cream placeholder:text-dim outline-none focus:border-amber"
        />
      </label>
      <Button variant="ghost" className="mt-2 h-8 px-3 text-xs" onClick={() => void saveWords()}>
        Save words
      </Button>
    </SettingsCard>
  );
}

function MissingCard({ missing: m }: { missing: number }) {
  const [list, setList] = useState<Song[] | null>(null);

  const toggle = () => {
    if (list) setList(null);
    else api.missing().then(setList, () => undefined);
  };

  const purge = () =>
    ui().openDialog({
      kind: "confirm",
      title: "Remove Missing Files",
      message: purgeMessage(m),
      confirm: "Remove",
      onConfirm: async () => {
        try {
          const removed = await api.purgeMissing();
          setList(null);
          ui().toast(`Removed ${pluralize(removed, "song")} from the library`);
        } catch {
          // The list stays as it was.
        }
      },
    });

  return (
    <SettingsCard title="Missing Files">
      {m > 0 ? (
        <>
          <div className="flex items-start gap-2 text-sm">
            <AlertTriangle size={16} className="mt-0.5 shrink-0 text-amber" />
            <span>{missingText(m)}</span>
          </div>
          <div className="mt-4 flex flex-wrap gap-2">
            <Button variant="ghost" onClick={toggle}>
              {list ? "Hide" : "Show"}
            </Button>
            <Button variant="danger" onClick={purge}>
              <Trash2 size={16} /> Remove from Library
            </Button>
          </div>
          {list && (
            <div className="mt-4 max-h-80 overflow-y-auto">
              {list.map((song) => (
                <SongPathRow key={song.id} song={song} />
              ))}
            </div>
          )}
        </>
      ) : (
        <p className="text-sm text-muted">Every song in the library is where it should be.</p>
      )}
    </SettingsCard>
  );
}

function DuplicatesCard() {
  const [groups, setGroups] = useState<Song[][] | null>(null);
  const find = () => api.duplicates().then(setGroups, () => undefined);
  return (
    <SettingsCard title="Duplicates">
      <p className="text-sm text-muted">
        Find songs that share a title, artist and length. Nothing is deleted. Use {showInFileManager} to tidy up.
      </p>
      <Button className="mt-4" onClick={() => void find()}>
        <Copy size={16} /> Find Duplicates
      </Button>
      {groups &&
        (groups.length === 0 ? (
          <p className="mt-4 text-sm text-muted">No duplicates found.</p>
        ) : (
          <div className="mt-4 max-h-[448px] overflow-y-auto flex flex-col gap-4">
            {groups.map((group) => (
              <div key={group.map((s) => s.id).join("-")} role="group" className="rounded-lg bg-raised/50 px-3">
                {group.map((song) => (
                  <SongPathRow key={song.id} song={song} />
                ))}
              </div>
            ))}
          </div>
        ))}
    </SettingsCard>
  );
}

function ShortcutsCard() {
  return (
    <SettingsCard title="Keyboard Shortcuts">
      <dl className="grid sm:grid-cols-2 gap-x-8 gap-y-2 text-sm">
        {shortcutHelp.map(([keys, description]) => (
          <div key={keys} className="flex items-center gap-3">
            <dt className="min-w-[80px] text-center rounded-md bg-raised border border-line px-2 py-0.5 font-mono text-xs text-cream">
              {keys}
            </dt>
            <dd className="text-muted">{description}</dd>
          </div>
        ))}
      </dl>
    </SettingsCard>
  );
}

export function SettingsView() {
  const { data: counts } = useLibraryData(api.stats, null);
  return (
    <div>
      <PageHeader title="Settings" />
      <div className="max-w-4xl px-8 pb-12 flex flex-col gap-6">
        <MusicLibraryCard />
        <LibraryCard counts={counts} />
        <TagsCard />
        <MissingCard missing={counts?.missing ?? 0} />
        <DuplicatesCard />
        <ShortcutsCard />
        <AboutCard />
      </div>
    </div>
  );
}
