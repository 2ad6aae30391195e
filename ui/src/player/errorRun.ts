// The run of songs that failed to play: each gets a notice and is skipped after a short pause,
// until five in a row failed (then the player gives up and stops there); a song that plays ends
// the run.
import type { Song } from "../types";

const ERROR_SKIP_MS = 800;
const MAX_ERROR_RUN = 5;

export interface ErrorRun {
  /** The current deck is playing. */
  played(): void;
  /** The current song's file could not be played. */
  failed(song: Song): void;
}

export interface ErrorRunDeps {
  toast(text: string, kind: "error"): void;
  /** Moves on to the next song. */
  skip(): void;
  /** Stops on the current song: nothing plays, and the player shows as stopped. */
  stop(): void;
}

export function createErrorRun(d: ErrorRunDeps): ErrorRun {
  let run = 0;
  return {
    played() {
      run = 0;
    },
    failed(song) {
      d.toast(`Can't play "${song.title}" — the file may be missing or unsupported.`, "error");
      run += 1;
      if (run < MAX_ERROR_RUN) setTimeout(d.skip, ERROR_SKIP_MS);
      else d.stop();
    },
  };
}
