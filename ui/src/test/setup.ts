// Every test file talks to one stand-in bridge, installed before the page's bridge client loads.
import { afterEach } from "vitest";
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

afterEach(async () => {
  cleanup();
  bridge.reset();
  // Imported here, once the stand-in bridge is in place.
  (await import("../library/data")).forgetKeptAnswers();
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
