import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { flush, makeRig, song } from "./fixtures/rig";
import { playerSnapshot, startPlayerSyncWith, type PlayerState } from "./sync";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function syncRig() {
  const rig = makeRig([song(1, { title: "One", artist: "", albumId: 9, album: "LP" }), song(2, { title: "Two" })]);
  const sent: PlayerState[] = [];
  const calls: Record<string, unknown>[] = [];
  const handlers = new Map<string, (e: { payload: unknown }) => void>();
  const stop = startPlayerSyncWith({
    store: rig.player.store,
    invoke: async (command, args) => {
      calls.push({ command, ...args });
      return null;
    },
    emit: (name, payload) => {
      if (name === "player-state") sent.push(payload as PlayerState);
    },
    listen: async (name, handler) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    },
  });
  return { rig, sent, calls, handlers, stop };
}

describe("player sync", () => {
  test("snapshots while playing go out at most twice a second; a pause goes out at once", async () => {
    const { rig, sent, calls } = syncRig();
    await rig.state().playIds([1, 2]);
    await flush();
    rig.current().loaded(200);
    const afterStart = sent.length;
    for (let t = 0; t < 40; t++) {
      rig.current().at(t * 0.05);
      await vi.advanceTimersByTimeAsync(50);
    }
    const during = sent.length - afterStart;
    expect(during).toBeGreaterThanOrEqual(3);
    expect(during).toBeLessThanOrEqual(5);
    const nowPlaying = calls.length;
    rig.current().pause();
    expect(sent.at(-1)?.isPlaying).toBe(false);
    expect(calls.length).toBe(nowPlaying + 1);
    expect(calls.at(-1)).toEqual({ command: "now_playing", title: "One", artist: "", playing: false });
  });

  test("a state request is answered at once; commands reach the store", async () => {
    const { rig, sent, handlers } = syncRig();
    await rig.state().playIds([1, 2]);
    await flush();
    rig.current().loaded(200);
    await flush();
    const before = sent.length;
    handlers.get("player-state-request")?.({ payload: null });
    expect(sent.length).toBe(before + 1);
    handlers.get("player-command")?.({ payload: { action: "seek", value: 42 } });
    expect(rig.current().currentTime).toBe(42);
    handlers.get("player-command")?.({ payload: { action: "seek", value: "42" } });
    handlers.get("player-command")?.({ payload: { action: "rewind" } });
    expect(rig.current().currentTime).toBe(42);
    handlers.get("player-command")?.({ payload: { action: "next" } });
    await flush();
    expect(rig.state().index).toBe(1);
    handlers.get("player-command")?.({ payload: { action: "toggle" } });
    expect(rig.state().isPlaying).toBe(false);
  });

  // A held-back snapshot goes out once the interval has passed: the other windows end where the
  // player is, not where it was 500 ms before.
  test.each<[string, (rig: ReturnType<typeof makeRig>) => Promise<void>, Partial<PlayerState>]>([
    ["a pause, then a seek 150 ms later", async (rig) => {
      rig.current().pause();
      await vi.advanceTimersByTimeAsync(150);
      rig.state().seek(32);
    }, { isPlaying: false, position: 32 }],
    ["three quick seeks", async (rig) => {
      for (const t of [10, 20, 30]) {
        rig.state().seek(t);
        await vi.advanceTimersByTimeAsync(100);
      }
    }, { isPlaying: true, position: 30 }],
    ["the end of the queue", async (rig) => {
      rig.state().next();
      await flush();
      rig.current().loaded(2);
      rig.current().at(2);
      rig.current().pause();
      rig.current().fire("ended");
    }, { songId: 2, isPlaying: false, position: 0 }],
  ])("after %s the last snapshot sent is the player's state", async (_what, act, want) => {
    const { rig, sent } = syncRig();
    await rig.state().playIds([1, 2]);
    await flush();
    rig.current().loaded(200);
    rig.current().at(2);
    await vi.advanceTimersByTimeAsync(600);
    await act(rig);
    const before = sent.length;
    await vi.advanceTimersByTimeAsync(8000);
    expect(sent.at(-1)).toMatchObject(want);
    // One snapshot at the end of the interval, not one per change held back.
    expect(sent.length - before).toBeLessThanOrEqual(1);
    expect(rig.state()).toMatchObject({ isPlaying: want.isPlaying, position: want.position });
  });

  test("a snapshot held back is not sent after stop", async () => {
    const { rig, sent, stop } = syncRig();
    await rig.state().playIds([1]);
    await flush();
    rig.current().loaded(200);
    await vi.advanceTimersByTimeAsync(600);
    rig.state().seek(5);
    rig.state().seek(6);
    const before = sent.length;
    stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.length).toBe(before);
  });

  test("stop removes both listeners and the store subscription", async () => {
    const { rig, sent, handlers, stop } = syncRig();
    await flush();
    stop();
    await flush();
    expect(handlers.size).toBe(0);
    const before = sent.length;
    await rig.state().playIds([1]);
    expect(sent.length).toBe(before);
  });
});

test("a radio snapshot carries the stream title and the station", () => {
  const station = {
    id: 0, uuid: null, name: "Night FM", url: "http://x", homepage: null, favicon: null,
    country: null, codec: null, bitrate: null, tags: null,
  };
  const snap = playerSnapshot({
    current: null, queue: [], isPlaying: true, position: 12, duration: 99,
    radio: { station, title: "Live set", status: "playing" },
  });
  expect(snap).toEqual({
    songId: null, title: "Live set", artist: "Night FM", album: "Night FM", albumId: null, artworkPath: null,
    isPlaying: true, position: 12, duration: 0, hasQueue: true, radio: true,
  });
  expect(Object.keys(snap)).toEqual([
    "songId", "title", "artist", "album", "albumId", "artworkPath", "isPlaying", "position", "duration", "hasQueue", "radio",
  ]);
});
