// The page's saved state (the player's place, the sound settings) lives in two copies: the web
// view's local storage, which the web engine writes to the disk only now and then, and the
// desktop program's copy in its data folder, written within a second of each save. Each save
// carries its time under "savedAt"; at start the page takes the copy saved last.

/** Where the page keeps its second copy, and how it reads it back. */
export interface KeptCopies {
  /** The copy in the data folder as it was when the page started, or null. */
  atStart(name: string): string | null;
  /** Keeps a saved text in the data folder too; settles once the program has it. */
  keep(name: string, text: string): Promise<void>;
}

/** The time a saved text carries: 0 when it carries none, −1 when it is absent or unreadable. */
export function savedAt(text: string | null | undefined): number {
  if (!text) return -1;
  try {
    const parsed: unknown = JSON.parse(text);
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return -1;
    const at = (parsed as { savedAt?: unknown }).savedAt;
    return typeof at === "number" && Number.isFinite(at) ? at : 0;
  } catch {
    return -1;
  }
}

/** Of the copy in local storage and the kept one, the one saved last (local storage on a tie). */
export function newerCopy(local: string | null, kept: string | null): string | null {
  return savedAt(kept) > savedAt(local) ? kept : local;
}

let lastStamp = 0;

/** The time for a save made now, later than every one given before it in this page. */
export function nextStamp(now: number = Date.now()): number {
  lastStamp = Math.max(now, lastStamp + 1);
  return lastStamp;
}
