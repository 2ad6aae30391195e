import { beforeEach, describe, expect, test, vi } from "vitest";

const graph = await vi.hoisted(async () => (await import("../test/soundFakes")).fakeGraph());
const player = vi.hoisted(() => ({ crossfade: 0, levelling: "off", isPlaying: false }));
const labels = vi.hoisted(() => ({ answer: (): Promise<number[]> => Promise.resolve([]) }));

vi.mock("./graph", () => graph);
vi.mock("../player/playerStore", async () => (await import("../test/soundFakes")).fakePlayerStore(player));
vi.mock("../api", () => ({ api: { outputChannelLabels: () => labels.answer() } }));

import { applySoundSettings, detectOutput, graphNeeded, speakerMap, useSoundStore } from "./soundStore";
import { eqPresets, effectPresets } from "./presets";
import { surroundPresets } from "./upmix";
import { loadSoundSettings } from "./settings";

const initial = useSoundStore.getState();
beforeEach(() => {
  useSoundStore.setState({ ...initial, ...loadSoundSettings(null) }, true);
  Object.assign(player, { crossfade: 0, levelling: "off", isPlaying: false });
  vi.clearAllMocks();
});
const s = () => useSoundStore.getState();

describe("actions", () => {
  test("a band or the bass switches the equaliser on and clears the preset; the preamp keeps it", () => {
    s().applyPreset(eqPresets[2]);
    s().toggle();
    expect(s().enabled).toBe(false);
    s().setPreamp(-2);
    expect(s()).toMatchObject({ enabled: true, presetId: "rock", preamp: -2 });
    s().toggle();
    s().setBass(30);
    expect(s()).toMatchObject({ enabled: true, presetId: null, bass: 30 });
    s().setBand(9, 4);
    expect(s().bands[9]).toBe(4);
  });

  test("applying a preset copies its bands; saving does not switch on; deleting the one in use clears it", () => {
    s().applyPreset(eqPresets[1]);
    s().setBand(0, 3);
    expect(eqPresets[1].bands[0]).toBe(-1);
    s().toggle();
    s().savePreset("Mine");
    const mine = s().customPresets[0];
    expect(s()).toMatchObject({ enabled: false, presetId: mine.id });
    expect(mine).toMatchObject({ name: "Mine", custom: true, bass: 0 });
    expect(mine.bands[0]).toBe(3);
    expect(mine.id).toMatch(/^custom-\d+$/);
    s().deletePreset(mine.id);
    expect(s().customPresets).toEqual([]);
    expect(s().presetId).toBeNull();
    expect(s().bands[0]).toBe(3);
  });

  test("effects: a preset replaces them, a manual change clears the preset", () => {
    s().applyEffectPreset(effectPresets[3]);
    expect(s().effects).toMatchObject({ mode: "echo", pingPong: true, timeMs: 250, presetId: "wide" });
    s().setEffect({ feedback: 70 });
    expect(s().effects).toMatchObject({ mode: "echo", feedback: 70, presetId: null });
  });

  test("surround: order alone keeps the preset, a level clears it; a preset switches the upmix back on", () => {
    s().toggleSurround();
    s().applySurroundPreset(surroundPresets[1]);
    expect(s().surround).toMatchObject({ off: false, presetId: "movie", center: 0, surround: -2, order: "auto" });
    s().setSurround({ order: "swapped" });
    expect(s().surround.presetId).toBe("movie");
    s().setSurround({ center: 2 });
    expect(s().surround).toMatchObject({ presetId: null, center: 2, order: "swapped" });
  });
});

describe("applySoundSettings", () => {
  test("two channels and every feature off: no graph, stereo", () => {
    applySoundSettings(s());
    expect(graph.ensureAudioGraph).not.toHaveBeenCalled();
    expect(graph.routeOutput).toHaveBeenCalledWith("stereo", expect.objectContaining({ map: [0, 1, 2, 3, 4, 5] }));
    expect(JSON.parse(localStorage.getItem("zunavo.eq") as string).surround.orderV).toBe(2);
  });

  test.each([
    ["the equaliser", () => useSoundStore.setState({ enabled: true })],
    ["an effect", () => s().applyEffectPreset(effectPresets[5])],
    ["a crossfade", () => (player.crossfade = 2)],
    ["levelling", () => (player.levelling = "album")],
  ])("%s needs the graph", (_name, change) => {
    expect(graphNeeded(s())).toBe(false);
    change();
    expect(graphNeeded(s())).toBe(true);
  });

  test("six channels with default settings build the graph and upmix at once", () => {
    useSoundStore.setState({ outputChannels: 6 });
    applySoundSettings(s());
    expect(graph.ensureAudioGraph).toHaveBeenCalledWith(["deck0", "deck1"], expect.anything(), s().effects);
    expect(graph.routeOutput).toHaveBeenCalledWith("upmix", expect.objectContaining({ center: -3, surround: -6 }));
    expect(s().activeOutput).toBe("upmix");
  });

  test("a refused channel count leaves the output stereo", () => {
    graph.routeOutput.mockReturnValue("stereo");
    useSoundStore.setState({ outputChannels: 8, activeOutput: "upmix" });
    applySoundSettings(s());
    expect(s().activeOutput).toBe("stereo");
  });
});

describe("output detection and speaker map", () => {
  test("labels become the device map; a failed call keeps it; a bad layout clears it", async () => {
    graph.maxOutputChannels.mockReturnValue(8);
    labels.answer = () => Promise.resolve([1, 2, 3, 4, 33, 34, 5, 6]);
    await detectOutput();
    expect(s()).toMatchObject({ outputChannels: 8, deviceMap: [0, 1, 2, 3, 6, 7] });
    expect(speakerMap(s())).toEqual([0, 1, 2, 3, 6, 7]);
    labels.answer = () => Promise.reject("no server");
    await detectOutput();
    expect(s().deviceMap).toEqual([0, 1, 2, 3, 6, 7]);
    labels.answer = () => Promise.resolve([1, 2, 3]);
    await detectOutput();
    expect(s().deviceMap).toBeNull();
    expect(speakerMap(s())).toEqual([0, 1, 2, 3, 4, 5]);
  });

  test.each([
    ["standard", [0, 1, 2, 3, 4, 5]],
    ["swapped", [0, 1, 3, 2, 4, 5]],
    ["auto", [5, 4, 3, 2, 1, 0]],
    ["unknown", [5, 4, 3, 2, 1, 0]],
  ])("order %s gives %j", (order, map) => {
    const state = { surround: { ...s().surround, order: order as "auto" }, deviceMap: [5, 4, 3, 2, 1, 0] };
    expect(speakerMap(state)).toEqual(map);
  });
});

describe("speaker test", () => {
  test("plays each speaker in turn, 200 ms apart, and ignores a second start", async () => {
    vi.useFakeTimers();
    useSoundStore.setState({ activeOutput: "upmix" });
    const seen: (string | null)[] = [];
    const unsub = useSoundStore.subscribe((st, prev) => {
      if (st.testing !== prev.testing) seen.push(st.testing);
    });
    const run = s().testSpeakers();
    void s().testSpeakers("C");
    await vi.advanceTimersByTimeAsync(6 * 200);
    await run;
    unsub();
    vi.useRealTimers();
    expect(seen).toEqual(["FL", "C", "FR", "SR", "SL", "LFE", null]);
    expect(graph.playSpeakerNoise.mock.calls.map((c) => (c as unknown[])[0])).toEqual([0, 2, 1, 5, 4, 3]);
  });

  test("nothing plays on stereo; an unknown speaker only clears the state", async () => {
    await s().testSpeakers();
    expect(graph.playSpeakerNoise).not.toHaveBeenCalled();
    useSoundStore.setState({ activeOutput: "upmix" });
    await s().testSpeakers("XX" as "C");
    expect(graph.playSpeakerNoise).not.toHaveBeenCalled();
    expect(s().testing).toBeNull();
  });
});
