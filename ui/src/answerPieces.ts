// Reading a large answer that is a long list a run of records at a time. The desktop program
// sends the head at once (the answer with the list holding only its first records) and the
// plan of where the rest of the list divides into runs within the whole text, which waits
// under a page-scheme URL. Each run parses on its own as "[" + run + "]", in short tasks of the
// main thread, as the text arrives; the runs join the head's records in order.

type Json = unknown;
type Key = string | number;

/** Where the rest of the list lies in the whole text; offsets are string indices. */
export interface PiecePlan {
  /** Keys and indices from the top of the answer down to the list. */
  path: Key[];
  /** How many records the whole list holds. */
  count: number;
  /** The comma after the head's records, the comma after each later run but the last, the list's closing bracket. */
  cuts: number[];
}

export interface PieceReading {
  /** Milliseconds of parsing after which a task gives the main thread back. */
  budgetMs?: number;
  now?: () => number;
  /** Runs `task` as a task of its own, after what is already queued. */
  later?: (task: () => void) => void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** The list at `path` in `value`; throws when there is none. */
export function listAt(value: Json, path: readonly Key[]): Json[] {
  let at: Json = value;
  for (const key of path) {
    if (!isRecord(at)) throw new Error("no list at the plan's path");
    at = (at as Record<Key, Json>)[key];
  }
  if (!Array.isArray(at)) throw new Error("no list at the plan's path");
  return at;
}

/** `value` with `list` at `path`: the objects and arrays on the way are copies, the rest is shared. */
export function withListAt(value: Json, path: readonly Key[], list: Json[]): Json {
  if (path.length === 0) return list;
  const [key, ...rest] = path;
  if (Array.isArray(value)) {
    const copy = value.slice();
    copy[key as number] = withListAt(value[key as number], rest, list);
    return copy;
  }
  const record = value as Record<Key, Json>;
  // A computed key defines an own property, even one named "__proto__".
  return { ...record, [key]: withListAt(record[key], rest, list) };
}

/** Posts a task that runs after those already queued, without the clamp of nested timers. */
function postTask(task: () => void): void {
  if (typeof MessageChannel === "undefined") {
    setTimeout(task, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    task();
  };
  channel.port2.postMessage(null);
}

/**
 * Reads the whole text at `url` and resolves with the answer: `head` with its list completed
 * by the runs of `plan`. Rejects when the text cannot be read, a run does not parse, or the
 * records do not add up to the plan's count. `head` itself is never changed.
 */
export function readInPieces(url: string, plan: PiecePlan, head: Json, options: PieceReading = {}): Promise<Json> {
  const { budgetMs = 8, now = () => performance.now(), later = postTask } = options;
  return new Promise((resolve, reject) => {
    let first: Json[];
    try {
      first = listAt(head, plan.path);
    } catch (err) {
      reject(err);
      return;
    }
    const runs: Json[][] = [first];
    const lastRun = plan.cuts.length - 1;
    let next = 0;
    let loaded = false;
    let queued = false;
    let over = false;
    const request = new XMLHttpRequest();

    const fail = (reason: unknown) => {
      if (over) return;
      over = true;
      request.abort();
      reject(reason);
    };
    const finish = () => {
      const list = ([] as Json[]).concat(...runs);
      if (list.length !== plan.count) {
        fail(new Error(`the answer's list holds ${list.length} records, not ${plan.count}`));
        return;
      }
      over = true;
      resolve(withListAt(head, plan.path, list));
    };
    // Parses the runs whose text has arrived, until the budget is spent; then again in a task
    // of its own.
    const pump = () => {
      queued = false;
      if (over) return;
      const text = request.responseText;
      const began = now();
      try {
        while (next < lastRun && text.length > plan.cuts[next + 1]) {
          runs.push(JSON.parse(`[${text.slice(plan.cuts[next] + 1, plan.cuts[next + 1])}]`) as Json[]);
          next++;
          if (next < lastRun && now() - began >= budgetMs) {
            queued = true;
            later(pump);
            return;
          }
        }
      } catch (err) {
        fail(err);
        return;
      }
      if (next === lastRun) finish();
      else if (loaded) fail(new Error("the answer ended before its list"));
    };

    request.open("GET", url);
    request.onprogress = () => {
      if (!queued) pump();
    };
    request.onload = () => {
      if (request.status !== 200) {
        fail(new Error(`the answer could not be read (${request.status})`));
        return;
      }
      loaded = true;
      if (!queued) pump();
    };
    request.onerror = () => fail(new Error("the answer could not be read"));
    request.send();
  });
}
