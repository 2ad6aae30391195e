// Play counting: a song loaded on the current deck counts once, when the time heard of it in
// this load reaches min(30 s, half its length); a failed report is not tried again for the same
// load, unless it failed because another program held the library: that play is reported again
// a little later, so a long outside write loses no play. Heard time is what the deck's play time advanced by between time updates: a seek, a
// rewind or a restored start position moves the play time without adding to it, so a song
// restored (or sought) past its mark is not counted until that much has really been played.
import { errorText } from "./playErrors";
import { countThreshold } from "./rules";
import type { StoreAccess } from "./types";

/** The core's answer to a write that met another program's long write. */
export const LIBRARY_BUSY = "Another program is changing the library; try again once it has finished";
/** How long a play met by a busy library waits before it is reported again, and how often. */
export const BUSY_RETRY_MS = 5_000;
export const BUSY_RETRIES = 60;

export interface PlayCounter {
  /**
   * A new song became current, starting at `start` seconds: it may count again. `onDeck` false:
   * its source is not on the deck yet, and time updates are the song before's until `sourceSet`.
   */
  reset(start?: number, onDeck?: boolean): void;
  /** The current song's source is on the deck now. */
  sourceSet(): void;
  /** The play time was moved to `time` seconds (a seek or a rewind): nothing was heard. */
  moved(time: number): void;
  /** A time update: the current deck's play time is now `time` seconds. */
  heard(time: number): void;
}

export function createPlayCounter(store: StoreAccess, recordPlay: (songId: number) => Promise<unknown>): PlayCounter {
  const report = (songId: number, triesLeft: number) => {
    recordPlay(songId).catch((err) => {
      if (triesLeft > 0 && errorText(err) === LIBRARY_BUSY) {
        setTimeout(() => report(songId, triesLeft - 1), BUSY_RETRY_MS);
      }
    });
  };
  let counted = false;
  let heardFor = 0;
  // The play time of the last update or move; advances from it are heard.
  let last = 0;
  let holding = false;
  let startAt = 0;
  return {
    reset(start = 0, onDeck = true) {
      counted = false;
      heardFor = 0;
      last = startAt = start;
      holding = !onDeck;
    },
    sourceSet() {
      holding = false;
      last = startAt;
    },
    moved(time) {
      last = time;
    },
    heard(time) {
      if (holding) return;
      // Backwards (a rewind this side did not announce) only moves the mark.
      if (time > last) heardFor += time - last;
      last = time;
      const s = store.get();
      if (!s.current || counted) return;
      const length = s.duration || s.current.duration || 0;
      if (heardFor >= countThreshold(length)) {
        counted = true;
        report(s.current.id, BUSY_RETRIES);
      }
    },
  };
}
