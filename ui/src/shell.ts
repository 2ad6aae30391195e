// The page's one link to the desktop program: a QWebChannel object named `bridge` per window.
// JSON always travels as text in both directions. A large answer does not ride in the channel's
// own message: it waits under a page-scheme URL (`replyAt`) and is read once and parsed once;
// when it is a long list (`replyInPieces`), its head comes at once and the rest is read and
// parsed a run at a time (answerPieces.ts). The last few answers in pieces are held with their
// tags: the next call of the same command gives the tag, and an unchanged answer comes back as
// `replySame`, so it is neither read nor parsed again and the caller gets the very same value;
// one whose list changed in a short stretch comes back as `replyChanged`, that stretch alone,
// and the rest of the list is the held answer's own records.
// No other module knows about the channel.
import { listAt, readInPieces, withListAt, type PiecePlan } from "./answerPieces";

type Json = unknown;

interface Signal<A extends unknown[]> {
  connect(handler: (...args: A) => void): void;
}

interface Bridge {
  readonly windowLabel: string;
  readonly platform: string;
  readonly assetOrigin: string;
  invoke(id: number, command: string, argsJson: string): void;
  /** As invoke, for a call whose answer the page holds under `tag`. Absent from stand-ins. */
  invokeUnlessSame?(id: number, command: string, argsJson: string, tag: string): void;
  /** As invokeUnlessSame (`tag` empty when nothing is held), for a refresh that lets the user's calls go first. */
  invokeInBackground?(id: number, command: string, argsJson: string, tag: string): void;
  emit(name: string, payloadJson: string): void;
  emitTo(label: string, name: string, payloadJson: string): void;
  startDrag(): void;
  openDialog(id: number, optionsJson: string): void;
  saveDialog(id: number, optionsJson: string): void;
  /** Keeps the page's saved state in the data folder too. Absent from stand-ins. */
  keepState?(name: string, text: string): void;
  /** What the page had to save as the program leaves has been sent. Absent from stand-ins. */
  left?(): void;
  reply: Signal<[number, boolean, string]>;
  /** Absent from stand-ins that answer everything through `reply`. */
  replyAt?: Signal<[number, boolean, string]>;
  /** A successful large answer that is a long list: id, plan, head. Absent from stand-ins that never cut one. */
  replyInPieces?: Signal<[number, string, string]>;
  /** The answer's text is that of the held answer whose tag the call gave. */
  replySame?: Signal<[number]>;
  /** The answer's list differs from the held one's in a stretch: id, change, head, that stretch's records. */
  replyChanged?: Signal<[number, string, string, string]>;
  event: Signal<[string, string]>;
  dialogResult: Signal<[number, string]>;
}

interface Channel {
  objects: { bridge?: Bridge };
}

declare global {
  interface Window {
    qt?: { webChannelTransport?: unknown };
    QWebChannel?: new (transport: unknown, ready: (channel: Channel) => void) => unknown;
    /** A stand-in bridge with the same shape, installed by the browser tests before the page runs. */
    __ZUNAVO_TEST_BRIDGE__?: Bridge;
    /** The desktop program's copy of the page's saved state when the page started: name to text. */
    __zunavoKept?: Readonly<Record<string, unknown>>;
    /** Set once this page sends its saves when told that the program leaves, and then says so. */
    __zunavoSavesOnLeaving?: boolean;
  }
}

export interface ShellEvent<T = Json> {
  event: string;
  payload: T;
}
export type EventHandler<T = Json> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

const DEFAULT_ASSET_ORIGIN = "zasset://localhost";
const UNREADABLE = "The answer from Zunavo could not be read";

/** A large answer's first part, given while the rest is read: its long list holds only its first records. */
export interface AnswerHead<T = Json> {
  value: T;
  /** Keys and indices from the top of the answer down to that list. */
  path: (string | number)[];
  /** How many records the list holds once whole. */
  total: number;
}

/** How a held answer's list changed: its first `front` and last `back` records stay. */
interface ListChange {
  path: (string | number)[];
  count: number;
  front: number;
  back: number;
  tag: string;
}

interface Pending {
  resolve: (value: Json) => void;
  reject: (reason: unknown) => void;
  onHead?: (head: AnswerHead) => void;
  /** The command and its arguments, under which its answer in pieces is held. */
  key: string;
  /** The held answer whose tag the call gave. */
  held?: HeldAnswer;
}

interface HeldAnswer {
  tag: string;
  value: Json;
}

let bridgePromise: Promise<Bridge> | null = null;
/** Above zero while `inBackground` runs its function. */
let background = 0;
let connected: Bridge | null = null;
let nextId = 1;
const pendingCalls = new Map<number, Pending>();
const pendingDialogs = new Map<number, (value: Json) => void>();
const listeners = new Map<string, Set<EventHandler>>();
/**
 * The latest answer in pieces of each call and its tag, for as long as the page uses it: held
 * weakly, so a list no view shows any more costs nothing and is read whole when asked for again,
 * while one a view still shows (the albums, the sidebar's folder tree, the open playlist) comes
 * back after a library change as the same or as its changed stretch, whatever calls came between.
 */
const heldAnswers = new Map<string, { tag: string; value: WeakRef<object> }>();
/** How many calls are remembered at most, oldest forgotten first. */
const HELD_CALLS = 32;

function holdAnswer(key: string, held: HeldAnswer | null): void {
  heldAnswers.delete(key);
  if (!held || typeof held.value !== "object" || held.value === null) return;
  heldAnswers.set(key, { tag: held.tag, value: new WeakRef(held.value) });
  for (const oldest of heldAnswers.keys()) {
    if (heldAnswers.size <= HELD_CALLS) break;
    heldAnswers.delete(oldest);
  }
}

/** The answer held for `key`, while the page still uses it. */
function heldAnswer(key: string): HeldAnswer | undefined {
  const held = heldAnswers.get(key);
  const value = held?.value.deref();
  if (!held || value === undefined) {
    heldAnswers.delete(key);
    return undefined;
  }
  return { tag: held.tag, value };
}

function parseText(text: string): Json {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function settleCall(id: number, ok: boolean, json: string): void {
  const call = pendingCalls.get(id);
  if (!call) return;
  pendingCalls.delete(id);
  holdAnswer(call.key, null);
  const value = parseText(json);
  if (ok) call.resolve(value);
  else call.reject(typeof value === "string" ? value : JSON.stringify(value));
}

/** Reads a parked answer's text (fetch() cannot read the program's schemes in this web view). */
function readAnswer(url: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("GET", url);
    request.onload = () => (request.status === 200 ? resolve(request.responseText) : reject());
    request.onerror = () => reject();
    request.send();
  });
}

function rejectUnreadable(id: number, reason: unknown): void {
  console.error("a large answer could not be read", reason);
  settleCall(id, false, JSON.stringify(UNREADABLE));
}

/** Shows the head to its caller, then resolves the call once the whole list is read. */
function settleInPieces(id: number, planJson: string, headJson: string): void {
  const call = pendingCalls.get(id);
  if (!call) return;
  let plan: PiecePlan;
  let head: Json;
  try {
    plan = JSON.parse(planJson) as PiecePlan;
    head = JSON.parse(headJson);
  } catch (err) {
    rejectUnreadable(id, err);
    return;
  }
  try {
    call.onHead?.({ value: head, path: plan.path, total: plan.count });
  } catch (err) {
    console.error("the caller of a large answer failed on its head", err);
  }
  readInPieces(plan, head).then(
    (value) => {
      if (!pendingCalls.delete(id)) return;
      holdAnswer(call.key, plan.tag ? { tag: plan.tag, value } : null);
      call.resolve(value);
    },
    (err) => rejectUnreadable(id, err),
  );
}

/** The held answer with its list changed as the program says; the call fails when it does not add up. */
function settleChanged(id: number, changeJson: string, headJson: string, recordsJson: string): void {
  const call = pendingCalls.get(id);
  if (!call) return;
  let value: Json;
  let change: ListChange;
  try {
    if (!call.held) throw new Error("a change came for a call that held no answer");
    change = JSON.parse(changeJson) as ListChange;
    const held = listAt(call.held.value, change.path);
    const records = JSON.parse(recordsJson) as Json[];
    if (change.front + change.back > held.length) throw new Error("the change keeps more records than were held");
    const list = held.slice(0, change.front).concat(records, held.slice(held.length - change.back));
    if (list.length !== change.count) throw new Error(`the changed list holds ${list.length} records, not ${change.count}`);
    value = withListAt(JSON.parse(headJson), change.path, list);
  } catch (err) {
    rejectUnreadable(id, err);
    return;
  }
  pendingCalls.delete(id);
  holdAnswer(call.key, { tag: change.tag, value });
  call.resolve(value);
}

function wire(bridge: Bridge): void {
  bridge.reply.connect(settleCall);
  bridge.replyAt?.connect((id, ok, url) => {
    readAnswer(url).then(
      (json) => settleCall(id, ok, json),
      (err) => rejectUnreadable(id, err),
    );
  });
  bridge.replyInPieces?.connect(settleInPieces);
  bridge.replyChanged?.connect(settleChanged);
  bridge.replySame?.connect((id) => {
    const call = pendingCalls.get(id);
    if (!call) return;
    pendingCalls.delete(id);
    if (!call.held) {
      call.reject(UNREADABLE);
      return;
    }
    holdAnswer(call.key, call.held);
    call.resolve(call.held.value);
  });
  bridge.event.connect((name, payloadJson) => {
    const handlers = listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    const payload = parseText(payloadJson);
    for (const handler of [...handlers]) {
      try {
        handler({ event: name, payload });
      } catch (err) {
        console.error(`listener of ${name} failed`, err);
      }
    }
  });
  bridge.dialogResult.connect((id, json) => {
    const done = pendingDialogs.get(id);
    if (!done) return;
    pendingDialogs.delete(id);
    done(parseText(json));
  });
}

function connect(): Promise<Bridge> {
  return new Promise<Bridge>((resolve, reject) => {
    const standIn = window.__ZUNAVO_TEST_BRIDGE__;
    if (standIn) {
      wire(standIn);
      connected = standIn;
      resolve(standIn);
      return;
    }
    const transport = window.qt?.webChannelTransport;
    const QWebChannel = window.QWebChannel;
    if (!transport || !QWebChannel) {
      reject(new Error("The desktop bridge is not available"));
      return;
    }
    new QWebChannel(transport, (channel) => {
      const bridge = channel.objects.bridge;
      if (!bridge) {
        reject(new Error("The desktop bridge is not available"));
        return;
      }
      wire(bridge);
      connected = bridge;
      resolve(bridge);
    });
  });
}

/** Resolves once the channel to the desktop program is connected. */
export function ready(): Promise<Bridge> {
  if (!bridgePromise) bridgePromise = connect();
  return bridgePromise;
}

/**
 * Runs `start`, whose calls (those it makes before it first awaits) refresh what the page shows
 * after a library change: they wait for the library behind the calls a user waits on, such as
 * a search typed as the library changed.
 */
export function inBackground<T>(start: () => T): T {
  background++;
  try {
    return start();
  } finally {
    background--;
  }
}

/**
 * Calls a core command; rejects with the error text. When the answer is large and a long list,
 * `onHead` is given its head first, while the rest is read.
 */
export async function invoke<T = Json>(
  command: string,
  args: Record<string, Json> = {},
  onHead?: (head: AnswerHead<T>) => void,
): Promise<T> {
  const refresh = background > 0;
  const bridge = await ready();
  const id = nextId++;
  const argsJson = JSON.stringify(args);
  const key = `${command}\n${argsJson}`;
  const held = bridge.invokeUnlessSame ? heldAnswer(key) : undefined;
  return new Promise<T>((resolve, reject) => {
    pendingCalls.set(id, { resolve: resolve as (v: Json) => void, reject, onHead: onHead as Pending["onHead"], key, held });
    if (refresh && bridge.invokeInBackground) bridge.invokeInBackground(id, command, argsJson, held?.tag ?? "");
    else if (held && bridge.invokeUnlessSame) bridge.invokeUnlessSame(id, command, argsJson, held.tag);
    else bridge.invoke(id, command, argsJson);
  });
}

/** Listens for an event sent by the core or by a window of the page. */
export async function listen<T = Json>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  await ready();
  let handlers = listeners.get(name);
  if (!handlers) {
    handlers = new Set();
    listeners.set(name, handlers);
  }
  const h = handler as EventHandler;
  handlers.add(h);
  return () => {
    listeners.get(name)?.delete(h);
  };
}

/** Sends an event to every window of the page, this one included. */
export async function emit(name: string, payload: Json = null): Promise<void> {
  const bridge = await ready();
  bridge.emit(name, JSON.stringify(payload ?? null));
}

/** Sends an event to the window with this label only. */
export async function emitTo(label: string, name: string, payload: Json = null): Promise<void> {
  const bridge = await ready();
  bridge.emitTo(label, name, JSON.stringify(payload ?? null));
}

/** "main" or "mini"; known once the channel is connected. */
export function windowLabel(): string {
  if (connected) return connected.windowLabel;
  return window.location.hash === "#mini" ? "mini" : "main";
}

/** The operating system as the desktop program reports it; known once connected. */
export function platform(): string {
  return connected?.platform ?? "";
}

/** The URL under which the desktop program serves a local file of a granted folder. */
export function assetUrl(path: string): string {
  const origin = connected?.assetOrigin ?? DEFAULT_ASSET_ORIGIN;
  return origin + path.split("/").map(encodeURIComponent).join("/");
}

/** Starts moving this window with the pointer (window drag regions). */
export async function startDrag(): Promise<void> {
  const bridge = await ready();
  bridge.startDrag();
}

function dialog(kind: "openDialog" | "saveDialog", options: DialogOptions): Promise<Json> {
  return ready().then(
    (bridge) =>
      new Promise<Json>((resolve) => {
        const id = nextId++;
        pendingDialogs.set(id, resolve);
        bridge[kind](id, JSON.stringify(options));
      }),
  );
}

/** A native open dialog: a path, a list of paths when `multiple`, or null when cancelled. */
export function openDialog(options: DialogOptions = {}): Promise<string | string[] | null> {
  return dialog("openDialog", options) as Promise<string | string[] | null>;
}

/** A native save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: DialogOptions = {}): Promise<string | null> {
  return dialog("saveDialog", options) as Promise<string | null>;
}

/** The desktop program's copy of the saved state `name` as the page started, or null. */
export function keptAtStart(name: string): string | null {
  const kept = typeof window === "undefined" ? undefined : window.__zunavoKept;
  const text = kept && Object.prototype.hasOwnProperty.call(kept, name) ? kept[name] : null;
  return typeof text === "string" ? text : null;
}

/** Keeps the saved state `name` in the desktop program's data folder too, where a crash cannot lose it. */
export function keepState(name: string, text: string): Promise<void> {
  return ready().then(
    (bridge) => bridge.keepState?.(name, text),
    () => undefined,
  );
}

const leavingSaves = new Set<() => unknown>();

/**
 * Runs `save` when the program leaves (its exit, not the page's own unload): what it sends, and
 * what its promise waits for, goes before the program stops. Gives the function that stops it.
 */
export function whenLeaving(save: () => unknown): Unlisten {
  leavingSaves.add(save);
  return () => {
    leavingSaves.delete(save);
  };
}

function sendLeavingSaves(): void {
  const saves = [...leavingSaves].map((save) => {
    try {
      return Promise.resolve(save());
    } catch (err) {
      return Promise.reject(err);
    }
  });
  // The program waits for this (bounded) before it stops the core and closes the page.
  void Promise.allSettled(saves)
    .then(() => ready())
    .then(
      (bridge) => bridge.left?.(),
      () => undefined,
    );
}

if (typeof window !== "undefined") {
  window.addEventListener("zunavo:leaving", sendLeavingSaves);
  window.__zunavoSavesOnLeaving = true;
}
