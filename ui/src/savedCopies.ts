// The page's saved state (the player's place, the sound settings) lives in two copies: the web
// view's local storage, which the web engine writes to the disk only now and then, and the
// desktop program's copy in its data folder, written within a second of each save. Each save
// carries its number ("saveNo"), above that of every save the page found at its start, so the
// order of two copies does not hang on the clock. At start each field is taken from the copy
// saved last that holds it valid, so a damaged field of one copy costs nothing the other holds.

/** Where the page keeps its second copy, and how it reads it back. */
export interface KeptCopies {
  /** The copy in the data folder as it was when the page started, or null. */
  atStart(name: string): string | null;
  /** Keeps a saved text in the data folder too; settles once the program has it. */
  keep(name: string, text: string): Promise<void>;
}

/** One saved copy, read. */
export type SavedRecord = Record<string, unknown>;

function recordOf(text: string | null | undefined): SavedRecord | null {
  if (!text) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as SavedRecord) : null;
  } catch {
    return null;
  }
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The highest save number read so far, and the last one given. */
let lastSaveNo = 0;

/**
 * Whether record `a` was saved after `b`. A numbered save is later than any save from before the
 * numbers (an older program's, told by its time, "savedAt"); two of those go by their times.
 */
function savedAfter(a: SavedRecord, b: SavedRecord): boolean {
  const [na, nb] = [finite(a.saveNo) ? a.saveNo : null, finite(b.saveNo) ? b.saveNo : null];
  if (na !== null || nb !== null) return (na ?? -Infinity) > (nb ?? -Infinity);
  return (finite(a.savedAt) ? a.savedAt : 0) > (finite(b.savedAt) ? b.savedAt : 0);
}

/**
 * The readable copies of local storage and the kept one, the one saved last first (local
 * storage on a tie). Their save numbers are noted, so that later saves take higher ones.
 */
export function savedRecords(local: string | null, kept: string | null): SavedRecord[] {
  const records = [recordOf(local), recordOf(kept)].filter((r): r is SavedRecord => r !== null);
  for (const r of records) if (finite(r.saveNo)) lastSaveNo = Math.max(lastSaveNo, r.saveNo);
  if (records.length === 2 && savedAfter(records[1], records[0])) records.reverse();
  return records;
}

/** Of `records` (the one saved last first), the first value of `key` that `valid` accepts. */
export function firstValid<T>(records: readonly SavedRecord[], key: string, valid: (v: unknown) => v is T): T | undefined {
  for (const r of records) if (key in r && valid(r[key])) return r[key] as T;
  return undefined;
}

/** The number of a save made now: above every save read at start and every one made since. */
export function nextSaveNo(): number {
  lastSaveNo += 1;
  return lastSaveNo;
}
