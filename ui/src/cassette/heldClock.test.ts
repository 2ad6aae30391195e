import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { HELD_POSE_MS as POSE_MS, heldClock } from "./heldClock";

interface Snap {
  song: number;
  at: number;
}

let shown: [Snap, boolean][];
const sameSong = (a: Snap, b: Snap) => a.song === b.song;
const make = () => heldClock<Snap>((s, onTick) => shown.push([s, onTick]), sameSong);

beforeEach(() => {
  vi.useFakeTimers();
  shown = [];
});
afterEach(() => vi.useRealTimers());

describe("the mini player's held clock", () => {
  test("shows at once while it does not run, and holds what may wait for its next tick while it runs", () => {
    const clock = make();
    clock.offer({ song: 1, at: 0 });
    expect(shown).toEqual([[{ song: 1, at: 0 }, false]]);

    const steps: number[] = [];
    const stop = clock.ticker((elapsed) => (steps.push(elapsed), true));
    clock.offer({ song: 1, at: 0.5 });
    clock.offer({ song: 1, at: 1 });
    expect(shown).toHaveLength(1);
    vi.advanceTimersByTime(POSE_MS);
    // Only the latest, on the tick, with the reels' step.
    expect(shown.slice(1)).toEqual([[{ song: 1, at: 1 }, true]]);
    expect(steps).toEqual([0, POSE_MS]);

    // A change that may not wait shows at once, and drops what was held.
    clock.offer({ song: 1, at: 1.5 });
    clock.offer({ song: 2, at: 0 });
    expect(shown.slice(2)).toEqual([[{ song: 2, at: 0 }, false]]);
    vi.advanceTimersByTime(POSE_MS);
    expect(shown).toHaveLength(3);

    // Stopped, it shows what it held and holds nothing more.
    clock.offer({ song: 2, at: 0.5 });
    stop();
    expect(shown.slice(3)).toEqual([[{ song: 2, at: 0.5 }, false]]);
    clock.offer({ song: 2, at: 1 });
    expect(shown.slice(4)).toEqual([[{ song: 2, at: 1 }, false]]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test("a run that ends itself lets go of what it held, and holds nothing while none runs", () => {
    const clock = make();
    clock.offer({ song: 1, at: 0 });
    let left = 2;
    clock.ticker(() => left-- > 0);
    clock.offer({ song: 1, at: 0.5 });
    vi.advanceTimersByTime(POSE_MS);
    expect(shown.at(-1)).toEqual([{ song: 1, at: 0.5 }, true]);
    clock.offer({ song: 1, at: 1 });
    // The last step answers false: its run ends, and the held snapshot is shown then.
    vi.advanceTimersByTime(POSE_MS);
    expect(shown.at(-1)?.[0]).toEqual({ song: 1, at: 1 });
    clock.offer({ song: 1, at: 1.5 });
    expect(shown.at(-1)).toEqual([{ song: 1, at: 1.5 }, false]);
  });

  test("runs started apart step on the same ticks, so they share their frames", () => {
    const clock = make();
    const at: Record<string, number[]> = { reels: [], slide: [] };
    const run = (name: string, steps: number) => {
      let left = steps;
      return clock.ticker((elapsed) => (elapsed > 0 && at[name].push(Date.now()), left-- > 0));
    };
    const stopReels = run("reels", Infinity);
    vi.advanceTimersByTime(POSE_MS / 3);
    // The packs' slide starts between two of the reels' ticks and ends by itself.
    run("slide", 3);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(5 * POSE_MS);
    expect(at.slide).toHaveLength(3);
    expect(at.slide.every((t) => at.reels.includes(t))).toBe(true);
    stopReels();
    expect(vi.getTimerCount()).toBe(0);
  });
});
