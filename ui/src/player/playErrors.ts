// How the player reads a failure: the text a notice shows, and which play() refusals need none.

export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

const errorName = (err: unknown) => (err as { name?: string } | null)?.name;

/** A newer source replaced the one play() was called for. */
export const isAbort = (err: unknown) => errorName(err) === "AbortError";

/**
 * A play refusal that needs no notice of its own: a newer source replaced the old one, or the
 * file cannot be decoded, which the deck's "error" event reports (and skips) already.
 */
export const quietRefusal = (err: unknown) => {
  const name = errorName(err);
  return name === "AbortError" || name === "NotSupportedError";
};
