// Ranked lists of the statistics page: artists, music directors or albums, and songs.
import { Play } from "lucide-react";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { Artwork } from "../ui/Artwork";
import { pluralize } from "../ui/format";
import type { Song, TopItem } from "../types";

/** The bar's width in percent of the row for `plays` against the most plays (at least 1). */
export function barWidth(plays: number, most: number): number {
  return Math.max(2, (plays / Math.max(1, most)) * 100) * 0.82;
}

function PlaysBar({ plays, most }: { plays: number; most: number }) {
  return (
    <div className="flex items-center gap-2 mt-1">
      <div className="h-1.5 rounded-full bg-amber" style={{ width: `${barWidth(plays, most)}%` }} />
      <span className="text-xs tabular-nums text-dim whitespace-nowrap">{pluralize(plays, "play")}</span>
    </div>
  );
}

const rowClass =
  "group w-full flex items-center gap-3 rounded-lg px-2 py-1.5 text-left hover:bg-raised focus-visible:outline focus-visible:outline-2 focus-visible:outline-amber";

export function TopList({ items, route, empty }: { items: TopItem[]; route: string; empty: string }) {
  if (items.length === 0) return <p className="text-sm text-dim">{empty}</p>;
  const most = Math.max(1, ...items.map((i) => i.plays));
  return (
    <ol>
      {items.map((item, rank) => (
        <li key={item.id}>
          <button type="button" className={rowClass} onClick={() => useUiStore.getState().go({ name: route, id: item.id })}>
            <span className="w-5 text-right text-xs tabular-nums text-dim">{rank + 1}</span>
            <Artwork path={item.artworkPath} seed={item.id} name={item.name} className="w-9 h-9 rounded-md shrink-0" />
            <div className="flex-1 min-w-0">
              <div className="truncate text-sm text-cream">{item.name}</div>
              <PlaysBar plays={item.plays} most={most} />
            </div>
          </button>
        </li>
      ))}
    </ol>
  );
}

export function SongPlaysList({ songs, plays, className }: { songs: Song[]; plays?: number[]; className?: string }) {
  const most = plays ? Math.max(1, ...plays) : 1;
  return (
    <ol className={className}>
      {songs.map((song, i) => (
        <li key={`${song.id}-${i}`}>
          <button
            type="button"
            className={rowClass}
            onClick={() => void usePlayerStore.getState().playSongs(songs, i, { shuffle: false })}
          >
            <span className="w-5 flex justify-end text-xs tabular-nums text-dim">
              <span className="group-hover:hidden">{i + 1}</span>
              <Play size={12} className="hidden group-hover:block text-cream" aria-hidden />
            </span>
            <Artwork path={song.artworkPath} seed={song.albumId ?? song.id} name={song.album} className="w-9 h-9 rounded-md shrink-0" />
            <div className="flex-1 min-w-0">
              <div className="truncate text-sm text-cream">{song.title}</div>
              {plays ? <PlaysBar plays={plays[i] ?? 0} most={most} /> : <div className="truncate text-xs text-muted">{song.artist}</div>}
            </div>
          </button>
        </li>
      ))}
    </ol>
  );
}
