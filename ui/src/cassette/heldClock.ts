// The mini player's slow clock. Its window runs no player: its cassette's reels turn on a timer of
// four ticks a second while the song plays, and the player's snapshots, which come twice a second,
// are shown on those ticks rather than when they arrive, so that the seek line and the reels
// change in the same frames. Where the web engine paints in software every frame the window
// draws costs about the same, whatever changes in it (its page's update, its compositor, the
// shell's compositing, the messages between them): so the window draws as few frames as still
// show a turn, and frames that coincide are frames saved.
import type { Ticker } from "../library/ticker";

/** Milliseconds between two ticks of the mini player's clock: four a second. */
export const HELD_POSE_MS = 250;

/**
 * One turn of the mini player's reels: 15 poses of 24°. A six-toothed reel looks the same every
 * 60°, so a pose of more than 30° would be seen as a step backwards.
 */
export const HELD_TURN_MS = 15 * HELD_POSE_MS;

export interface HeldClock<T> {
  /** The clock the reels turn on; while any of its runs goes on, snapshots may wait for its ticks. */
  ticker: Ticker;
  /** Shows `value` now, or on the next tick when the clock runs and `mayWait` allows it. */
  offer(value: T): void;
}

/**
 * A clock whose ticks also show the latest value offered since the previous one. `mayWait(shown,
 * next)`: whether `next` may wait for a tick (a change worth showing at once answers false).
 * `show` is told whether it runs on a tick (outside any drawing of the page, so it may draw at once).
 */
export function heldClock<T>(
  show: (value: T, onTick: boolean) => void,
  mayWait: (shown: T, next: T) => boolean,
): HeldClock<T> {
  let shown: { value: T } | null = null;
  let pending: { value: T } | null = null;
  // Every run steps on the same timer: the reels' turn and the packs' slide, run apart, would
  // each ask for frames of their own, out of step with each other.
  const runs = new Set<{ step: (elapsed: number) => boolean }>();
  let timer: ReturnType<typeof setTimeout> | null = null;

  const put = (value: T, onTick: boolean) => {
    shown = { value };
    pending = null;
    show(value, onTick);
  };
  const flush = (onTick: boolean) => {
    if (pending) put(pending.value, onTick);
  };
  const end = (run: { step: (elapsed: number) => boolean }) => {
    if (!runs.delete(run) || runs.size > 0) return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    // Nothing held waits for a clock that no longer ticks.
    flush(false);
  };
  const schedule = () => {
    if (timer === null && runs.size > 0) timer = setTimeout(tick, HELD_POSE_MS);
  };
  function tick() {
    timer = null;
    // The runs of this tick are those that ran before it: a run started by what it shows takes
    // its first step as it starts, and its next on the next tick.
    const due = [...runs];
    flush(true);
    for (const run of due) if (runs.has(run) && !run.step(HELD_POSE_MS)) end(run);
    schedule();
  }

  return {
    ticker: (step) => {
      const run = { step };
      runs.add(run);
      // The first step is taken as the run starts (inside the caller's effect): only ticks show.
      if (!step(0)) end(run);
      else schedule();
      return () => end(run);
    },
    offer(value) {
      if (runs.size > 0 && shown !== null && mayWait(shown.value, value)) pending = { value };
      else put(value, false);
    },
  };
}
