import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../../test/fakeBridge";

const graph = vi.hoisted(() => ({ playSpeakerNoise: vi.fn(async (_output: number) => {}) }));
vi.mock("../graph", async (original) => ({ ...(await original<object>()), ...graph }));

import { usePlayerStore } from "../../player/playerStore";
import { loadSoundSettings } from "../settings";
import { useSoundStore } from "../soundStore";
import { EchoSpacePanel } from "./EchoSpacePanel";
import { PlaybackPanel } from "./PlaybackPanel";
import { SurroundPanel } from "./SurroundPanel";

const initialSound = useSoundStore.getState();
const initialPlayer = usePlayerStore.getState();
const sound = () => useSoundStore.getState();

beforeEach(() => {
  useSoundStore.setState({ ...initialSound, ...loadSoundSettings(null) }, true);
  usePlayerStore.setState({ crossfade: 0, crossfadeAlbums: true, levelling: "off" });
});
afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
});

const pressed = (root: HTMLElement) => within(root).queryAllByRole("button", { pressed: true }).map((b) => b.textContent);
const sliderNames = () => screen.queryAllByRole("slider").map((s) => s.getAttribute("aria-label"));

describe("echo and space", () => {
  test("off shows only the preset rows; the switch brings Tape Echo with its sliders and takes it away again", () => {
    render(<EchoSpacePanel />);
    const card = screen.getByRole("region", { name: "Echo & Space" });
    expect(sliderNames()).toEqual([]);
    expect(pressed(card)).toEqual([]);
    fireEvent.click(screen.getByRole("switch", { name: "Echo & Space on/off" }));
    expect(sound().effects).toMatchObject({ mode: "echo", presetId: "tape", timeMs: 330, feedback: 45, tone: 3000 });
    expect(pressed(card)).toEqual(["Tape Echo"]);
    expect(sliderNames()).toEqual(["Mix", "Time", "Repeats"]);
    expect(card.textContent).toContain("330 ms");
    fireEvent.click(screen.getByRole("switch", { name: "Echo & Space on/off" }));
    expect(sound().effects).toMatchObject({ mode: "off", presetId: "off" });
    expect(sliderNames()).toEqual([]);
  });

  test("space mode shows Mix and Size; a manual change clears the highlight", () => {
    render(<EchoSpacePanel />);
    const card = screen.getByRole("region", { name: "Echo & Space" });
    fireEvent.click(within(card).getByRole("button", { name: "Stadium" }));
    expect(sliderNames()).toEqual(["Mix", "Size"]);
    const size = screen.getByRole("slider", { name: "Size" });
    expect(size.getAttribute("aria-valuetext")).toBe("4.0 s");
    fireEvent.keyDown(size, { key: "ArrowLeft" });
    expect(sound().effects.size).toBeCloseTo(3.9, 9);
    expect(sound().effects.presetId).toBeNull();
    expect(pressed(card)).toEqual([]);
    // Home is the slider's minimum, which is the range's lowest size, not 0.
    fireEvent.keyDown(size, { key: "Home" });
    expect(sound().effects.size).toBeCloseTo(0.3, 9);
    expect(card.textContent).toContain("0.3 s");
  });
});

describe("playback", () => {
  test("crossfade 0 reads Gapless and disables the album box without changing it", () => {
    render(<PlaybackPanel />);
    const card = screen.getByRole("region", { name: "Playback" });
    const box = within(card).getByRole("checkbox", { name: /Also crossfade songs from the same album/ }) as HTMLInputElement;
    expect(card.textContent).toContain("Gapless");
    expect(card.textContent).toContain("Songs follow each other with no pause in between");
    expect(box.disabled).toBe(true);
    expect(box.checked).toBe(true);
    fireEvent.keyDown(screen.getByRole("slider", { name: "Crossfade" }), { key: "ArrowRight" });
    expect(usePlayerStore.getState().crossfade).toBe(0.5);
    expect(card.textContent).toContain("0.5 s");
    expect(card.textContent).toContain("The next song fades in while the current one fades out.");
    expect(box.disabled).toBe(false);
    fireEvent.click(box);
    expect(usePlayerStore.getState().crossfadeAlbums).toBe(false);
  });

  test("the levelling chips set the mode and show its hint", () => {
    render(<PlaybackPanel />);
    const card = screen.getByRole("region", { name: "Playback" });
    expect(card.textContent).toContain("Songs play at their own volume.");
    fireEvent.click(within(card).getByRole("button", { name: "Album" }));
    expect(usePlayerStore.getState().levelling).toBe("album");
    expect(pressed(card)).toEqual(["Album"]);
    expect(card.textContent).toContain("Whole albums are levelled together");
  });

  test("the loudness line and bar follow the status after each progress or finished event", async () => {
    const answers = [
      { measured: 0, total: 0, running: false },
      { measured: 3, total: 1234, running: true },
      { measured: 1234, total: 1234, running: false },
    ];
    let n = 0;
    globalThis.bridge.on("loudness_status", () => answers[Math.min(n++, answers.length - 1)]);
    const { unmount } = render(<PlaybackPanel />);
    await act(() => settle());
    const card = screen.getByRole("region", { name: "Playback" });
    expect(globalThis.bridge.callsOf("loudness_status")).toHaveLength(1);
    expect(card.textContent).toMatch(/Songs play at their own volume\. $/);
    expect(screen.queryByRole("progressbar")).toBeNull();

    await act(async () => {
      globalThis.bridge.send("loudness-progress", { done: 3 });
      await settle();
    });
    expect(card.textContent).toContain("Measuring loudness in the background: 3 of 1,234 songs done.");
    const bar = screen.getByRole("progressbar");
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual(["3", "1234"]);

    await act(async () => {
      globalThis.bridge.send("loudness-finished", null);
      await settle();
    });
    expect(card.textContent).toContain("All 1,234 songs measured.");
    expect(screen.queryByRole("progressbar")).toBeNull();

    unmount();
    await act(() => settle());
    const calls = globalThis.bridge.callsOf("loudness_status").length;
    globalThis.bridge.send("loudness-progress", null);
    await settle();
    expect(globalThis.bridge.callsOf("loudness_status").length).toBe(calls);
  });

  test("a failing status call leaves the line empty", async () => {
    globalThis.bridge.on("loudness_status", () => {
      throw "database is locked";
    });
    render(<PlaybackPanel />);
    await act(() => settle());
    expect(screen.getByRole("region", { name: "Playback" }).textContent).not.toContain("measured");
  });
});

describe("surround", () => {
  const card = () => screen.getByRole("region", { name: "Surround 5.1" });
  const controls = () => card().querySelector("[aria-disabled]");

  test("a two-channel output shows the Linux set-up steps, no switch, and greyed controls", () => {
    useSoundStore.setState({ outputChannels: 2, activeOutput: "stereo" });
    render(<SurroundPanel />);
    const text = card().textContent ?? "";
    expect(text).toContain("Current output is stereo (2 channels).");
    expect(text).toContain("Connect the computer to your receiver over HDMI");
    expect(text).toContain("default-sample-channels = 6");
    expect(text).not.toContain("Control Panel");
    expect(screen.queryByRole("switch")).toBeNull();
    expect(controls()?.getAttribute("aria-disabled")).toBe("true");
    expect(controls()?.hasAttribute("inert")).toBe(true);
    expect((screen.getByRole("button", { name: /Test speakers/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  test("six channels with the upmix switched off say so and offer the switch", () => {
    useSoundStore.setState({ outputChannels: 6, activeOutput: "stereo", surround: { ...sound().surround, off: true } });
    render(<SurroundPanel />);
    expect(card().textContent).toContain("6-channel output detected. The 5.1 upmix is switched off");
    const sw = screen.getByRole("switch", { name: "5.1 upmix on/off" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(sound().surround.off).toBe(false);
  });

  test("while upmixing, a slider clears the preset and the order keeps it; the order texts follow the device", () => {
    useSoundStore.setState({ outputChannels: 8, activeOutput: "upmix", deviceMap: [0, 1, 3, 2, 6, 7] });
    render(<SurroundPanel />);
    expect(card().textContent).toContain("8-channel output detected: stereo is being upmixed to 5.1.");
    expect(controls()).toBeNull();
    const order = within(card()).getByRole("combobox", { name: "Speaker order" }) as HTMLSelectElement;
    expect([...order.options].map((o) => o.textContent)).toEqual([
      "Automatic: L R Sub C SL SR (from the sound server)",
      "L R C Sub SL SR",
      "L R Sub C SL SR",
    ]);
    expect(card().textContent).toContain("Now routing: L R Sub C SL SR.");
    fireEvent.change(order, { target: { value: "standard" } });
    expect(sound().surround).toMatchObject({ order: "standard", presetId: "music" });
    expect(card().textContent).toContain("Now routing: L R C Sub SL SR.");
    fireEvent.keyDown(screen.getByRole("slider", { name: "Center (vocals)" }), { key: "ArrowRight" });
    expect(sound().surround).toMatchObject({ center: -2.5, presetId: null });
    expect(card().textContent).toContain("-2.5 dB");
    fireEvent.click(within(card()).getByRole("button", { name: "Movie" }));
    expect(sound().surround).toMatchObject({ presetId: "movie", center: 0, surround: -2, order: "standard" });
  });

  test("without a device map the automatic entry says standard", () => {
    useSoundStore.setState({ outputChannels: 6, activeOutput: "upmix", deviceMap: null });
    render(<SurroundPanel />);
    const order = within(card()).getByRole("combobox", { name: "Speaker order" }) as HTMLSelectElement;
    expect(order.options[0].textContent).toBe("Automatic: standard (from the sound server)");
  });

  describe("speaker test", () => {
    beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout"] }));
    afterEach(() => vi.useRealTimers());

    test("a full test names and highlights each speaker in test order", async () => {
      useSoundStore.setState({ outputChannels: 6, activeOutput: "upmix" });
      render(<SurroundPanel />);
      const seen: [string | null, string | null][] = [];
      const look = () => {
        const active = card().querySelector('[role=button][aria-pressed="true"]')?.getAttribute("aria-label") ?? null;
        const button = within(card()).getByRole("button", { name: /^(Playing|Test speakers)/ }).textContent;
        seen.push([button, active]);
      };
      await act(async () => {
        fireEvent.click(within(card()).getByRole("button", { name: "Test speakers" }));
        await Promise.resolve();
      });
      look();
      for (let i = 0; i < 6; i++) {
        await act(async () => {
          await vi.advanceTimersByTimeAsync(200);
        });
        look();
      }
      expect(seen).toEqual([
        ["Playing: Front Left", "Test Front Left"],
        ["Playing: Center", "Test Center"],
        ["Playing: Front Right", "Test Front Right"],
        ["Playing: Surround Right", "Test Surround Right"],
        ["Playing: Surround Left", "Test Surround Left"],
        ["Playing: Subwoofer", "Test Subwoofer"],
        ["Test speakers", null],
      ]);
      expect(graph.playSpeakerNoise.mock.calls.map((c) => c[0])).toEqual([0, 2, 1, 5, 4, 3]);
    });

    test("a speaker in the drawing tests just that one, by click or by key", async () => {
      useSoundStore.setState({ outputChannels: 6, activeOutput: "upmix" });
      render(<SurroundPanel />);
      graph.playSpeakerNoise.mockClear();
      await act(async () => {
        fireEvent.keyDown(within(card()).getByRole("button", { name: "Test Subwoofer" }), { key: "Enter" });
        await Promise.resolve();
      });
      expect(within(card()).getByRole("button", { name: /^Playing/ }).textContent).toBe("Playing: Subwoofer");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(200);
      });
      expect(sound().testing).toBeNull();
      expect(graph.playSpeakerNoise.mock.calls.map((c) => c[0])).toEqual([3]);
    });
  });
});
