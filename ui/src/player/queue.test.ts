// Queue actions: what plays first, shuffle, adding, removing and clearing entries.
import { describe, expect, test } from "vitest";
import { flush, ids, makeRig, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("queue", () => {
  test.each([
    [7, 4],
    [-3, 0],
    [2, 2],
  ])("playIds with start %i on five songs plays entry %i", async (start, entry) => {
    const rig = makeRig(ids(5).map((i) => song(i)));
    await rig.state().playIds(ids(5), start);
    expect(rig.state().index).toBe(entry);
    expect(rig.state().current?.id).toBe(entry + 1);
    expect(rig.current().src).toBe(`zasset://localhost/music/${entry + 1}.flac`);
    expect(rig.state().isPlaying).toBe(true);
  });

  test("shuffled play starts with the chosen song; turning shuffle off restores the order around it", async () => {
    const songs = ids(6).map((i) => song(i));
    const rig = makeRig(songs);
    await rig.state().playSongs(songs, 2, { shuffle: true });
    const s = rig.state();
    expect(s.queue[0]).toBe(3);
    expect([...s.queue].sort()).toEqual(ids(6));
    expect(s.original).toEqual(ids(6));
    expect(s.shuffle).toBe(true);
    rig.state().toggleShuffle();
    expect(rig.state().queue).toEqual(ids(6));
    expect(rig.state().index).toBe(2);
    expect(rig.state().original).toBeNull();
    expect(rig.state().current?.id).toBe(3);
  });

  test("an explicit shuffle of false plays in order and keeps the shuffle setting", async () => {
    const rig = makeRig(ids(4).map((i) => song(i)));
    rig.state().toggleShuffle();
    await rig.state().playIds(ids(4), undefined, { shuffle: false });
    expect(rig.state().queue).toEqual(ids(4));
    expect(rig.state().shuffle).toBe(true);
  });


  test("removeAt keeps the current song and shifts the index; the current entry cannot be removed", async () => {
    const rig = makeRig(ids(4).map((i) => song(i)));
    await started(rig, ids(4), 2);
    rig.state().removeAt(2);
    expect(rig.state().queue).toEqual(ids(4));
    rig.state().removeAt(0);
    expect(rig.state().queue).toEqual([2, 3, 4]);
    expect(rig.state().index).toBe(1);
    expect(rig.state().current?.id).toBe(3);
  });

  // Songs 1, 2, 3, 2, 5 with song 1 playing; the chosen entry is the second song 2 (index 3).
  test.each<[string, (s: ReturnType<ReturnType<typeof makeRig>["state"]>) => void, number[]]>([
    ["nothing changed", () => {}, [1, 2, 3, 5]],
    ["an entry before it removed", (s) => s.removeAt(1), [1, 3, 5]],
    ["songs put before it to play next", (s) => s.playNext([song(8), song(9)]), [1, 8, 9, 2, 3, 5]],
    ["songs added at the end", (s) => s.enqueue([song(2)]), [1, 2, 3, 5, 2]],
    ["the upcoming songs cleared", (s) => s.clearUpcoming(), [1]],
    ["a new list played", (s) => void s.playIds([2, 2, 2]), [2, 2, 2]],
  ])("an entry removed by its key after %s", async (_what, change, left) => {
    const rig = makeRig([1, 2, 3, 5, 8, 9].map((i) => song(i)));
    await started(rig, [1, 2, 3, 2, 5], 0);
    const key = rig.state().entryKey(3);
    expect(key).toBeDefined();
    change(rig.state());
    await flush();
    rig.state().removeEntry(key as number);
    expect(rig.state().queue).toEqual(left);
  });

  test("clearUpcoming keeps up to the current song, or empties the queue when none is current", async () => {
    const rig = makeRig(ids(4).map((i) => song(i)));
    rig.player.store.setState({ queue: ids(4) });
    rig.state().clearUpcoming();
    expect(rig.state().queue).toEqual([]);
    await started(rig, ids(4), 1);
    rig.state().clearUpcoming();
    expect(rig.state().queue).toEqual([1, 2]);
  });

  test("enqueue and playNext: toasts, insertion point, and starting when nothing is current", async () => {
    const rig = makeRig(ids(6).map((i) => song(i)));
    rig.state().playNext([song(5), song(6)]);
    await flush();
    expect(rig.state().queue).toEqual([5, 6]);
    expect(rig.state().current?.id).toBe(5);
    expect(rig.toasts).toEqual([]);
    rig.state().playNext([song(1)]);
    rig.state().enqueue([song(2), song(3)]);
    expect(rig.state().queue).toEqual([5, 1, 6, 2, 3]);
    expect(rig.toasts.map((t) => t.text)).toEqual(['"Song 1" will play next', "Added 2 songs to the queue"]);
  });
});
