// The audio context's rest: a running context renders silence on the audio thread for as long
// as it exists, a suspended one costs nothing. Once nothing has needed to sound for a few
// seconds (time for a fade's or an echo's tail) the context is suspended, and any way back to
// sound resumes it first.

/** What the rest needs of an audio context. */
export interface Restable {
  readonly state: string;
  suspend(): Promise<void>;
  resume(): Promise<void>;
}

/** How long the context keeps running after the sound stopped, in milliseconds. */
export const REST_AFTER_MS = 5000;

export interface ContextRest {
  /** Suspends the context `REST_AFTER_MS` from now if `quiet()` holds then; a later call replaces it. */
  restSoon(context: Restable, quiet: () => boolean): void;
  /** Drops a pending rest and resumes the context unless it runs and no suspension was asked for. */
  wake(context: Restable): void;
}

export function createContextRest(
  timers: { set: (run: () => void, ms: number) => unknown; clear: (handle: unknown) => void } = {
    set: (run, ms) => setTimeout(run, ms),
    clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): ContextRest {
  let pending: unknown = null;
  let resting = false;

  const cancel = () => {
    if (pending !== null) timers.clear(pending);
    pending = null;
  };

  return {
    restSoon(context, quiet) {
      cancel();
      pending = timers.set(() => {
        pending = null;
        if (!quiet() || context.state !== "running") return;
        resting = true;
        context.suspend().catch(() => {});
      }, REST_AFTER_MS);
    },
    wake(context) {
      cancel();
      // A suspension asked for a moment ago may not show in the state yet: resume after it.
      if (context.state === "running" && !resting) return;
      resting = false;
      context.resume().catch(() => {});
    },
  };
}
