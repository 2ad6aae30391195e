// The cards, tiles and song rows the Settings page is built from.
import type { ReactNode } from "react";
import { FolderSearch } from "lucide-react";
import { api } from "../api";
import { showInFileManager } from "../platform";
import { IconButton } from "../ui/Button";
import { formatTime } from "../ui/format";
import type { Song } from "../types";

export function SettingsCard({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-2xl border border-line bg-panel p-6">
      <h2 className="mb-4 text-[11px] font-semibold uppercase tracking-[0.18em] text-dim">{title}</h2>
      {children}
    </section>
  );
}

export function StatTile({ value, label }: { value: string; label: string }) {
  return (
    <div>
      <div className="font-display font-bold text-2xl tabular-nums">{value}</div>
      <div className="text-xs text-muted">{label}</div>
    </div>
  );
}

/** One song of the missing or duplicate lists, with its path. */
export function SongPathRow({ song }: { song: Song }) {
  return (
    <div className="flex items-center gap-3 py-2 text-sm border-b border-line/60 last:border-b-0">
      <div className="flex-1 min-w-0">
        <div className="truncate">
          {song.title} <span className="text-muted">· {song.artist}</span>
        </div>
        <div className="truncate font-mono text-xs text-dim" title={song.path}>
          {song.path}
        </div>
      </div>
      <span className="text-xs tabular-nums text-dim">{formatTime(song.duration)}</span>
      {!song.missing && (
        <IconButton label={showInFileManager} onClick={() => void api.reveal(song.id).catch(() => undefined)}>
          <FolderSearch size={16} />
        </IconButton>
      )}
    </div>
  );
}
