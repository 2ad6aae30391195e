// The now-playing page: the song as a big cassette with a live spectrum, its rating, and beside it
// the lyrics scrolling with the music or the play queue; while a station plays, its live page.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { CassetteTape, FileText, List, Play, X } from "lucide-react";
import { api } from "../api";
import { useUiStore } from "../stores/uiStore";
import { usePlayerStore } from "../player/playerStore";
import { Button, EmptyState, IconButton } from "../ui";
import { Artwork } from "../ui/Artwork";
import { assetUrl, formatTime, joinClasses } from "../ui/format";
import { PlayingBars } from "../library/PlayingBars";
import { StarRating } from "../library/StarRating";
import { useSideProgress, useStoredState, useViewData } from "../library/data";
import { removeFromQueueItems, songMenu } from "../songs/songMenu";
import { watchScrollBox } from "../shell/ScrollContext";
import { setSongRating } from "../songs/actions";
import { RadioNowPlaying } from "../radio/RadioNowPlaying";
import type { Lyrics, Song } from "../types";
import type { TapeInfo } from "../player/playerStore";
import { dotted } from "./Albums";
import { defaultNowPlayingPanel, findLyricLine, parseLrc, queuePanelMeta } from "./lyrics";
import { Backdrop } from "./Backdrop";
import { stageWidth } from "./stage";
import { TurningCassette } from "../cassette/TurningCassette";
import { Visualizer } from "./Visualizer";
import { listedPlace, useFreshSongs, useGone, useListedPlaces } from "./goneSongs";

export interface TapeProgress extends TapeInfo {
  side: "A" | "B";
  progress: number;
  spinning: boolean;
}

export function tapeProgressOf(
  tape: TapeInfo | null, queue: readonly number[], index: number, position: number, isPlaying: boolean,
): TapeProgress | null {
  if (!tape || tape.ids[index] === undefined || tape.ids[index] !== queue[index]) return null;
  const side = tape.sides[index];
  let sideLength = 0;
  let before = 0;
  tape.sides.forEach((s, i) => {
    if (s !== side) return;
    sideLength += tape.durations[i] ?? 0;
    if (i < index) before += tape.durations[i] ?? 0;
  });
  return { ...tape, side, progress: sideLength === 0 ? 0 : (before + position) / sideLength, spinning: isPlaying };
}

export function useTapeProgress(): TapeProgress | null {
  const tape = usePlayerStore((s) => s.tape);
  const queue = usePlayerStore((s) => s.queue);
  const index = usePlayerStore((s) => s.index);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const position = usePlayerStore((s) => (s.tape ? s.position : 0));
  return tapeProgressOf(tape, queue, index, position, isPlaying);
}

export function NowPlayingView() {
  const radio = usePlayerStore((s) => s.radio !== null);
  return radio ? <RadioNowPlaying /> : <SongNowPlaying />;
}

export function SongNowPlaying() {
  const song = usePlayerStore((s) => s.current);
  const [panel, setPanel] = useStoredState("zuna.nowPlayingPanel", defaultNowPlayingPanel());
  if (!song) {
    return (
      <EmptyState icon={<CassetteTape size={48} />} title="No tape in the deck">
        Pick an album and press play.
      </EmptyState>
    );
  }
  return <SongStage song={song} panel={panel} setPanel={setPanel} />;
}

// Under the cassette: 24 px above it, the spectrum (32 + 112), the title (24 + 36), the artist
// line (8 + 24), the rating and panel buttons (12 + 36), and the page's 48 px bottom padding.
const STAGE_WIDTH = stageWidth(24 + 32 + 112 + 24 + 36 + 8 + 24 + 12 + 36 + 48);

function SongStage({ song, panel, setPanel }: { song: Song; panel: string; setPanel: (p: string) => void }) {
  const albumId = song.albumId;
  // The album is the cassette's dressing: one deleted under the playing song leaves the song's
  // own details on the page, without a word.
  const { data: albumPage } = useViewData(
    () => (albumId == null ? Promise.resolve(null) : api.album(albumId)),
    albumId ?? null,
    { gone: "Album not found" },
  );
  const sides = useSideProgress(albumPage?.songs);
  const tape = useTapeProgress();
  const ratingOverride = useUiStore((s) => s.ratings[song.id]);
  const go = useUiStore((s) => s.go);
  const queue = usePlayerStore((s) => s.queue);
  const index = usePlayerStore((s) => s.index);
  const cache = usePlayerStore((s) => s.songs);
  const gone = useGone();
  // The next five queue entries the library still has, by their places in the queue.
  const upcoming: number[] = [];
  for (let i = index + 1; i < queue.length && upcoming.length < 5; i++) if (!gone(queue[i])) upcoming.push(i);
  useFreshSongs(upcoming.map((i) => queue[i]));

  const side = tape ? tape.side : sides.side;
  const toggle = (which: string) => setPanel(panel === which ? "off" : which);
  const art = assetUrl(song.artworkPath);
  const upNext = panel === "off" && upcoming.length > 0;
  const twoCols =
    panel === "queue" || upNext
      ? "min-[1024px]:grid-cols-[minmax(0,1fr)_minmax(300px,360px)]"
      : panel === "lyrics"
        ? "min-[1280px]:grid-cols-[minmax(0,1fr)_minmax(320px,0.8fr)]"
        : "";

  return (
    // At least as tall as the page area, so that the backdrop reaches the player bar.
    <div className="relative min-h-full">
      {art && (
        // The enlarged picture is clipped to the page, so that it gives the page nothing to scroll.
        <div aria-hidden className="absolute inset-0 -z-0 pointer-events-none overflow-hidden">
          <Backdrop url={art} />
        </div>
      )}
      <div className={joinClasses("relative grid grid-cols-1 gap-8 items-start px-8 pt-6 pb-12", twoCols)}>
        <div className="flex flex-col items-center min-w-0">
          <div key={side} className="cassette-flip" style={{ width: STAGE_WIDTH }}>
            {/* Its reels turn on the playing song's slow clock, as the album page's do: a turn
                on the spectrum's frames would damage the whole stage between them 30 times a second. */}
            <TurningCassette
              title={tape ? tape.label : song.album || song.title}
              subtitle={
                tape
                  ? `Mixtape · ${song.title}`
                  : dotted(albumPage?.album.artist ?? song.artist, albumPage?.album.year ?? song.year)
              }
              side={side}
              progress={tape ? tape.progress : sides.progress}
              spinning={tape ? tape.spinning : sides.spinning}
              seed={song.albumId ?? song.id}
              color={tape ? tape.color : undefined}
              tape={tape ? tape.tape : undefined}
              artwork={tape ? null : song.artworkPath}
            />
          </div>
          <Visualizer className="mt-8 h-28 shrink-0" width={STAGE_WIDTH} />
          <div className="mt-6 text-center w-full max-w-2xl">
            <h1 className="font-display font-bold text-3xl tracking-tight truncate" title={song.title}>
              {song.title}
            </h1>
            <div className="mt-2 text-muted truncate">
              {song.artist}
              {song.album && (
                <>
                  {" — "}
                  <button
                    type="button"
                    className="hover:underline hover:text-cream"
                    onClick={() => song.albumId != null && go({ name: "album", id: song.albumId })}
                  >
                    {song.album}
                  </button>
                </>
              )}
            </div>
          </div>
          <div className="mt-3 flex items-center gap-3">
            <StarRating value={ratingOverride ?? song.rating} onChange={(stars) => void setSongRating(song, stars)} />
            <Button variant={panel === "lyrics" ? "primary" : "ghost"} onClick={() => toggle("lyrics")}>
              <FileText size={16} /> Lyrics
            </Button>
            <Button
              variant={panel === "queue" ? "primary" : "ghost"}
              title={panel === "queue" ? "Hide the queue" : "Show the queue"}
              onClick={() => toggle("queue")}
            >
              <List size={16} /> Queue
            </Button>
          </div>
        </div>
        {upNext && (
          <div className="mt-2 min-[1024px]:mt-0 w-full max-w-xl justify-self-center">
            <div className="text-[11px] font-semibold tracking-[0.18em] uppercase text-dim mb-2">Up next</div>
            <div className="flex flex-col gap-3">
              {upcoming.map((i) => {
                const id = queue[i];
                const s = cache.get(id);
                return (
                  <button
                    key={`${i}-${id}`}
                    type="button"
                    className="w-full flex items-center gap-3 px-3 py-2 rounded-lg hover:bg-raised/70 text-left"
                    onDoubleClick={() => usePlayerStore.getState().jump(i)}
                  >
                    <Artwork path={s?.artworkPath} seed={s?.albumId ?? i} name={s?.album} className="w-9 h-9 rounded" />
                    <span className="min-w-0">
                      <span className="block text-sm truncate">{s ? s.title : "…"}</span>
                      <span className="block text-xs text-muted truncate">{s?.artist ?? ""}</span>
                    </span>
                  </button>
                );
              })}
            </div>
          </div>
        )}
        {panel === "lyrics" && (
          <LyricsPanel song={song} className="h-[calc(100vh-224px)] min-[1280px]:sticky min-[1280px]:top-4" />
        )}
        {panel === "queue" && (
          <QueuePanel onHide={() => setPanel("off")} className="h-[calc(100vh-224px)] min-h-[320px] min-[1024px]:sticky min-[1024px]:top-4" />
        )}
      </div>
    </div>
  );
}

export function LyricsPanel({ song, className }: { song: Song; className?: string }) {
  const version = useUiStore((s) => s.libraryVersion);
  const [state, setState] = useState<{ id: number; lyrics: Lyrics | null } | "loading">("loading");
  useEffect(() => {
    let live = true;
    setState("loading");
    api.songLyrics(song.id).then(
      (answer) => live && setState({ id: song.id, lyrics: answer && typeof answer.text === "string" ? answer : null }),
      () => live && setState({ id: song.id, lyrics: null }),
    );
    return () => {
      live = false;
    };
  }, [song.id, version]);
  const lyrics = state === "loading" ? null : state.lyrics;
  const parsed = useMemo(() => (lyrics ? parseLrc(lyrics.text) : null), [lyrics]);
  const current = usePlayerStore((s) => (parsed?.synced ? findLyricLine(parsed.lines, s.position) : -1));
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const panel = box.current;
    if (current < 0 || !panel) return;
    const line = panel.querySelector<HTMLElement>(`[data-line="${current}"]`);
    if (!line) return;
    const top = line.offsetTop - panel.clientHeight / 2 + line.offsetHeight / 2;
    panel.scrollTo?.({ top, behavior: "smooth" });
  }, [current]);

  return (
    <div
      ref={box}
      aria-label="Lyrics"
      role="region"
      className={joinClasses(
        "relative overflow-y-auto rounded-2xl bg-black/25 border border-line/60 px-6 py-8 text-center",
        className,
      )}
    >
      {lyrics && (
        <span className="absolute top-2 right-3 text-[10px] uppercase tracking-widest text-dim">
          {lyrics.source === "lrc" ? ".lrc file" : "from tags"}
        </span>
      )}
      {state === "loading" ? (
        <p className="text-sm text-dim">Looking for lyrics…</p>
      ) : !parsed || parsed.lines.length === 0 ? (
        <div className="flex flex-col items-center gap-2 text-muted">
          <FileText size={32} className="text-dim" />
          <p>No lyrics for this song.</p>
          <p className="text-xs text-dim max-w-64">
            Put a .lrc file with the same name next to the song (e.g. “01 Kadhal Rojave.lrc”), or add lyrics with Edit Info.
          </p>
        </div>
      ) : parsed.synced ? (
        <div className="flex flex-col gap-3" style={{ paddingTop: "30%", paddingBottom: "30%" }}>
          {parsed.lines.map((l, i) => (
            <button
              key={i}
              type="button"
              data-line={i}
              aria-current={i === current ? "true" : undefined}
              onClick={() => usePlayerStore.getState().seek(l.time ?? 0)}
              className={joinClasses(
                "font-display transition-all duration-300",
                i === current
                  ? "text-amber text-xl font-semibold scale-105"
                  : i < current
                    ? "text-dim text-base"
                    : "text-muted text-base hover:text-cream",
              )}
            >
              {l.text === "" ? "♪" : l.text}
            </button>
          ))}
        </div>
      ) : (
        <div className="flex flex-col gap-1.5 text-muted leading-relaxed">
          {parsed.lines.map((l, i) => (l.text === "" ? <div key={i} className="h-3" /> : <p key={i}>{l.text}</p>))}
        </div>
      )}
    </div>
  );
}

const PITCH = 52;
const QUEUE_OVERSCAN = 8;

export function QueuePanel({ onHide, className }: { onHide: () => void; className?: string }) {
  const queue = usePlayerStore((s) => s.queue);
  const index = usePlayerStore((s) => s.index);
  const cache = usePlayerStore((s) => s.songs);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const tape = usePlayerStore((s) => s.tape);
  const go = useUiStore((s) => s.go);
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    return watchScrollBox(el, () =>
      setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight })),
    );
  }, []);

  // The queue's places as listed: songs the library no longer has are left out, the playing one never.
  const shown = useListedPlaces(queue, index);
  const at = listedPlace(shown, index);

  const first = Math.max(0, Math.floor(view.top / PITCH) - QUEUE_OVERSCAN);
  const end = Math.min(shown.length, Math.ceil((view.top + view.height) / PITCH) + QUEUE_OVERSCAN);
  useFreshSongs(shown.slice(first, end).map((i) => queue[i]));

  useEffect(() => {
    const el = box.current;
    if (!el || at < 0) return;
    const y = at * PITCH;
    if (y < el.scrollTop || y + PITCH > el.scrollTop + el.clientHeight) el.scrollTo?.({ top: Math.max(0, y - PITCH), behavior: "smooth" });
  }, [at]);

  let remainingTime = 0;
  for (let k = at + 1; k < shown.length; k++) remainingTime += cache.get(queue[shown[k]])?.duration ?? 0;
  const remaining = Math.max(0, shown.length - at - 1);

  const rows = [];
  for (let k = first; k < end; k++) {
    const i = shown[k];
    const song = cache.get(queue[i]);
    const isCurrent = i === index;
    const marksSide = tape !== null && tape.ids[i] === queue[i] && tape.sides[i] !== tape.sides[i - 1];
    rows.push(
      <div
        key={i}
        role="button"
        tabIndex={0}
        aria-current={isCurrent ? "true" : undefined}
        aria-label={song ? `Play ${song.title}` : "Loading"}
        className={joinClasses(
          "group absolute left-2 right-2 h-12 flex items-center gap-3 px-2 rounded-lg cursor-pointer",
          isCurrent ? "bg-amber/15" : "hover:bg-raised/70",
          i < index && "opacity-55",
        )}
        style={{ top: k * PITCH + 2 }}
        onClick={() => !isCurrent && usePlayerStore.getState().jump(i)}
        onKeyDown={(e) => e.key === "Enter" && usePlayerStore.getState().jump(i)}
        onContextMenu={(e) => {
          e.preventDefault();
          if (song) {
            const extra = removeFromQueueItems(i);
            useUiStore.getState().openMenu(e.clientX, e.clientY, songMenu(song, { extra }), { opener: e.currentTarget });
          }
        }}
      >
        <div className="relative w-10 h-10 shrink-0">
          <Artwork path={song?.artworkPath} seed={song?.albumId ?? i} name={song?.album} className="w-10 h-10 rounded" />
          <div className={joinClasses("absolute inset-0 rounded bg-black/55 flex items-center justify-center text-amber", !isCurrent && "opacity-0 reveal:opacity-100")}>
            {isCurrent ? <PlayingBars playing={isPlaying} /> : <Play size={14} className="fill-current text-cream" />}
          </div>
        </div>
        <div className="flex-1 min-w-0">
          <div className={joinClasses("text-sm truncate", isCurrent ? "text-amber font-medium" : "text-cream")}>{song ? song.title : "…"}</div>
          <div className="text-xs text-muted truncate">
            {marksSide && <span className="text-dim">Side {tape?.sides[i]} · </span>}
            {song?.artist ?? ""}
          </div>
        </div>
        {!isCurrent && (
          <button
            type="button"
            aria-label="Remove from queue"
            title="Remove from queue"
            className="hidden reveal:inline-flex text-dim hover:text-cream"
            onClick={(e) => {
              e.stopPropagation();
              usePlayerStore.getState().removeAt(i);
            }}
          >
            <X size={14} />
          </button>
        )}
        <div className="w-10 text-right text-xs tabular-nums text-dim reveal:hidden">{song ? formatTime(song.duration) : ""}</div>
      </div>,
    );
  }

  return (
    <section aria-label="Queue" className={joinClasses("flex flex-col rounded-2xl bg-black/25 border border-line/60 overflow-hidden", className)}>
      <div className="flex items-start gap-2 px-4 pt-4 pb-3 border-b border-line/60">
        <div className="flex-1 min-w-0">
          <button type="button" className="font-display font-semibold text-base text-cream hover:underline" onClick={() => go({ name: "queue" })}>
            {tape ? tape.label : "Up Next"}
          </button>
          <div className="text-xs text-muted truncate">{queuePanelMeta(at, shown.length, remainingTime)}</div>
        </div>
        {remaining > 0 && (
          <Button variant="ghost" className="h-7 px-2 text-xs" title="Remove every song after this one" onClick={() => usePlayerStore.getState().clearUpcoming()}>
            Clear
          </Button>
        )}
        <IconButton label="Hide queue" onClick={onHide}>
          <X size={16} />
        </IconButton>
      </div>
      <div ref={box} className="flex-1 min-h-0 overflow-y-auto">
        <div className="relative" style={{ height: shown.length * PITCH + 8 }}>
          {rows}
        </div>
      </div>
    </section>
  );
}
