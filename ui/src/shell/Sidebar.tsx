// The left column: logo and the links to the library pages. The full sidebar (folders,
// playlists, scan and export status) replaces this column when it is built.
import type { ReactNode } from "react";
import { BarChart3, Disc3, Folder, Heart, History, Mic2, Music2, Piano, Radio, Settings } from "lucide-react";
import { sameRoute, useUiStore, type Route } from "../stores/uiStore";
import { joinClasses } from "../ui/format";
import { onDragRegionMouseDown } from "./dragRegion";

const links: { label: string; icon: ReactNode; route: Route }[] = [
  { label: "Albums", icon: <Disc3 size={16} />, route: { name: "albums" } },
  { label: "Songs", icon: <Music2 size={16} />, route: { name: "songs" } },
  { label: "Artists", icon: <Mic2 size={16} />, route: { name: "artists" } },
  { label: "Music Directors", icon: <Piano size={16} />, route: { name: "composers" } },
  { label: "Folders", icon: <Folder size={16} />, route: { name: "folder", path: null } },
  { label: "Favourites", icon: <Heart size={16} />, route: { name: "favorites" } },
  { label: "Recently Played", icon: <History size={16} />, route: { name: "recent" } },
  { label: "Radio", icon: <Radio size={16} />, route: { name: "radio" } },
  { label: "Listening Stats", icon: <BarChart3 size={16} />, route: { name: "stats" } },
];

function SidebarLink({ route, icon, children }: { route: Route; icon: ReactNode; children: ReactNode }) {
  const current = useUiStore((s) => sameRoute(s.route, route));
  const go = useUiStore((s) => s.go);
  return (
    <button
      type="button"
      onClick={() => go(route)}
      aria-current={current ? "page" : undefined}
      className={joinClasses(
        "w-full flex items-center gap-3 h-9 px-3 rounded-lg text-sm text-left",
        current ? "bg-raised text-cream" : "text-muted hover:text-cream hover:bg-raised/60",
      )}
    >
      <span className="text-muted">{icon}</span>
      <span className="truncate">{children}</span>
    </button>
  );
}

export function Sidebar() {
  return (
    <nav className="w-60 shrink-0 flex flex-col bg-panel border-r border-line" aria-label="Library">
      <div onMouseDown={onDragRegionMouseDown}>
        <div className="h-5" />
        <div className="flex items-center gap-2.5 px-5 pb-5 pointer-events-none">
          <img src="/cassette.svg" width={28} height={28} alt="" draggable={false} />
          <span className="font-display font-bold text-[17px] tracking-tight text-cream">Zunavo</span>
        </div>
      </div>
      <div className="flex-1 overflow-y-auto px-3 pb-3 flex flex-col gap-0.5">
        {links.map((l) => (
          <SidebarLink key={l.label} route={l.route} icon={l.icon}>
            {l.label}
          </SidebarLink>
        ))}
      </div>
      <div className="px-3 py-3 border-t border-line">
        <SidebarLink route={{ name: "settings" }} icon={<Settings size={16} />}>
          Settings
        </SidebarLink>
      </div>
    </nav>
  );
}
