// The page's one link to the desktop program: a QWebChannel object named `bridge` per window.
// JSON always travels as text in both directions. A large answer does not ride in the channel's
// own message: it waits under a page-scheme URL (`replyAt`) and is read once and parsed once;
// when it is a long list (`replyInPieces`), its head comes at once and the rest is read and
// parsed a run at a time (answerPieces.ts). The last few answers in pieces are held with their
// tags: the next call of the same command gives the tag, and an unchanged answer comes back as
// `replySame`, so it is neither read nor parsed again and the caller gets the very same value.
// No other module knows about the channel.
import { readInPieces, type PiecePlan } from "./answerPieces";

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
  emit(name: string, payloadJson: string): void;
  emitTo(label: string, name: string, payloadJson: string): void;
  startDrag(): void;
  openDialog(id: number, optionsJson: string): void;
  saveDialog(id: number, optionsJson: string): void;
  reply: Signal<[number, boolean, string]>;
  /** Absent from stand-ins that answer everything through `reply`. */
  replyAt?: Signal<[number, boolean, string]>;
  /** A successful large answer that is a long list: id, plan, head. Absent from stand-ins that never cut one. */
  replyInPieces?: Signal<[number, string, string]>;
  /** The answer's text is that of the held answer whose tag the call gave. */
  replySame?: Signal<[number]>;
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
let connected: Bridge | null = null;
let nextId = 1;
const pendingCalls = new Map<number, Pending>();
const pendingDialogs = new Map<number, (value: Json) => void>();
const listeners = new Map<string, Set<EventHandler>>();
/** The latest answers in pieces by call, oldest first; the views showing them hold them anyway. */
const heldAnswers = new Map<string, HeldAnswer>();
const HELD_ANSWERS = 2;

function holdAnswer(key: string, held: HeldAnswer | null): void {
  heldAnswers.delete(key);
  if (!held) return;
  heldAnswers.set(key, held);
  for (const oldest of heldAnswers.keys()) {
    if (heldAnswers.size <= HELD_ANSWERS) break;
    heldAnswers.delete(oldest);
  }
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

function wire(bridge: Bridge): void {
  bridge.reply.connect(settleCall);
  bridge.replyAt?.connect((id, ok, url) => {
    readAnswer(url).then(
      (json) => settleCall(id, ok, json),
      (err) => rejectUnreadable(id, err),
    );
  });
  bridge.replyInPieces?.connect(settleInPieces);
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
 * Calls a core command; rejects with the error text. When the answer is large and a long list,
 * `onHead` is given its head first, while the rest is read.
 */
export async function invoke<T = Json>(
  command: string,
  args: Record<string, Json> = {},
  onHead?: (head: AnswerHead<T>) => void,
): Promise<T> {
  const bridge = await ready();
  const id = nextId++;
  const argsJson = JSON.stringify(args);
  const key = `${command}\n${argsJson}`;
  const held = bridge.invokeUnlessSame ? heldAnswers.get(key) : undefined;
  return new Promise<T>((resolve, reject) => {
    pendingCalls.set(id, { resolve: resolve as (v: Json) => void, reject, onHead: onHead as Pending["onHead"], key, held });
    if (held && bridge.invokeUnlessSame) bridge.invokeUnlessSame(id, command, argsJson, held.tag);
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
