import { beforeEach, describe, expect, test, vi } from "vitest";
import { createContextRest, REST_AFTER_MS, type Restable } from "./rest";

/** An audio context whose state changes only when its suspend or resume has gone through. */
function fakeContext() {
  const ctx = {
    state: "running",
    suspend: vi.fn(() => Promise.resolve()),
    resume: vi.fn(() => Promise.resolve()),
  };
  return ctx as Restable & typeof ctx;
}

let later: (() => void) | null;
const timers = {
  set: (run: () => void) => (later = run),
  clear: () => (later = null),
};
const wait = () => {
  const run = later;
  later = null;
  run?.();
};

beforeEach(() => {
  later = null;
});

describe("the audio context's rest", () => {
  test("suspends the context once the player has stayed stopped", () => {
    const ctx = fakeContext();
    const rest = createContextRest(timers);
    rest.restSoon(ctx, () => true);
    expect(ctx.suspend).not.toHaveBeenCalled();
    wait();
    expect(ctx.suspend).toHaveBeenCalledTimes(1);
    expect(REST_AFTER_MS).toBeGreaterThanOrEqual(2000);
  });

  test.each([
    ["playing again before the rest", (rest: ReturnType<typeof createContextRest>, ctx: Restable) => rest.wake(ctx), () => true],
    ["the player playing when the rest comes", () => undefined, () => false],
  ])("leaves the context running after %s", (_, between, quiet) => {
    const ctx = fakeContext();
    const rest = createContextRest(timers);
    rest.restSoon(ctx, quiet);
    between(rest, ctx);
    wait();
    expect(ctx.suspend).not.toHaveBeenCalled();
    expect(ctx.resume).not.toHaveBeenCalled();
  });

  test("resumes a context whose suspension was asked for, even before its state shows it", () => {
    const ctx = fakeContext();
    const rest = createContextRest(timers);
    rest.restSoon(ctx, () => true);
    wait();
    // The suspension has not gone through yet: the state still reads running.
    rest.wake(ctx);
    expect(ctx.resume).toHaveBeenCalledTimes(1);
    // Once running again, a second wake has nothing to do.
    rest.wake(ctx);
    expect(ctx.resume).toHaveBeenCalledTimes(1);
    // A context made suspended is resumed too.
    ctx.state = "suspended";
    rest.wake(ctx);
    expect(ctx.resume).toHaveBeenCalledTimes(2);
  });
});
