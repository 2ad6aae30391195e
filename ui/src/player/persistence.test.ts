// The saved player state: what is written, when, and what restore brings back.
import { describe, expect, test, vi } from "vitest";
import { flush, ids, makeRig, MemoryStorage, playTo, song, started, useFakeTimers } from "./fixtures/rig";
import { PLAYER_KEY } from "./rules";

useFakeTimers();

describe("saved state", () => {
  test("a 12,000-song queue is saved as its first 10,000 and restored at the last saved entry", async () => {
    const storage = new MemoryStorage();
    const songs = ids(12000).map((i) => song(i));
    const first = makeRig(songs, { storage });
    await first.state().playIds(ids(12000), 11000);
    await flush();
    first.current().currentTime = 42.7;
    await vi.advanceTimersByTimeAsync(500);
    const saved = JSON.parse(storage.getItem(PLAYER_KEY) as string);
    expect(saved.queue).toHaveLength(10000);
    expect(saved).toMatchObject({ index: 11000, position: 42, volume: 0.8, repeat: "off" });

    const second = makeRig(songs, { storage });
    await second.state().restore();
    expect(second.state().index).toBe(9999);
    expect(second.state().current?.id).toBe(10000);
    expect(second.current().plays).toBe(0);
    second.current().loaded(200);
    expect(second.current().currentTime).toBe(42);
  });

  test("restore after something already plays changes nothing", async () => {
    const storage = new MemoryStorage();
    storage.setItem(PLAYER_KEY, JSON.stringify({ queue: [1, 2], index: 1 }));
    const rig = makeRig([song(1), song(2), song(3)], { storage });
    await rig.state().playIds([3]);
    await rig.state().restore();
    expect(rig.state().queue).toEqual([3]);
    expect(rig.state().current?.id).toBe(3);
  });

  test("saved settings become the start values and set both decks' volume", () => {
    const storage = new MemoryStorage();
    storage.setItem(PLAYER_KEY, JSON.stringify({ volume: 0.3, muted: true, repeat: "one", crossfade: 4.2 }));
    const rig = makeRig([], { storage });
    expect(rig.state()).toMatchObject({ volume: 0.3, muted: true, repeat: "one", crossfade: 4.2 });
    expect(rig.decks.map((d) => d.volume)).toEqual([0, 0]);
    rig.state().setVolume(0.5);
    expect(rig.decks.map((d) => d.volume)).toEqual([0.5, 0.5]);
    expect(rig.state().muted).toBe(false);
  });

  test("a save is written every 10 s while playing", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1)], { storage });
    await started(rig, [1]);
    await vi.advanceTimersByTimeAsync(600);
    storage.items.clear();
    rig.current().currentTime = 17.2;
    await vi.advanceTimersByTimeAsync(10500);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string).position).toBe(17);
  });

  // Written at once, with no timer run: a quit or a crash right after still finds it.
  test.each<[string, (rig: ReturnType<typeof makeRig>) => void, number]>([
    ["a seek", (rig) => rig.state().seek(62.4), 62],
    ["a pause", (rig) => {
      rig.current().currentTime = 71.6;
      rig.state().toggle();
    }, 71],
    ["a restart by Previous", (rig) => {
      rig.current().currentTime = 71.6;
      rig.state().prev();
    }, 0],
  ])("%s of the second song is saved at once and restored there", async (_what, act, position) => {
    const storage = new MemoryStorage();
    const songs = [song(1), song(2), song(3)];
    const first = makeRig(songs, { storage });
    await started(first, [1, 2, 3], 1);
    first.current().currentTime = 30;
    await vi.advanceTimersByTimeAsync(600);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 1, position: 30 });
    act(first);
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ queue: [1, 2, 3], index: 1, position });

    const second = makeRig(songs, { storage });
    await second.state().restore();
    await flush();
    second.current().loaded(200);
    const back = second.state();
    expect([back.current?.id, second.current().currentTime, back.isPlaying]).toEqual([2, position, false]);
  });

  test("stopping at the end of the queue saves the start of the last song", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1)], { storage });
    await started(rig, [1]);
    // At its end the element pauses itself, then reports the end.
    rig.current().currentTime = 199.9;
    rig.current().pause();
    rig.current().fire("ended");
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 0, position: 0 });
  });

  test("leaving the page writes the position the deck last reported, even once the deck reads 0", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1), song(2)], { storage });
    await started(rig, [1, 2], 1);
    await playTo(rig, 37.4);
    rig.current().currentTime = 0;
    rig.player.leaving();
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ index: 1, position: 37 });
  });

  test("a save while radio plays keeps the queue's entry at its start, not at the stream's time", async () => {
    const storage = new MemoryStorage();
    const rig = makeRig([song(1), song(2)], { storage });
    await started(rig, [1, 2], 1);
    rig.current().currentTime = 50;
    await rig.state().playRadio({
      id: 1, uuid: null, name: "Night FM", url: "http://radio.example/live", homepage: null,
      favicon: null, country: null, codec: null, bitrate: null, tags: null,
    });
    await flush();
    rig.current().at(3000);
    rig.player.leaving();
    expect(JSON.parse(storage.getItem(PLAYER_KEY) as string)).toMatchObject({ queue: [1, 2], index: 1, position: 0 });
  });

  // Storage may be switched off, or full: reading gives the defaults, a failed write is dropped.
  test("storage that refuses every read and write leaves the defaults and a working player", async () => {
    const storage = {
      getItem(): string | null {
        throw new DOMException("denied", "SecurityError");
      },
      setItem(): void {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    const rig = makeRig([song(1)], { over: { storage } });
    expect(rig.state()).toMatchObject({ volume: 0.8, muted: false, repeat: "off", crossfade: 0 });
    await started(rig, [1]);
    rig.state().setVolume(0.5);
    await vi.advanceTimersByTimeAsync(10600);
    expect(rig.state()).toMatchObject({ volume: 0.5, isPlaying: true });
  });
});
