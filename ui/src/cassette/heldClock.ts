// The mini player's slow clock. Its window runs no player: its cassette's reels turn on a timer of
// six ticks a second while the song plays, and the player's snapshots, which come twice a second,
// are shown on those ticks rather than when they arrive, so that the seek line and the reels
// change in the same frames. Where the web engine paints in software every frame costs the
// compositing of the window, so frames that coincide are frames saved.
import { timerTicker, type Ticker } from "../library/ticker";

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
  let running = 0;

  const put = (value: T, onTick: boolean) => {
    shown = { value };
    pending = null;
    show(value, onTick);
  };
  const flush = (onTick: boolean) => {
    if (pending) put(pending.value, onTick);
  };

  return {
    ticker: (step) => {
      let live = true;
      running++;
      const end = () => {
        if (!live) return;
        live = false;
        running--;
        // Nothing held waits for a clock that no longer ticks.
        if (running === 0) flush(false);
      };
      const stop = timerTicker((elapsed) => {
        // The first step is taken as the run starts (inside the caller's effect): only ticks show.
        if (elapsed > 0) flush(true);
        const goOn = step(elapsed);
        if (!goOn) end();
        return goOn;
      });
      return () => {
        stop();
        end();
      };
    },
    offer(value) {
      if (running > 0 && shown !== null && mayWait(shown.value, value)) pending = { value };
      else put(value, false);
    },
  };
}
