// The length a song plays for, when the deck's own reading and the stored length disagree: the
// bar's length and where seeks stop; the change to the next song goes by the deck.
import { describe, expect, test } from "vitest";
import { flush, makeRig, playTo, song, started, useFakeTimers } from "./fixtures/rig";

useFakeTimers();

describe("song length", () => {
  test.each([
    // stored, deck's reading, shown length, where a click at 80 % lands, where a seek to 24 s lands
    ["a cut VBR file whose header claims the whole song", 18, 30, 18, 14.4, 18],
    ["a whole file read a little longer than stored", 30, 30.3, 30.3, 24.24, 24],
    ["a file the deck reads shorter than stored", 30, 18, 18, 14.4, 18],
    ["a song with no stored length", 0, 30, 30, 24, 24],
  ])("%s: stored %f s, read %f s, shown %f s", async (_what, stored, read, shown, click, far) => {
    const rig = makeRig([song(1, { duration: stored })]);
    await started(rig, [1], 0, read);
    expect(rig.state().duration).toBe(shown);
    rig.state().seek(0.8 * rig.state().duration);
    expect(rig.current().currentTime).toBeCloseTo(click, 6);
    rig.state().seek(24);
    expect(rig.current().currentTime).toBe(far);
  });

  test("a stored length that was too short gives way once the song plays on past it", async () => {
    const rig = makeRig([song(1, { duration: 10 })]);
    await started(rig, [1], 0, 20);
    await playTo(rig, 10.4);
    expect(rig.state().duration).toBe(10);
    await playTo(rig, 10.6);
    expect(rig.state().duration).toBe(20);
    rig.state().seek(15);
    expect(rig.current().currentTime).toBe(15);
  });

  // The change to the next song goes by the deck: a stored length that is too short must not cut
  // the song off, and a cut file ends where its data does.
  test("a song stored too short plays on to the deck's end before the next takes over", async () => {
    const rig = makeRig([song(1, { duration: 10 }), song(2, { duration: 100 })]);
    await started(rig, [1, 2], 0, 20);
    await playTo(rig, 5);
    await flush();
    rig.standby().readyState = 2;
    await playTo(rig, 9.9);
    await playTo(rig, 12);
    expect(rig.state().index).toBe(0);
    expect(rig.current().paused).toBe(false);
  });

  test("a cut file that ends at its data starts the next song", async () => {
    const rig = makeRig([song(1, { duration: 18 }), song(2, { duration: 100 })]);
    await started(rig, [1, 2], 0, 30);
    await playTo(rig, 18);
    rig.current().pause();
    rig.current().fire("ended");
    await flush();
    expect(rig.state()).toMatchObject({ index: 1, current: { id: 2 } });
  });
});
