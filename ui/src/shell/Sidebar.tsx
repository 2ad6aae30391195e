// The left column: logo, the library pages, the music folders, the playlists (drop targets for
// dragged songs), the scan and export status, and Settings.
import { memo, useRef, useState, type ReactNode } from "react";
import {
  BarChart3, CassetteTape, Disc3, Folder, FolderTree, Heart, History, ListMusic, Mic2, Music2, Piano, Plus, Radio,
  Settings, Sparkles, Wand2, X,
} from "lucide-react";
import { api } from "../api";
import { sameRoute, showError, useUiStore, type Route } from "../stores/uiStore";
import { joinClasses } from "../ui/format";
import { useDragStore } from "../library/dragStore";
import { useLibraryData } from "../library/data";
import { useVisibleRange } from "../library/windowing";
import type { FolderEntry } from "../types";
import { promptNewMixtape, promptNewPlaylist } from "../songs/actions";
import { onDragRegionMouseDown } from "./dragRegion";
import { useMenuButton } from "./menuButton";

const links: { label: string; icon: ReactNode; route: Route }[] = [
  { label: "Albums", icon: <Disc3 size={16} />, route: { name: "albums" } },
  { label: "Songs", icon: <Music2 size={16} />, route: { name: "songs" } },
  { label: "Artists", icon: <Mic2 size={16} />, route: { name: "artists" } },
  { label: "Music Directors", icon: <Piano size={16} />, route: { name: "composers" } },
  { label: "Folders", icon: <FolderTree size={16} />, route: { name: "folder", path: null } },
  { label: "Favourites", icon: <Heart size={16} />, route: { name: "favorites" } },
  { label: "Recently Played", icon: <History size={16} />, route: { name: "recent" } },
  { label: "Radio", icon: <Radio size={16} />, route: { name: "radio" } },
  { label: "Listening Stats", icon: <BarChart3 size={16} />, route: { name: "stats" } },
];

export interface SidebarLinkProps {
  route: Route;
  icon: ReactNode;
  children: ReactNode;
  badge?: ReactNode;
  dropPlaylistId?: number;
  title?: string;
}

export function SidebarLink({ route, icon, children, badge, dropPlaylistId, title }: SidebarLinkProps) {
  const active = useUiStore((s) => sameRoute(s.route, route));
  const go = useUiStore((s) => s.go);
  const dropTarget = useDragStore(
    (s) => dropPlaylistId !== undefined && s.target?.kind === "playlist" && s.target.id === dropPlaylistId,
  );
  const lit = active || dropTarget;
  return (
    <button
      type="button"
      title={title}
      onClick={() => go(route)}
      aria-current={active ? "page" : undefined}
      data-drop-playlist={dropPlaylistId}
      className={joinClasses(
        "w-full flex items-center gap-3 h-8 px-3 rounded-lg text-sm text-left shrink-0",
        lit ? "bg-raised text-cream" : "text-muted hover:text-cream",
        dropTarget && "outline outline-1 outline-amber",
      )}
    >
      <span className={active ? "text-amber" : "text-dim"}>{icon}</span>
      <span className="flex-1 min-w-0 truncate">{children}</span>
      {badge}
    </button>
  );
}

export function SidebarHeading({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="flex items-center justify-between px-2 mt-6 mb-2">
      <span className="text-[11px] font-semibold uppercase tracking-[0.16em] text-dim">{children}</span>
      {action}
    </div>
  );
}

export function CountBadge({ n }: { n: number }) {
  if (!n) return null;
  return <span className="text-[11px] tabular-nums text-dim">{n.toLocaleString()}</span>;
}

/** The line of the scan box for a scan status. */
export function scanText(scan: { phase: string; processed: number; total: number }): string {
  if (scan.phase === "discovering") return "Looking for music…";
  if (scan.phase === "finishing") return "Organising albums…";
  return `Reading ${scan.processed.toLocaleString()} of ${scan.total.toLocaleString()}`;
}

const percent = (part: number, total: number) => (total === 0 ? 0 : Math.round((part / total) * 100));

function StatusBox({ children, bar }: { children: ReactNode; bar: number | null }) {
  return (
    <div role="status" aria-live="polite" className="mx-3 mb-2 rounded-lg bg-raised px-3 py-2.5">
      {children}
      <div className="mt-2 h-1 rounded-full bg-line overflow-hidden">
        {bar === null ? (
          <div className="h-full w-full bg-amber animate-pulse" />
        ) : (
          <div className="h-full bg-amber transition-all" style={{ width: `${bar}%` }} />
        )}
      </div>
    </div>
  );
}

export function ScanStatus() {
  const scan = useUiStore((s) => s.scan);
  if (!scan) return null;
  const reading = scan.phase !== "discovering" && scan.phase !== "finishing";
  return (
    <StatusBox bar={reading ? percent(scan.processed, scan.total) : null}>
      <div className="text-xs text-muted truncate">{scanText(scan)}</div>
    </StatusBox>
  );
}

export function exportText(job: { done: number; total: number; current: string }): string {
  const n = Math.min(job.done + 1, job.total);
  return `Exporting ${n} of ${job.total}${job.current ? ` · ${job.current}` : ""}`;
}

export function ExportStatus() {
  const job = useUiStore((s) => s.exportJob);
  if (!job) return null;
  return (
    <StatusBox bar={percent(job.done, job.total)}>
      <div className="flex items-center gap-2">
        <div className="flex-1 min-w-0 text-xs text-muted truncate">{exportText(job)}</div>
        <button
          type="button"
          aria-label="Cancel export"
          title="Cancel export"
          className="text-dim hover:text-cream"
          onClick={() => void api.cancelExport().catch(showError)}
        >
          <X size={14} />
        </button>
      </div>
    </StatusBox>
  );
}

const playlistIcon = (kind: string) =>
  kind === "smart" ? <Sparkles size={16} /> : kind === "mixtape" ? <CassetteTape size={16} /> : <ListMusic size={16} />;

/** Links 32 px high, 2 px apart. */
const LINK_STRIDE = 34;

const SidebarFolderLink = memo(function SidebarFolderLink({ folder }: { folder: FolderEntry }) {
  return (
    <SidebarLink
      route={{ name: "folder", path: folder.path }}
      icon={<Folder size={16} />}
      title={folder.path}
      badge={<CountBadge n={folder.songCount} />}
    >
      {folder.name}
    </SidebarLink>
  );
});

/** The library's folders: only the links near the visible part of the sidebar exist. */
export function SidebarFolders({ folders, scroller }: { folders: FolderEntry[]; scroller: HTMLElement }) {
  const body = useRef<HTMLDivElement>(null);
  const range = useVisibleRange({ scroller, body, count: folders.length, stride: LINK_STRIDE, overscan: 10, initialRows: 30 });
  const links = [];
  for (let i = range.start; i < range.end; i++) {
    links.push(
      <div key={folders[i].path} className="absolute inset-x-0" style={{ top: i * LINK_STRIDE }}>
        <SidebarFolderLink folder={folders[i]} />
      </div>,
    );
  }
  return (
    <div ref={body} className="relative shrink-0" style={{ height: folders.length * LINK_STRIDE - 2 }}>
      {links}
    </div>
  );
}

export function Sidebar() {
  const { data: root } = useLibraryData(() => api.folder(null), null, "folder");
  const playlists = useUiStore((s) => s.playlists);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const newMenu = useMenuButton(() => [
    { label: "New Playlist…", icon: <ListMusic size={14} />, onSelect: () => promptNewPlaylist() },
    { label: "New Smart Playlist…", icon: <Wand2 size={14} />, onSelect: () => useUiStore.getState().openDialog({ kind: "smart" }) },
    { label: "New Mixtape…", icon: <CassetteTape size={14} />, onSelect: () => promptNewMixtape() },
  ]);
  return (
    <nav className="w-60 shrink-0 flex flex-col bg-panel border-r border-line" aria-label="Library">
      <div onMouseDown={onDragRegionMouseDown}>
        <div className="h-5" />
        <div className="flex items-center gap-2.5 px-5 pb-5 pointer-events-none">
          <img src="/cassette.svg" width={28} height={28} alt="" draggable={false} />
          <span className="font-display font-bold text-[17px] tracking-tight text-cream">Zunavo</span>
        </div>
      </div>
      <div ref={setScroller} className="flex-1 min-h-0 overflow-y-auto px-3 pb-3 flex flex-col gap-0.5">
        {links.map((l) => (
          <SidebarLink key={l.label} route={l.route} icon={l.icon}>
            {l.label}
          </SidebarLink>
        ))}
        {root && root.folders.length > 0 && (
          <>
            <SidebarHeading>{root.path === null ? "Library Folders" : "Collections"}</SidebarHeading>
            {scroller && <SidebarFolders folders={root.folders} scroller={scroller} />}
          </>
        )}
        <SidebarHeading
          action={
            <button type="button" aria-label="New playlist" className="text-dim hover:text-cream" {...newMenu}>
              <Plus size={14} />
            </button>
          }
        >
          Playlists
        </SidebarHeading>
        {playlists.length === 0 ? (
          <p className="text-xs text-dim px-3 py-2">No playlists yet.</p>
        ) : (
          playlists.map((p) => (
            <SidebarLink
              key={p.id}
              route={{ name: "playlist", id: p.id }}
              icon={playlistIcon(p.kind)}
              badge={<CountBadge n={p.songCount} />}
              dropPlaylistId={p.kind === "smart" ? undefined : p.id}
            >
              {p.name}
            </SidebarLink>
          ))
        )}
      </div>
      <ScanStatus />
      <ExportStatus />
      <div className="px-3 py-3 border-t border-line">
        <SidebarLink route={{ name: "settings" }} icon={<Settings size={16} />}>
          Settings
        </SidebarLink>
      </div>
    </nav>
  );
}
