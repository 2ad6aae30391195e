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

export interface Call {
  command: string;
  args: Record<string, unknown>;
  /** The arguments exactly as they travelled: JSON text. */
  argsJson: string;
}

export class FakeBridge {
  readonly windowLabel = "main";
  readonly platform = "linux";
  readonly assetOrigin = "zasset://localhost";
  readonly reply = new Signal<[number, boolean, string]>();
  readonly replyAt = new Signal<[number, boolean, string]>();
  readonly event = new Signal<[string, string]>();
  readonly dialogResult = new Signal<[number, string]>();
  calls: Call[] = [];
  emitted: { to: string | null; name: string; payload: unknown }[] = [];
  dialogs: { id: number; kind: "open" | "save"; options: unknown }[] = [];
  drags = 0;
  /** Answers whose text is at least this long come through `replyAt`, as a URL to read them at. */
  parkFrom = Infinity;
  /** Where parked answers are said to wait; by default a data: URL that holds the text. */
  parkedUrl: (json: string) => string = (json) => `data:application/json,${encodeURIComponent(json)}`;
  private handlers = new Map<string, CommandHandler>();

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
    this.parkFrom = Infinity;
    this.parkedUrl = (json) => `data:application/json,${encodeURIComponent(json)}`;
    this.handlers.clear();
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  invoke(id: number, command: string, argsJson: string): void {
    const args = JSON.parse(argsJson) as Record<string, unknown>;
    this.calls.push({ command, args, argsJson });
    const handler = this.handlers.get(command);
    const answer = (ok: boolean, json: string) => {
      if (json.length >= this.parkFrom) this.replyAt.fire(id, ok, this.parkedUrl(json));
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
