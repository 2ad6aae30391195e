// A stand-in for the desktop program's bridge object, for tests: records every call, answers
// commands from handlers, and lets a test send events and dialog answers.

type Handler<A extends unknown[]> = (...args: A) => void;

class Signal<A extends unknown[]> {
  private handlers: Handler<A>[] = [];
  connect(handler: Handler<A>): void {
    this.handlers.push(handler);
  }
  fire(...args: A): void {
    for (const h of this.handlers) h(...args);
  }
}

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/** How the stand-in cuts a large answer that is a long list, as the desktop program does. */
export interface CutRule {
  /** Keys and indices from the top of the answer down to the list. */
  path: (string | number)[];
  /** Records in the head, and in each later run (the last may hold fewer). */
  headRecords: number;
  runRecords: number;
}

export interface CutAnswer {
  path: (string | number)[];
  count: number;
  /** The text of each later run: its records and the commas between them. */
  runs: string[];
  head: string;
}

const MARK = "\u2063cut here\u2063";

function replaceAt(value: unknown, path: (string | number)[], by: unknown): unknown {
  if (path.length === 0) return by;
  const [key, ...rest] = path;
  const copy = (Array.isArray(value) ? [...value] : { ...(value as object) }) as Record<string | number, unknown>;
  copy[key] = replaceAt(copy[key], rest, by);
  return copy;
}

/**
 * `text` cut at the list under `rule.path`, or null when the list does not reach past the
 * head. Made from each record's own text, not by scanning the whole, so it does not share a
 * mistake with a reader that scans.
 */
export function cutAnswer(text: string, rule: CutRule): CutAnswer | null {
  const value = JSON.parse(text) as unknown;
  let list: unknown = value;
  for (const key of rule.path) list = (list as Record<string | number, unknown>)[key];
  if (!Array.isArray(list) || list.length <= rule.headRecords) return null;
  const marked = JSON.stringify(replaceAt(value, rule.path, MARK));
  const open = marked.indexOf(JSON.stringify(MARK));
  const before = marked.slice(0, open);
  const after = marked.slice(open + JSON.stringify(MARK).length);
  const records = list.map((r) => JSON.stringify(r));
  if (`${before}[${records.join(",")}]${after}` !== text) throw new Error("the stand-in's cut does not rebuild the text");
  const runs: string[] = [];
  for (let at = rule.headRecords; at < records.length; at += rule.runRecords) runs.push(records.slice(at, at + rule.runRecords).join(","));
  return { path: rule.path, count: list.length, runs, head: `${before}[${records.slice(0, rule.headRecords).join(",")}]${after}` };
}

/**
 * How the list of `json` differs from that of `held` as the desktop program sends it: the
 * records the two share at each end, and those between; null when the lists lie at different
 * places or more than a quarter of the new list's records changed.
 */
function listChange(held: string, json: string, cut: CutAnswer) {
  let before: unknown;
  try {
    before = JSON.parse(held) as unknown;
    for (const key of cut.path) before = (before as Record<string | number, unknown>)[key];
  } catch {
    return null;
  }
  if (!Array.isArray(before)) return null;
  let after: unknown = JSON.parse(json);
  for (const key of cut.path) after = (after as Record<string | number, unknown>)[key];
  const oldRecords = before.map((r) => JSON.stringify(r));
  const newRecords = (after as unknown[]).map((r) => JSON.stringify(r));
  const shorter = Math.min(oldRecords.length, newRecords.length);
  let front = 0;
  while (front < shorter && oldRecords[front] === newRecords[front]) front++;
  let back = 0;
  while (back < shorter - front && oldRecords[oldRecords.length - 1 - back] === newRecords[newRecords.length - 1 - back]) back++;
  const records = (after as unknown[]).slice(front, newRecords.length - back);
  if (records.length > newRecords.length / 4) return null;
  return { path: cut.path, count: newRecords.length, front, back, records };
}

export interface Call {
  id: number;
  command: string;
  args: Record<string, unknown>;
  /** The arguments exactly as they travelled: JSON text. */
  argsJson: string;
  /** The tag of a held answer the call gave. */
  heldTag?: string;
  /** Made as a refresh that lets the user's calls go first. */
  background?: true;
}

export class FakeBridge {
  readonly windowLabel = "main";
  readonly platform = "linux";
  readonly assetOrigin = "zasset://localhost";
  readonly reply = new Signal<[number, boolean, string]>();
  readonly replyAt = new Signal<[number, boolean, string]>();
  readonly replyInPieces = new Signal<[number, string, string]>();
  readonly replySame = new Signal<[number]>();
  readonly replyChanged = new Signal<[number, string, string, string]>();
  readonly event = new Signal<[string, string]>();
  readonly dialogResult = new Signal<[number, string]>();
  calls: Call[] = [];
  emitted: { to: string | null; name: string; payload: unknown }[] = [];
  dialogs: { id: number; kind: "open" | "save"; options: unknown }[] = [];
  drags = 0;
  /** The saved state kept in the data folder, in the order it was sent. */
  kept: { name: string; text: string }[] = [];
  /** How often the page said that what it had to save as the program leaves was sent. */
  lefts = 0;
  /** Answers whose text is at least this long come through `replyAt`, as a URL to read them at. */
  parkFrom = Infinity;
  /** Where parked answers (or their runs) are said to wait; by default a data: URL that holds the text. */
  parkedUrl: (json: string) => string = (json) => `data:application/json,${encodeURIComponent(json)}`;
  /** Parked answers that are long lists come through `replyInPieces`, cut by this rule. */
  cutRule: CutRule | null = null;
  private handlers = new Map<string, CommandHandler>();
  /** Moves on at every reset: a tag held from an earlier test is never answered as the same. */
  private epoch = 0;

  /** Answers `command` with the handler's value; a thrown text becomes the error answer. */
  on(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  reset(): void {
    this.calls = [];
    this.emitted = [];
    this.dialogs = [];
    this.drags = 0;
    this.kept = [];
    this.lefts = 0;
    this.parkFrom = Infinity;
    this.parkedUrl = (json) => `data:application/json,${encodeURIComponent(json)}`;
    this.cutRule = null;
    this.handlers.clear();
    this.epoch++;
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  /** As the desktop program: an answer in pieces whose text is that of the held one comes as `replySame`. */
  invokeUnlessSame(id: number, command: string, argsJson: string, tag: string): void {
    this.invoke(id, command, argsJson, tag);
  }

  invokeInBackground(id: number, command: string, argsJson: string, tag: string): void {
    this.invoke(id, command, argsJson, tag === "" ? undefined : tag, true);
  }

  invoke(id: number, command: string, argsJson: string, heldTag?: string, background = false): void {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    this.calls.push({ id, command, args, argsJson, ...(heldTag === undefined ? {} : { heldTag }), ...(background ? { background } : {}) });
    const handler = this.handlers.get(command);
    const answer = (ok: boolean, json: string) => {
      const cut = ok && this.cutRule && json.length >= this.parkFrom ? cutAnswer(json, this.cutRule) : null;
      // The stand-in's tag is the text itself, after the epoch it was sent in.
      const epoch = `${this.epoch}\n`;
      const held = heldTag?.startsWith(epoch) ? heldTag.slice(epoch.length) : undefined;
      const change = cut && held !== undefined ? listChange(held, json, cut) : null;
      if (cut && held === json) this.replySame.fire(id);
      else if (cut && change) {
        const { records, ...plan } = change;
        this.replyChanged.fire(id, JSON.stringify({ ...plan, tag: epoch + json }), cut.head, JSON.stringify(records));
      } else if (cut) {
        const plan = { path: cut.path, count: cut.count, runs: cut.runs.map((run) => this.parkedUrl(run)), tag: epoch + json };
        this.replyInPieces.fire(id, JSON.stringify(plan), cut.head);
      }
      else if (json.length >= this.parkFrom) this.replyAt.fire(id, ok, this.parkedUrl(json));
      else this.reply.fire(id, ok, json);
    };
    queueMicrotask(() => {
      if (!handler) {
        answer(false, JSON.stringify(`Command ${command} not found`));
        return;
      }
      Promise.resolve()
        .then(() => handler(args))
        .then(
          (value) => answer(true, JSON.stringify(value ?? null)),
          (err) => answer(false, JSON.stringify(String(err))),
        );
    });
  }

  emit(name: string, payloadJson: string): void {
    this.emitted.push({ to: null, name, payload: JSON.parse(payloadJson) });
  }

  emitTo(label: string, name: string, payloadJson: string): void {
    this.emitted.push({ to: label, name, payload: JSON.parse(payloadJson) });
  }

  startDrag(): void {
    this.drags++;
  }

  keepState(name: string, text: string): void {
    this.kept.push({ name, text });
  }

  left(): void {
    this.lefts++;
  }

  openDialog(id: number, optionsJson: string): void {
    this.dialogs.push({ id, kind: "open", options: JSON.parse(optionsJson) });
  }

  saveDialog(id: number, optionsJson: string): void {
    this.dialogs.push({ id, kind: "save", options: JSON.parse(optionsJson) });
  }

  /** Sends a core event to the page. */
  send(name: string, payload: unknown = null): void {
    this.event.fire(name, JSON.stringify(payload));
  }

  /** Answers the last dialog that was opened. */
  answerDialog(value: unknown): void {
    const last = this.dialogs[this.dialogs.length - 1];
    this.dialogResult.fire(last.id, JSON.stringify(value));
  }
}

/** Lets pending promise callbacks and queued microtasks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((r) => setTimeout(r, 0));
}
