// One side of a mixtape: its length against the tape's, and its songs with their moves.
import type { MouseEvent } from "react";
import { ArrowDown, ArrowLeftRight, ArrowUp, Play, X } from "lucide-react";
import { PlayingBars } from "../library/PlayingBars";
import { usePlayerStore } from "../player/playerStore";
import { MoreMenuButton } from "../shell/menuButton";
import { songMenu } from "../songs/songMenu";
import { useUiStore } from "../stores/uiStore";
import { IconButton } from "../ui/Button";
import { formatTime, joinClasses } from "../ui/format";
import { sidesDuration, type MixtapeMeta, type Side, type SideEntry } from "./tape";

export interface MixtapeSideProps {
  side: Side;
  entries: SideEntry[];
  offset: number;
  limit: number;
  meta: MixtapeMeta;
  onPlay: (queueIndex: number) => void;
  onMove: (index: number, step: -1 | 1) => void;
  onFlip: (index: number) => void;
  onRemove: (index: number) => void;
}

/** "{length} of {capacity}", with " · {excess} too long" when the side is over. */
export function sideLengthText(length: number, limit: number): string {
  const text = `${formatTime(length)} of ${formatTime(limit)}`;
  return length > limit ? `${text} · ${formatTime(length - limit)} too long` : text;
}

export function MixtapeSide({ side, entries, offset, limit, meta, onPlay, onMove, onFlip, onRemove }: MixtapeSideProps) {
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const length = sidesDuration(entries);
  const over = length > limit;
  const other = side === "A" ? "B" : "A";

  return (
    <section aria-label={`Side ${side}`} className="min-w-0">
      <div className="flex items-baseline justify-between gap-4">
        <h2 className="font-display font-bold tracking-[0.2em]" style={{ color: meta.color }}>
          SIDE {side}
        </h2>
        <span className={joinClasses("text-xs tabular-nums", over ? "text-tape" : "text-muted")}>
          {sideLengthText(length, limit)}
        </span>
      </div>
      <div
        role="meter"
        aria-label={`Side ${side} length`}
        aria-valuemin={0}
        aria-valuenow={Math.round(length)}
        aria-valuemax={limit}
        className="mt-2 mb-3 h-1 rounded-full bg-raised overflow-hidden"
      >
        <div
          className={joinClasses("h-full rounded-full", over ? "bg-tape" : "bg-amber")}
          style={{ width: `${Math.min(100, (length / limit) * 100)}%` }}
        />
      </div>
      {entries.length === 0 ? (
        <p className="py-6 text-sm text-dim">
          {side === "A" ? "Side A is blank." : "Side B is blank. Songs move here once Side A is full."}
        </p>
      ) : (
        <ol>
          {entries.map((entry, index) => {
            const current = entry.song.id === currentId;
            return (
              <li
                key={entry.entryId}
                data-entry={entry.entryId}
                className="group flex items-center gap-3 h-11 px-2 rounded-lg hover:bg-raised focus-within:bg-raised"
                onDoubleClick={() => onPlay(offset + index)}
                onContextMenu={(e: MouseEvent) => {
                  e.preventDefault();
                  useUiStore.getState().openMenu(e.clientX, e.clientY, songMenu(entry.song));
                }}
              >
                <span className="w-6 text-right text-xs tabular-nums text-dim">
                  {current ? <PlayingBars playing={isPlaying} className="text-amber" /> : offset + index + 1}
                </span>
                <div className="flex-1 min-w-0">
                  <div className={joinClasses("truncate text-sm", current ? "text-amber font-medium" : "text-cream")}>
                    {entry.song.title}
                  </div>
                  <div className="truncate text-xs text-muted">{entry.song.artist}</div>
                </div>
                <div className="flex items-center opacity-0 reveal:opacity-100 group-focus-within:opacity-100">
                  <IconButton label="Play from here" onClick={() => onPlay(offset + index)}>
                    <Play size={14} />
                  </IconButton>
                  <IconButton label="Move up" disabled={index === 0} onClick={() => onMove(index, -1)}>
                    <ArrowUp size={14} />
                  </IconButton>
                  <IconButton label="Move down" disabled={index === entries.length - 1} onClick={() => onMove(index, 1)}>
                    <ArrowDown size={14} />
                  </IconButton>
                  <IconButton label={`Move to Side ${other}`} onClick={() => onFlip(index)}>
                    <ArrowLeftRight size={14} />
                  </IconButton>
                  <IconButton label="Remove from mixtape" onClick={() => onRemove(index)}>
                    <X size={14} />
                  </IconButton>
                </div>
                <span className="text-xs tabular-nums text-dim">{formatTime(entry.song.duration)}</span>
                <MoreMenuButton items={() => songMenu(entry.song)} />
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}
