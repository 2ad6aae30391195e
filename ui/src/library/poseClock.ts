// The slow clock of everything that moves with the playing song (the playing bars, the turning
// reels). Where the web engine paints in software, every frame that changes anything on screen
// costs the compositing of the whole window, however small the change: things that moved at the
// display's rate cost several times what the rest of the page does while a song plays. So they
// take a new pose only when the player reads its play time: on the deck's time updates (about
// four a second, when the seek bar moves and the window is redrawn anyway), or, while turning
// reels are seen, on this clock's ticks (six a second) instead, with the seek bar on the same
// frames. A reel of six like teeth at a turn per 2.4 s needs the six: it turns 25° a pose, which
// the eye follows forwards, where four poses (37.5°) are seen as 22.5° steps backwards.
import { usePlayerStore } from "../player/playerStore";
import { POSE_MS, type Ticker } from "./ticker";

export { POSE_MS, timerTicker, type Ticker } from "./ticker";

/** The deck's own time updates come about this often while a song plays (the media element's rate). */
export const UPDATE_MS = 250;

/** Takes a pose for the song's time in milliseconds. */
export type Pose = (songMs: number) => void;

/** Each pose taker, and whether it asks for the clock's ticks (true) or makes do with time updates. */
const poses = new Map<Pose, boolean>();
let stopListening: (() => void) | null = null;
let clocked = false;

/** The player reads on the clock's ticks while anyone asks for them, else on its time updates. */
function steerClock() {
  const wanted = [...poses.values()].some(Boolean);
  if (wanted === clocked) return;
  clocked = wanted;
  usePlayerStore.getState().setPositionClock(wanted ? POSE_MS : null);
}

/**
 * Calls `pose` with the song's time at once and then each time the player reads it, until the
 * answered function is called. `ticks`: the player reads it on the slow clock meanwhile.
 */
export function onPoses(pose: Pose, { ticks = false }: { ticks?: boolean } = {}): () => void {
  poses.set(pose, ticks);
  pose(usePlayerStore.getState().position * 1000);
  stopListening ??= usePlayerStore.subscribe((s, old) => {
    if (s.position === old.position) return;
    for (const p of [...poses.keys()]) p(s.position * 1000);
  });
  steerClock();
  return () => {
    poses.delete(pose);
    steerClock();
    if (poses.size > 0) return;
    stopListening?.();
    stopListening = null;
  };
}

/**
 * Steps on the playing song's poses on the slow clock's ticks, each with the song time since the
 * previous one: a seek or the next song counts as no more than one time update's worth.
 */
export const songTicker: Ticker = (step) => {
  let last: number | null = null;
  let done = false;
  let stop: (() => void) | null = null;
  stop = onPoses((ms) => {
    if (done) return;
    const elapsed = last === null ? 0 : Math.min(Math.max(0, ms - last), UPDATE_MS);
    last = ms;
    if (step(elapsed)) return;
    done = true;
    stop?.();
  }, { ticks: true });
  if (done) stop();
  return () => {
    done = true;
    stop?.();
  };
};
