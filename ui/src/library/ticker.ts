// Clocks that step a drawing, and the slow one that steps on wall time. The playing song's clock
// (poseClock.ts) reads the player; this module reads nothing, so that a window without a player
// (the mini player's) can turn reels on it.

/** Milliseconds between two ticks of the slow clock (six a second). */
export const POSE_MS = 1000 / 6;

/**
 * Calls `step` with the milliseconds since its previous call (0 on the first) and goes on while
 * it answers true; answers a function that stops it. The stage's display frames are one; the
 * slow clocks are others.
 */
export type Ticker = (step: (elapsed: number) => boolean) => () => void;

/** Steps every POSE_MS of wall time, whether a song plays or not. */
export const timerTicker: Ticker = (step) => {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const next = () => {
    timer = setTimeout(() => {
      timer = null;
      if (step(POSE_MS)) next();
    }, POSE_MS);
  };
  if (step(0)) next();
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
};
