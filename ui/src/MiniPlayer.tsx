// The mini player window ("#mini"): draws the main window's latest player snapshot and sends
// transport commands back. It runs no player of its own.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { Maximize2, Pause, Play, SkipBack, SkipForward, X } from "lucide-react";
import { emit, invoke, listen } from "./shell";
import { LayeredCassette } from "./cassette/LayeredCassette";
import { HELD_TURN_MS, heldClock } from "./cassette/heldClock";
import type { Ticker } from "./library/ticker";
import { Artwork } from "./ui/Artwork";
import { Slider } from "./ui/Slider";
import { formatTime, joinClasses } from "./ui/format";
import { onDragRegionMouseDown } from "./shell/dragRegion";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import type { PlayerState } from "./player/sync";

function send(action: string, value?: number) {
  void emit("player-command", value === undefined ? { action } : { action, value }).catch(() => {});
}

/**
 * Steps of the side's progress the small cassette's packs show: at its 7 rem a step moves a pack
 * by under a quarter pixel, as the big cassette's 256 do at their widest. Each step redraws the
 * cassette's picture; at 256 a song of four minutes took one a second.
 */
const PACK_STEPS = 40;

const smallButton =
  "inline-flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-raised hover:text-cream";

/** The window's frame: its border, and the drag region that moves the frameless window. */
function MiniFrame({ children }: { children: ReactNode }) {
  return (
    <div
      className="flex h-screen select-none items-stretch gap-3 overflow-hidden rounded-lg border border-line bg-panel p-2"
      onMouseDown={onDragRegionMouseDown}
      data-drag-region=""
    >
      {children}
    </div>
  );
}

function WindowButtons() {
  return (
    <>
      <button
        type="button"
        className={smallButton}
        aria-label="Show Zunavo"
        title="Show Zunavo"
        onClick={() => void invoke("show_main_window").catch(() => {})}
      >
        <Maximize2 size={13} />
      </button>
      <button
        type="button"
        className={smallButton}
        aria-label="Close mini player"
        title="Close"
        onClick={() => void invoke("toggle_mini_player").catch(() => {})}
      >
        <X size={14} />
      </button>
    </>
  );
}

/** In place of the player when a snapshot could not be drawn: still a window that can be moved and closed. */
const faultFrame = (notice: ReactNode) => (
  <MiniFrame>
    <div className="flex min-w-0 flex-1 items-center">{notice}</div>
    <div className="flex items-start gap-2">
      <WindowButtons />
    </div>
  </MiniFrame>
);

/** A snapshot that only moves the same song's position on may wait for the reels' next pose; any other change shows at once. */
const sameShow = (shown: PlayerState, next: PlayerState) =>
  (Object.keys(next) as (keyof PlayerState)[]).every((k) => k === "position" || Object.is(shown[k], next[k])) &&
  Object.keys(shown).length === Object.keys(next).length;

/**
 * The snapshot as the window shows it: the position in whole seconds, as its clock reads. The
 * player's snapshots come twice a second; every one drawn costs the window a frame of its own
 * (the text, the seek line, the packs), so one that would draw nothing new is not drawn at all.
 */
export function shownSnapshot(state: PlayerState): PlayerState {
  const p = state.position;
  return typeof p === "number" && Number.isFinite(p) ? { ...state, position: Math.max(0, Math.floor(p)) } : state;
}

/** Whether two snapshots draw the same window. */
const sameSnapshot = (a: PlayerState, b: PlayerState) =>
  Object.keys(a).length === Object.keys(b).length &&
  (Object.keys(b) as (keyof PlayerState)[]).every((k) => Object.is(a[k], b[k]));

export function MiniPlayer() {
  const [state, setState] = useState<PlayerState | null>(null);
  // The cassette's reels turn on this clock, and the seek line moves on its ticks with them.
  const clock = useMemo(
    () => heldClock<PlayerState>((s, onTick) => (onTick ? flushSync(() => setState(s)) : setState(s)), sameShow),
    [],
  );

  useEffect(() => {
    document.body.classList.add("mini");
    let stop: (() => void) | null = null;
    let gone = false;
    // The last snapshot given to the clock: shown, or held for its next tick.
    let offered: PlayerState | null = null;
    const take = (payload: PlayerState) => {
      const next = payload && typeof payload === "object" ? shownSnapshot(payload) : payload;
      if (offered !== null && next && typeof next === "object" && sameSnapshot(offered, next)) return;
      offered = next;
      clock.offer(next);
    };
    listen<PlayerState>("player-state", ({ payload }) => take(payload)).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
        void emit("player-state-request").catch(() => {});
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [clock]);

  // The snapshot is the boundary's reset key: a snapshot that cannot be drawn leaves a notice
  // only until the next different one arrives, at most a second later while something plays.
  return (
    <ErrorBoundary part="mini player" resetKey={state} message="The player couldn't be shown." frame={faultFrame}>
      <MiniPlayerBody state={state} ticker={clock.ticker} />
    </ErrorBoundary>
  );
}

function MiniPlayerBody({ state, ticker }: { state: PlayerState | null; ticker: Ticker }) {
  const [dragged, setDragged] = useState<number | null>(null);

  const title = state?.title ?? null;
  const hasQueue = !!state?.hasQueue;
  const radio = !!state?.radio;
  const playing = !!state?.isPlaying;
  const position = state?.position ?? 0;
  const duration = state?.duration ?? 0;
  const seed = state?.albumId ?? state?.songId ?? (radio ? 7 : 1);

  const transportButton =
    "inline-flex h-7 w-7 items-center justify-center rounded-full text-cream hover:bg-raised disabled:opacity-40 disabled:hover:bg-transparent";

  return (
    <MiniFrame>
      <div className="pointer-events-none flex w-28 shrink-0 items-center">
        {title ? (
          // The still drawing on a layer of its own, each reel on its own small layer over it,
          // turned only while the song plays and the window is seen.
          <div className="w-full">
            <LayeredCassette
              title={state?.album ?? title}
              seed={seed}
              spinning={playing}
              progress={duration > 0 ? position / duration : 0}
              artwork={state?.artworkPath ?? undefined}
              reelTicker={ticker}
              turnMs={HELD_TURN_MS}
              progressSteps={PACK_STEPS}
              slideTicker={ticker}
              shadowClass={null}
            />
          </div>
        ) : (
          <div className="w-full" style={{ aspectRatio: "400 / 256" }}>
            <Artwork path={null} seed={1} name="♪" className="h-full w-full rounded" />
          </div>
        )}
      </div>

      <div className="flex min-w-0 flex-1 flex-col justify-between py-0.5">
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium text-cream">{title ?? "Nothing playing"}</div>
            <div className="truncate text-xs text-muted">{state?.artist ?? "Zunavo"}</div>
          </div>
          <WindowButtons />
        </div>

        <div className="flex items-center justify-center gap-3">
          <button
            type="button"
            className={transportButton}
            aria-label="Previous"
            disabled={!hasQueue || radio}
            onClick={() => send("prev")}
          >
            <SkipBack size={15} />
          </button>
          <button
            type="button"
            className={joinClasses(
              transportButton,
              "h-8 w-8 bg-amber text-ink hover:bg-amber disabled:hover:bg-amber",
            )}
            aria-label={playing ? "Pause" : "Play"}
            disabled={!hasQueue}
            onClick={() => send("toggle")}
          >
            {playing ? <Pause size={15} /> : <Play size={15} />}
          </button>
          <button
            type="button"
            className={transportButton}
            aria-label="Next"
            disabled={!hasQueue || radio}
            onClick={() => send("next")}
          >
            <SkipForward size={15} />
          </button>
        </div>

        {radio ? (
          <div className="flex items-center gap-1.5 text-xs text-muted">
            <span className={joinClasses("inline-block h-2 w-2 rounded-full", playing ? "bg-tape" : "bg-dim")} />
            <span>{` LIVE · ${formatTime(position)}`}</span>
          </div>
        ) : (
          <div className="flex items-center gap-2 text-[11px] tabular-nums text-muted">
            <span>{formatTime(dragged ?? position)}</span>
            <Slider
              value={position}
              max={duration}
              label="Seek"
              className="flex-1"
              valueText={formatTime}
              onChange={(v) => setDragged(v)}
              onCommit={(v) => {
                setDragged(null);
                send("seek", v);
              }}
            />
            <span>{formatTime(duration)}</span>
          </div>
        )}
      </div>
    </MiniFrame>
  );
}

export default MiniPlayer;
