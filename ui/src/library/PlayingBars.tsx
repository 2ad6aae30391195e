// The three bars that mark the playing song. Where the web engine paints in software, every frame
// that changes anything on screen costs the compositing of the whole window, however small the
// change: bars that moved at the display's rate cost several times what the rest of the page
// does while a song plays. So the bars take a new pose only on the player's time updates (about
// four a second, when the seek bar beside them moves and the window is redrawn anyway) and once
// between two of them, and they stand still where no one sees them: scrolled out of view (a
// windowed list keeps a few rows out of view), under a dialog or in a hidden window.
import { useEffect, useRef } from "react";
import { usePlayerStore } from "../player/playerStore";
import { joinClasses } from "../ui/format";
import { reducedMotion, useSeen } from "../views/stageFrames";

/** One turn of a bar: from 30 % of its height up to the full height and back, in ms. */
const BAR_CYCLE_MS = 900;
/** How far into the turn each bar is, in ms: the second and third follow the first by a third of it. */
const BAR_OFFSETS_MS = [0, 300, 600];
/** The player's time updates come about this often while a song plays (the media element's rate). */
const UPDATE_MS = 250;
/** Poses per time update: one on the update and the others evenly spaced before the next. */
const POSES_PER_UPDATE = 2;

/** A bar's height scale `ms` into its turn: 0.3 at the start and the end, 1 halfway, eased in and out. */
function barScale(ms: number): number {
  const phase = (((ms % BAR_CYCLE_MS) + BAR_CYCLE_MS) % BAR_CYCLE_MS) / BAR_CYCLE_MS;
  const rise = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  return 0.3 + 0.7 * rise * rise * (3 - 2 * rise);
}

/** The bar boxes that move now: playing and seen. */
const moving = new Set<HTMLElement>();
let stopListening: (() => void) | null = null;
let between: ReturnType<typeof setTimeout>[] = [];

/** Poses every moving bar for the song's time `ms`: the bars dance to the song's own clock. */
function pose(ms: number) {
  for (const box of moving) {
    Array.from(box.children).forEach((bar, k) => {
      (bar as HTMLElement).style.transform = `scaleY(${barScale(ms + (BAR_OFFSETS_MS[k] ?? 0)).toFixed(3)})`;
    });
  }
}

function clearBetween() {
  for (const timer of between) clearTimeout(timer);
  between = [];
}

/** A time update of the player: a pose now and the ones between it and the next update. */
function onTime(seconds: number) {
  clearBetween();
  const ms = seconds * 1000;
  pose(ms);
  const step = UPDATE_MS / POSES_PER_UPDATE;
  for (let k = 1; k < POSES_PER_UPDATE; k++) between.push(setTimeout(() => pose(ms + k * step), k * step));
}

/** Makes the bars in `box` move with the player's time; answers the function that stops them. */
function startMoving(box: HTMLElement): () => void {
  moving.add(box);
  onTime(usePlayerStore.getState().position);
  stopListening ??= usePlayerStore.subscribe((s, old) => {
    if (s.position !== old.position) onTime(s.position);
  });
  return () => {
    moving.delete(box);
    // Back at rest (the style sheet's pose) until they move again.
    for (const bar of Array.from(box.children)) (bar as HTMLElement).style.transform = "";
    if (moving.size > 0) return;
    clearBetween();
    stopListening?.();
    stopListening = null;
  };
}

/** Three bars that dance while the song plays, where they can be seen. */
export function PlayingBars({ playing, className }: { playing: boolean; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const seen = useSeen(ref);
  const moves = playing && seen && !reducedMotion();
  useEffect(() => {
    const box = ref.current;
    return moves && box ? startMoving(box) : undefined;
  }, [moves]);
  return (
    <span
      ref={ref}
      role="img"
      aria-label="Now playing"
      className={joinClasses("eq inline-flex items-end gap-[2px] h-3", playing && "running", className)}
    >
      <i />
      <i />
      <i />
    </span>
  );
}
