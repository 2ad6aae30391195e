// Play counting: a song loaded on the current deck counts once, when its play time reaches
// min(30 s, half its length); a failed report is not tried again for the same load.
import { countThreshold } from "./rules";
import type { StoreAccess } from "./types";

export interface PlayCounter {
  /** A new song became current: it may count again. */
  reset(): void;
  /** The current deck's play time moved to `time` seconds. */
  heard(time: number): void;
}

export function createPlayCounter(store: StoreAccess, recordPlay: (songId: number) => Promise<unknown>): PlayCounter {
  let counted = false;
  return {
    reset() {
      counted = false;
    },
    heard(time) {
      const s = store.get();
      if (!s.current || counted) return;
      const length = s.duration || s.current.duration || 0;
      if (time >= countThreshold(length)) {
        counted = true;
        recordPlay(s.current.id).catch(() => {});
      }
    },
  };
}
