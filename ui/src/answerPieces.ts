// Reading a large answer that is a long list a run of records at a time. The desktop program
// sends the head at once (the answer with the list holding only its first records) and a plan
// that gives the URL of each later run of records, where its text waits to be read once. Each
// run is read and parsed on its own, one per task of the main thread, and the runs join the
// head's records in order: read whole, the web view would build the text of many megabytes and
// JSON.parse would read it in one long task each.

type Json = unknown;
type Key = string | number;

/** The rest of the list, run by run. */
export interface PiecePlan {
  /** Keys and indices from the top of the answer down to the list. */
  path: Key[];
  /** How many records the whole list holds. */
  count: number;
  /** Where the text of each later run waits: its records with the commas between them. */
  runs: string[];
  /** The whole text's tag: given back with the next call of the same command while the page holds this answer. */
  tag?: string;
}

export interface PieceReading {
  /** How many runs may be asked for ahead of the one parsed next. */
  ahead?: number;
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
 * Reads the runs of `plan` and resolves with the answer: `head` with its list completed by them.
 * Rejects when a run cannot be read or does not parse, or when the records do not add up to the
 * plan's count. `head` itself is never changed.
 */
export function readInPieces(plan: PiecePlan, head: Json, options: PieceReading = {}): Promise<Json> {
  const { ahead = 3, later = postTask } = options;
  return new Promise((resolve, reject) => {
    let first: Json[];
    try {
      first = listAt(head, plan.path);
    } catch (err) {
      reject(err);
      return;
    }
    const lists: Json[][] = [first];
    const texts: (string | undefined)[] = [];
    let asked = 0;
    let parsed = 0;
    let over = false;

    // Reads in flight are left to end: each takes its run out of the program's keeping.
    const fail = (reason: unknown) => {
      if (over) return;
      over = true;
      reject(reason);
    };
    const finish = () => {
      over = true;
      const list = ([] as Json[]).concat(...lists);
      if (list.length === plan.count) resolve(withListAt(head, plan.path, list));
      else reject(new Error(`the answer's list holds ${list.length} records, not ${plan.count}`));
    };
    // Parses the next run in order, if it has come; one run per task.
    const parseNext = () => {
      const text = texts[parsed];
      if (over || text === undefined) return;
      texts[parsed] = undefined;
      try {
        lists.push(JSON.parse(`[${text}]`) as Json[]);
      } catch (err) {
        fail(err);
        return;
      }
      parsed++;
      if (parsed === plan.runs.length) {
        finish();
        return;
      }
      ask();
      // The run after it came first: its turn is a task of its own.
      if (texts[parsed] !== undefined) later(parseNext);
    };
    const ask = () => {
      while (!over && asked < plan.runs.length && asked - parsed < ahead) {
        const run = asked++;
        const request = new XMLHttpRequest();
        request.open("GET", plan.runs[run]);
        request.onload = () => {
          if (request.status !== 200) {
            fail(new Error(`a run of the answer could not be read (${request.status})`));
            return;
          }
          texts[run] = request.responseText;
          if (run === parsed) parseNext();
        };
        request.onerror = () => fail(new Error("a run of the answer could not be read"));
        request.send();
      }
    };

    if (plan.runs.length === 0) finish();
    else ask();
  });
}
