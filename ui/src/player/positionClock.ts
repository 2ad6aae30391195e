// When the play time is read. By default on the deck's own time updates, about four a second.
// While something on screen moves with the song (turning reels, the playing bars), the page's
// slow clock reads it instead, on ticks of its own while the deck plays: the seek bar and what
// moves then change in the same frame. Where the web engine paints in software every frame costs
// the compositing of the whole window, so frames that coincide are frames saved.
import type { MediaDeck } from "./types";

export interface PositionClock {
  /** Reads every `ms` while the current deck plays instead of on its time updates; null: on its time updates. */
  set(ms: number | null): void;
  /** Whether this time update of `deck` is left to the ticks. */
  leavesToTicks(deck: MediaDeck): boolean;
  /** The current deck started or stopped playing: the ticks start or stop with it. */
  steer(): void;
}

export function createPositionClock(current: () => MediaDeck, read: (deck: MediaDeck) => void): PositionClock {
  let every: number | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };

  const steer = () => {
    const ms = every;
    if (ms === null || current().paused) stop();
    else if (timer === null)
      timer = setInterval(() => {
        const deck = current();
        if (deck.paused) stop();
        else read(deck);
      }, ms);
  };

  return {
    set(ms) {
      if (ms === every) return;
      stop();
      every = ms;
      steer();
    },
    leavesToTicks: (deck) => timer !== null && !deck.paused,
    steer,
  };
}
