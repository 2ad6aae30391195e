// The virtual song table: only the rows in view (plus an overscan) exist; rows are placed
// absolutely in a body of the full height. Selection, play, menu, favourite, rating and drag.
import { memo, useCallback, useEffect, useId, useRef, useState, type MouseEvent, type PointerEvent } from "react";
import { Clock, Heart, MoreHorizontal, Play } from "lucide-react";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { useScrollElement } from "../shell/ScrollContext";
import { useMenuButton } from "../shell/menuButton";
import { Artwork, COVER_DELAY_MS, CoverDelay } from "../ui/Artwork";
import { formatTime, joinClasses } from "../ui/format";
import type { Song } from "../types";
import { songMenu } from "../songs/songMenu";
import { setSongRating, toggleSongFavorite } from "../songs/actions";
import { startSongDrag, useDragStore } from "./dragStore";
import { PlayingBars } from "./PlayingBars";
import { StarRating } from "./StarRating";
import { useFullRows, useRowSlots, useVisibleRange } from "./windowing";

export const ROW_HEIGHT = 44;
export const OVERSCAN = 10;
/** Rows rendered before the first measurement at most: a tall window's rows and overscan. */
const INITIAL_ROWS = 40;

/**
 * Rows rendered before the first measurement: those the window's height can show and the
 * overscan below them. Each row drawn and then dropped again by the measurement would lengthen
 * the task that shows a list.
 */
export function initialRows(): number {
  return Math.min(INITIAL_ROWS, Math.ceil(window.innerHeight / ROW_HEIGHT) + OVERSCAN);
}

export interface SongListProps {
  count: number;
  getSong: (index: number) => Song | null | undefined;
  onPlay: (index: number) => void;
  onVisibleRange?: (start: number, end: number) => void;
  showTrack?: boolean;
  showAlbum?: boolean;
  showRating?: boolean;
  extraMenu?: (song: Song, index: number) => MenuItem[];
  onMove?: (from: number, to: number) => void;
  /**
   * What a row stands for, by which the selection follows it when rows before it come or go:
   * an entry's own id in a list that may hold a song twice. The song's id by default.
   */
  rowKey?: (index: number) => number | undefined;
}

function template(showAlbum: boolean, showRating: boolean): string {
  return [
    "2.75rem",
    "minmax(0, 5fr)",
    "minmax(0, 3fr)",
    showAlbum ? "minmax(0, 3fr)" : null,
    showRating ? "5.5rem" : null,
    "2rem",
    "3.5rem",
    "2rem",
  ]
    .filter(Boolean)
    .join(" ");
}

export function SongList({
  count,
  getSong,
  onPlay,
  onVisibleRange,
  showTrack = false,
  showAlbum = true,
  showRating = false,
  extraMenu,
  onMove,
  rowKey,
}: SongListProps) {
  const scroller = useScrollElement();
  const body = useRef<HTMLDivElement>(null);
  const listId = useId();
  const range = useVisibleRange({ scroller, body, count, stride: ROW_HEIGHT, overscan: OVERSCAN, initialRows: initialRows() });
  // The selection is the row's key, not its index, so it stays with the song the user chose.
  const [selected, setSelected] = useState<number | null>(null);
  const keyOf = rowKey ?? ((i: number) => getSong(i)?.id);
  const keyOfRef = useRef(keyOf);
  keyOfRef.current = keyOf;
  const select = useCallback((i: number) => setSelected(keyOfRef.current(i) ?? null), []);
  const currentId = usePlayerStore((s) => s.current?.id ?? null);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const columns = template(showAlbum, showRating);

  // Rows that only fly past are not asked for: the range is told once the fling settles.
  useEffect(() => {
    if (!range.fast) onVisibleRange?.(range.start, range.end);
  }, [range.start, range.end, range.fast, onVisibleRange]);

  // Rows that appear while the list is flung are drawn as placeholders until it settles.
  const indices = [];
  for (let i = range.start; i < range.end; i++) indices.push(i);
  const isFull = useFullRows(indices, range.fast);
  // Rows are keyed by slot, not by index: a row scrolled into view reuses a departed row's elements.
  const slotOf = useRowSlots(indices);
  const rows = [];
  for (const i of indices) {
    const song = isFull(i) ? getSong(i) : null;
    rows.push(
      <SongRow
        key={slotOf(i)}
        index={i}
        song={song ?? null}
        listId={listId}
        columns={columns}
        selected={selected !== null && keyOf(i) === selected}
        current={!!song && song.id === currentId}
        isPlaying={isPlaying}
        showTrack={showTrack}
        showAlbum={showAlbum}
        showRating={showRating}
        onSelect={select}
        onPlay={onPlay}
        extraMenu={extraMenu}
        onMove={onMove}
      />,
    );
  }

  return (
    <div className="px-4 pb-8" data-testid="song-list">
      <div
        className="sticky top-0 z-10 grid gap-3 items-center h-9 px-4 text-[11px] uppercase font-semibold text-dim bg-ink/95 backdrop-blur border-b border-line"
        style={{ gridTemplateColumns: columns }}
      >
        <div className="text-right">#</div>
        <div>Title</div>
        <div>Artist</div>
        {showAlbum && <div>Album</div>}
        {showRating && <div>Rating</div>}
        <div />
        <div className="flex justify-end">
          <Clock size={14} aria-label="Length" />
        </div>
        <div />
      </div>
      <div ref={body} role="rowgroup" className="relative" style={{ height: count * ROW_HEIGHT }}>
        <CoverDelay.Provider value={COVER_DELAY_MS}>{rows}</CoverDelay.Provider>
      </div>
    </div>
  );
}

/**
 * Whether a press on a song row fell on one of the row's own controls (play, heart, stars,
 * album, More): they act on their own, so the row's double-click must not play from them.
 */
export function onOwnControl(e: MouseEvent<HTMLElement>): boolean {
  const control = e.target instanceof Element ? e.target.closest("button") : null;
  return control !== null && e.currentTarget.contains(control);
}

interface SongRowProps {
  index: number;
  song: Song | null;
  listId: string;
  columns: string;
  selected: boolean;
  current: boolean;
  isPlaying: boolean;
  showTrack: boolean;
  showAlbum: boolean;
  showRating: boolean;
  onSelect: (index: number) => void;
  onPlay: (index: number) => void;
  extraMenu?: (song: Song, index: number) => MenuItem[];
  onMove?: (from: number, to: number) => void;
}

/**
 * One slot of the list: the row of `song`, or a stand-in while it is flung past or not loaded.
 * The stand-in hides the slot's last row rather than removing it, so the row that comes next
 * into this slot updates those elements instead of building its own. The hidden row keeps the
 * props it was last drawn with, so it does not draw again while the stand-in moves.
 */
const SongRow = memo(function SongRow(props: SongRowProps) {
  const last = useRef<ShownRowProps | null>(null);
  if (props.song) last.current = props as ShownRowProps;
  const shown = last.current;
  const standIn = props.song === null;
  return (
    <>
      {shown && <SongRowBody {...shown} hidden={standIn} />}
      {standIn && (
        <div
          data-placeholder=""
          className="absolute inset-x-0 flex items-center gap-4 px-4"
          style={{ top: props.index * ROW_HEIGHT, height: ROW_HEIGHT }}
        >
          <div className="h-3 w-6 rounded bg-raised" />
          <div className="h-3 w-1/3 rounded bg-raised" />
        </div>
      )}
    </>
  );
});

type ShownRowProps = SongRowProps & { song: Song };

const SongRowBody = memo(function SongRowBody({
  index, song, listId, columns, selected, current, isPlaying, showTrack, showAlbum, showRating, onSelect, onPlay,
  extraMenu, onMove, hidden,
}: ShownRowProps & { hidden: boolean }) {
  const favOverride = useUiStore((s) => s.favs[song.id]);
  const ratingOverride = useUiStore((s) => s.ratings[song.id]);
  const reorderTarget = useDragStore(
    (s) => s.target?.kind === "row" && s.target.list === listId && s.target.index === index,
  );
  const favorite = favOverride ?? song.favorite;
  const rating = ratingOverride ?? song.rating;
  const menu = () => songMenu(song, { extra: extraMenu ? extraMenu(song, index) : undefined });
  const more = useMenuButton(menu, -180);
  const stop = (e: MouseEvent) => e.stopPropagation();

  // A hidden row is kept only for its elements: it is no row of the list.
  return (
    <div
      role={hidden ? undefined : "row"}
      // Not in the tab order: it takes the focus back from a dialog its menu opened.
      tabIndex={hidden ? undefined : -1}
      aria-hidden={hidden || undefined}
      aria-selected={hidden ? undefined : selected}
      data-row-index={hidden ? undefined : index}
      data-list={hidden ? undefined : listId}
      className={joinClasses(
        "group absolute inset-x-0 grid gap-3 items-center px-4 rounded-lg text-sm",
        selected ? "bg-raised" : "hover:bg-raised/60",
        reorderTarget && "outline outline-1 outline-amber",
      )}
      style={{
        top: index * ROW_HEIGHT,
        height: ROW_HEIGHT,
        gridTemplateColumns: columns,
        display: hidden ? "none" : undefined,
      }}
      onClick={() => onSelect(index)}
      onDoubleClick={(e) => {
        if (!onOwnControl(e)) onPlay(index);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onSelect(index);
        useUiStore.getState().openMenu(e.clientX, e.clientY, menu(), { opener: e.currentTarget });
      }}
      onPointerDown={(e: PointerEvent) => startSongDrag(e, [song], { list: listId, from: index, onReorder: onMove })}
    >
      <div className="text-right tabular-nums text-dim">
        <span className="reveal:hidden">
          {current ? (
            <PlayingBars playing={isPlaying} className="text-amber" />
          ) : showTrack ? (
            song.trackNumber ?? "–"
          ) : (
            index + 1
          )}
        </span>
        <button
          type="button"
          aria-label={`Play ${song.title}`}
          className="hidden reveal:inline-flex text-cream"
          onClick={(e) => {
            stop(e);
            onPlay(index);
          }}
        >
          <Play size={14} className="fill-current" />
        </button>
      </div>
      <div className="flex items-center gap-3 min-w-0">
        {!showTrack && (
          <Artwork
            key={song.artworkPath ?? ""}
            path={song.artworkPath}
            seed={song.albumId ?? song.id}
            name={song.album}
            className="w-8 h-8 rounded shrink-0"
          />
        )}
        <span className={joinClasses("truncate", current ? "text-amber font-medium" : "text-cream")}>{song.title}</span>
      </div>
      <div className="truncate text-muted">{song.artist}</div>
      {showAlbum && (
        <div className="truncate">
          <button
            type="button"
            className="text-muted hover:text-cream hover:underline truncate max-w-full text-left"
            onClick={(e) => {
              stop(e);
              if (song.albumId != null) useUiStore.getState().go({ name: "album", id: song.albumId });
            }}
          >
            {song.album ?? ""}
          </button>
        </div>
      )}
      {showRating && <StarRating value={rating} size={14} onChange={(stars) => void setSongRating(song, stars)} />}
      <button
        type="button"
        aria-label={favorite ? "Remove from favourites" : "Add to favourites"}
        className={joinClasses("flex justify-center", favorite ? "text-tape" : "text-dim opacity-0 reveal:opacity-100 focus-visible:opacity-100")}
        onClick={(e) => {
          stop(e);
          void toggleSongFavorite(song);
        }}
      >
        <Heart size={16} className={favorite ? "fill-current" : undefined} />
      </button>
      <div className="text-right tabular-nums text-dim">{formatTime(song.duration)}</div>
      <button
        type="button"
        aria-label="More"
        className="flex justify-center text-dim hover:text-cream"
        {...more}
        onClick={(e) => {
          stop(e);
          more.onClick(e);
        }}
      >
        <MoreHorizontal size={16} />
      </button>
    </div>
  );
});

export interface SongArrayListProps extends Omit<SongListProps, "count" | "getSong" | "onPlay"> {
  songs: Song[];
  onPlay?: (index: number) => void;
}

/** A song list over a loaded array; without `onPlay` the array becomes the queue from the row. */
export function SongArrayList({ songs, onPlay, ...rest }: SongArrayListProps) {
  const playArray = useCallback((i: number) => void usePlayerStore.getState().playSongs(songs, i), [songs]);
  return <SongList count={songs.length} getSong={(i) => songs[i]} onPlay={onPlay ?? playArray} {...rest} />;
}
