// Loading a queue entry: missing songs, racing loads, playable copies and refused plays.
import { describe, expect, test, vi } from "vitest";
import { flush, makeRig, song, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("loading a song", () => {
  test("a song the catalogue no longer has is skipped silently", async () => {
    const rig = makeRig([song(1), song(3)]);
    await rig.state().playIds([2, 3]);
    await flush();
    expect(rig.state().current?.id).toBe(3);
    expect(rig.state().index).toBe(1);
    expect(rig.toasts).toEqual([]);
  });

  test("a newer load wins over an older one still waiting for its song", async () => {
    const rig = makeRig([song(1), song(2)]);
    let answer!: (s: ReturnType<typeof song>[]) => void;
    vi.mocked(rig.deps.getSongs).mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const first = rig.state().playIds([1]);
    rig.state().remember([song(2)]);
    await rig.state().playIds([2]);
    answer([song(1)]);
    await first;
    expect(rig.state().current?.id).toBe(2);
    expect(rig.current().src).toContain("/music/2.flac");
  });

  test("a failed playable copy shows the core's text, stops the deck and does not skip", async () => {
    const rig = makeRig([song(1, { path: "/m/a.aiff" }), song(2)]);
    vi.mocked(rig.deps.playbackFile).mockRejectedValueOnce("Couldn't decode a.aiff");
    await rig.state().playIds([1, 2]);
    await flush();
    expect(rig.toasts).toEqual([{ text: `Can't play "Song 1" — Couldn't decode a.aiff`, kind: "error" }]);
    expect(rig.current().src).toBe("");
    expect(rig.state().index).toBe(0);
  });

  test("a playable copy is played from the path the core answers", async () => {
    const rig = makeRig([song(1, { path: "/m/Ünï b.M4A" })]);
    await rig.state().playIds([1]);
    await flush();
    expect(rig.deps.playbackFile).toHaveBeenCalledWith(1);
    expect(rig.current().src).toBe("zasset://localhost/cache/1.wav");
  });

  test("a refused play shows a notice unless a newer source replaced it or the deck reports the file", async () => {
    const rig = makeRig([song(1), song(2)]);
    rig.decks[0].refuse = Object.assign(new Error("aborted"), { name: "AbortError" });
    await rig.state().playIds([1]);
    await flush();
    expect(rig.toasts).toEqual([]);
    // An undecodable file refuses play and fires "error": one notice, from the error.
    rig.decks[0].refuse = Object.assign(new Error("no supported sources"), { name: "NotSupportedError" });
    await rig.state().playIds([1]);
    await flush();
    rig.decks[0].fire("error");
    expect(rig.toasts.map((t) => t.text)).toEqual(['Can\'t play "Song 1" — the file may be missing or unsupported.']);
    rig.toasts.length = 0;
    rig.decks[0].refuse = Object.assign(new Error("not allowed"), { name: "NotAllowedError" });
    await rig.state().playIds([2]);
    await flush();
    expect(rig.toasts).toEqual([{ text: 'Can\'t play "Song 2"', kind: "error" }]);
  });
});
