// A song of several parts played on one element: the song's time, length, seeks, the change from
// one part to the next, and the engine above it (the bar, the end, the play count).
import { describe, expect, test, vi } from "vitest";
import { FakeDeck, flush, makeRig, song, useFakeTimers } from "./fixtures/rig";
import type { PlaybackAnswer } from "../types";
import { PartedDeck, playableSource } from "./partedDeck";

useFakeTimers();

const assetUrl = (p: string) => `zasset://localhost${p}`;
// A 30 s intro at one rate, a 300 s body at another and a 6 s tail: three runs of one file.
const joined: PlaybackAnswer = {
  parts: [
    { path: "/m/pod.mp3", start: 0, end: 480000, seconds: 30 },
    { path: "/m/pod.mp3", start: 480000, end: 5280000, seconds: 300 },
    { path: "/pb/link.wav", seconds: 6 },
  ],
};
const urls = [
  "zasset://localhost/m/pod.mp3?part=0-480000",
  "zasset://localhost/m/pod.mp3?part=480000-5280000",
  "zasset://localhost/pb/link.wav",
];

/** The element, like a real one at its end: paused and ended, then the end event. */
function endPart(element: FakeDeck) {
  Object.assign(element, { ended: true });
  element.paused = true;
  element.fire("pause");
  element.fire("ended");
  Object.assign(element, { ended: false });
}

function partedDeck() {
  const element = new FakeDeck();
  const deck = new PartedDeck(element);
  const heard: string[] = [];
  for (const type of ["pause", "ended", "loadedmetadata", "play", "emptied"])
    deck.addEventListener(type, () => heard.push(type));
  deck.src = playableSource(joined, assetUrl);
  element.loaded(30.02);
  return { element, deck, heard };
}

describe("a deck of parts", () => {
  test("a plain answer and a one-part answer are the file itself", () => {
    expect(playableSource("/m/a.mp3", assetUrl)).toBe("zasset://localhost/m/a.mp3");
    expect(playableSource({ parts: [{ path: "/m/a.mp3", start: 4, end: 90, seconds: 2 }] }, assetUrl)).toBe(
      "zasset://localhost/m/a.mp3?part=4-90",
    );
  });

  test("its length is the song's and its time runs on across the parts", () => {
    const { element, deck } = partedDeck();
    expect(element.src).toBe(urls[0]);
    expect(deck.duration).toBe(336);
    element.at(12);
    expect(deck.currentTime).toBe(12);
    endPart(element);
    expect(element.src).toBe(urls[1]);
    // A stall is checked against the file read now.
    expect(deck.readingUrl()).toBe(urls[1]);
    element.loaded(300.1);
    element.at(5);
    expect(deck.currentTime).toBe(35);
    expect(deck.duration).toBe(336);
  });

  test.each([
    // song time, part, time within the part
    [10, 0, 10],
    [30, 1, 0],
    [200.5, 1, 170.5],
    [333, 2, 3],
    [400, 2, 70],
  ])("a seek to %f s lands in part %i at %f s", (t, part, within) => {
    const { element, deck } = partedDeck();
    void deck.play();
    deck.currentTime = t;
    expect(element.src).toBe(urls[part]);
    if (part !== 0) {
      // The element reads the part's header, then goes to the place in it.
      expect(deck.currentTime).toBe(t);
      element.loaded(part === 1 ? 300 : 6);
    }
    expect(element.currentTime).toBe(within);
    expect(deck.currentTime).toBe(t);
    expect(deck.paused).toBe(false);
  });

  test("a seek into a later part of a paused song leaves it paused there", () => {
    const { element, deck } = partedDeck();
    deck.currentTime = 100;
    expect(element.plays).toBe(0);
    element.loaded(300);
    expect(deck.paused).toBe(true);
    expect(deck.currentTime).toBe(100);
  });

  test("only the last part's end is the song's: no pause, end or new header between parts", () => {
    const { element, deck, heard } = partedDeck();
    void deck.play();
    heard.length = 0;
    endPart(element);
    expect(element.paused).toBe(false);
    element.loaded(300);
    element.fire("playing");
    endPart(element);
    element.loaded(6);
    element.fire("playing");
    expect(heard).toEqual([]);
    expect(deck.paused).toBe(false);
    element.at(6);
    endPart(element);
    expect(heard).toEqual(["pause", "ended"]);
    expect(deck.currentTime).toBe(336);
  });

  test("a plain source passes through untouched", () => {
    const element = new FakeDeck();
    const deck = new PartedDeck(element);
    const heard: string[] = [];
    deck.addEventListener("ended", () => heard.push("ended"));
    deck.src = "zasset://localhost/m/a.flac";
    element.loaded(50);
    element.at(49);
    expect([deck.duration, deck.currentTime]).toEqual([50, 49]);
    endPart(element);
    expect(heard).toEqual(["ended"]);
  });
});

describe("the player with a song of parts", () => {
  // An Opus link of 6 s then a Vorbis link of 20 s (a chain of two codecs), and a song after it.
  const chain: PlaybackAnswer = {
    parts: [
      { path: "/m/chain.ogg", start: 0, end: 90000, seconds: 6 },
      { path: "/pb/chain-90000.wav", seconds: 20 },
    ],
  };

  function rig() {
    const elements: [FakeDeck, FakeDeck] = [new FakeDeck(), new FakeDeck()];
    const r = makeRig([song(1, { path: "/m/chain.ogg", duration: 26 }), song(2, { duration: 100 })], {
      over: {
        decks: [new PartedDeck(elements[0]), new PartedDeck(elements[1])],
        playbackFile: vi.fn(async (id: number) => (id === 1 ? chain : `/m/${id}.flac`)),
      },
    });
    return { r, element: () => elements.find((e) => e.src.includes("chain")) ?? elements[0] };
  }

  async function tick(element: FakeDeck, t: number) {
    element.at(t);
    await vi.advanceTimersByTimeAsync(25);
  }

  test("the bar shows the whole song, a seek reaches the later part, and it counts once", async () => {
    const { r, element } = rig();
    await r.state().playIds([1, 2]);
    await flush();
    const e = element();
    e.loaded(6.01);
    await flush();
    expect(r.state().duration).toBe(26);
    for (let t = 1; t <= 6; t++) await tick(e, t);
    endPart(e);
    await flush();
    expect(r.state().index).toBe(0);
    expect(e.src).toContain("chain-90000.wav");
    e.loaded(20);
    for (let t = 1; t <= 10; t++) await tick(e, t);
    expect(r.state().position).toBe(16);
    expect(r.state().duration).toBe(26);
    expect(r.deps.recordPlay).toHaveBeenCalledTimes(1);
    expect(r.deps.recordPlay).toHaveBeenCalledWith(1);
    // Back into the first part and on again: the same play, not counted again.
    r.state().seek(2);
    expect(e.src).toContain("part=0-90000");
    e.loaded(6.01);
    expect(e.currentTime).toBe(2);
    r.state().seek(20);
    e.loaded(20);
    expect(e.currentTime).toBe(14);
    for (let t = 15; t <= 19; t++) await tick(e, t);
    expect(r.deps.recordPlay).toHaveBeenCalledTimes(1);
  });

  test("preloaded as the next song, it takes over from its first part and plays on to its second", async () => {
    const elements: [FakeDeck, FakeDeck] = [new FakeDeck(), new FakeDeck()];
    const r = makeRig([song(1, { path: "/m/chain.ogg", duration: 26 }), song(2, { duration: 100 })], {
      over: {
        decks: [new PartedDeck(elements[0]), new PartedDeck(elements[1])],
        playbackFile: vi.fn(async (id: number) => (id === 1 ? chain : `/m/${id}.flac`)),
      },
    });
    await r.state().playIds([2, 1]);
    await flush();
    const [first, next] = elements;
    first.loaded(100);
    await flush();
    for (const t of [50, 80, 95]) await tick(first, t);
    await flush();
    // The standby deck holds the song's first part and has read its header.
    expect(next.src).toBe("zasset://localhost/m/chain.ogg?part=0-90000");
    next.loaded(6.01);
    await tick(first, 100);
    first.paused = true;
    first.fire("ended");
    await flush();
    expect(r.state()).toMatchObject({ index: 1, duration: 26 });
    expect(r.state().current?.id).toBe(1);
    expect(next.paused).toBe(false);
    await tick(next, 6);
    endPart(next);
    await flush();
    expect(next.src).toBe("zasset://localhost/pb/chain-90000.wav");
    expect(r.state().index).toBe(1);
    next.loaded(20);
    await tick(next, 1);
    expect(r.state().position).toBe(7);
  });
});
