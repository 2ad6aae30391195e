// Every test file talks to one stand-in bridge, installed before the page's bridge client loads.
import { afterEach, beforeEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { FakeBridge } from "./fakeBridge";

// waitFor and findBy wait for their condition; the limit only ends a hang (a busy machine is slow).
configure({ asyncUtilTimeout: 60_000 });

declare global {
  // eslint-disable-next-line no-var
  var bridge: FakeBridge;
}

const bridge = new FakeBridge();
globalThis.bridge = bridge;
(window as unknown as { __ZUNAVO_TEST_BRIDGE__: unknown }).__ZUNAVO_TEST_BRIDGE__ = bridge;

// A test fails when React says that an update happened outside act(): the test did not wait for
// what it started, and the warning would bury any other. The warning still prints.
let unwaited: string[] = [];
const consoleError = console.error;
beforeEach(() => {
  unwaited = [];
});
console.error = (...args: unknown[]) => {
  const text = args.map(String).join(" ");
  if (text.includes("not wrapped in act(")) unwaited.push(text.split("\n")[0] + " " + String(args[1] ?? ""));
  consoleError(...args);
};

afterEach(async () => {
  cleanup();
  bridge.reset();
  // Imported here, once the stand-in bridge is in place.
  (await import("../library/data")).forgetKeptAnswers();
  if (unwaited.length > 0) throw new Error(`the test did not wait for what it started:\n${unwaited.join("\n")}`);
});

// jsdom has no PointerEvent; a mouse event with a pointer id carries the coordinates tests need.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventStandIn extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  (window as unknown as { PointerEvent: unknown }).PointerEvent = PointerEventStandIn;
}
