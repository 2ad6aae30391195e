import { beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";

// The curve is computed by Web Audio filters, which jsdom lacks: a stand-in answers with the
// 1 kHz band's gain at every frequency, so the drawing can be checked against the settings.
const graph = vi.hoisted(() => ({
  eqResponse: vi.fn((s: { enabled: boolean; bands: number[] }, freqs: readonly number[]) =>
    freqs.map(() => (s.enabled ? s.bands[5] : 0)),
  ),
}));
vi.mock("../graph", async (original) => ({ ...(await original<object>()), ...graph }));

import "../../shell/DialogHost"; // registers the dialog kinds the page can draw
import { useUiStore } from "../../stores/uiStore";
import { loadSoundSettings } from "../settings";
import { useSoundStore } from "../soundStore";
import { SoundView } from "./SoundView";

const initial = useSoundStore.getState();
const sound = () => useSoundStore.getState();

beforeEach(() => {
  useSoundStore.setState({ ...initial, ...loadSoundSettings(null) }, true);
  useUiStore.setState({ dialog: null });
});

const band = (name: string) => screen.getByRole("slider", { name });
const meta = () => screen.getByRole("heading", { level: 1 }).nextElementSibling?.textContent;
const presetsCard = () => screen.getByRole("region", { name: "Presets" });
const curve = () => screen.getByRole("img", { name: "Equalizer frequency response" });

/** Gives a band slider a box 160 px high starting at y = 100. */
function boxOf(el: HTMLElement) {
  el.getBoundingClientRect = () => ({ top: 100, height: 160, left: 0, width: 32, bottom: 260, right: 32, x: 0, y: 100, toJSON() {} });
  return el;
}

describe("equaliser", () => {
  test("off: header, no active preset, a dim unfilled curve; dragging a band switches it on as Custom", () => {
    render(<SoundView />);
    expect(meta()).toBe("Equalizer off");
    expect(within(presetsCard()).queryAllByRole("button", { pressed: true })).toEqual([]);
    expect(curve().querySelector("[data-part=fill]")?.getAttribute("fill")).toBe("none");
    expect(curve().querySelector("[data-part=curve]")?.getAttribute("stroke")).toBe("var(--color-dim)");

    const k1 = boxOf(band("1kHz"));
    fireEvent.pointerDown(k1, { clientY: 140, pointerId: 1 });
    expect(sound().bands[5]).toBe(6);
    fireEvent.pointerMove(k1, { clientY: 20, pointerId: 1 });
    expect(sound().bands[5]).toBe(12);
    fireEvent.pointerUp(k1, { clientY: 20, pointerId: 1 });
    fireEvent.pointerMove(k1, { clientY: 260, pointerId: 1 });
    expect(sound().bands[5]).toBe(12);

    expect(sound().enabled).toBe(true);
    expect(meta()).toBe("Equalizer on · Custom");
    expect(k1.getAttribute("aria-valuenow")).toBe("12");
    expect(k1.getAttribute("aria-valuetext")).toBe("+12 dB");
    // The curve follows: +12 dB is drawn at y = 70 - 12/18 * 64.
    expect(curve().querySelector("[data-part=curve]")?.getAttribute("d")).toMatch(/^M0\.0 27\.3 L/);
    expect(curve().querySelector("[data-part=fill]")?.getAttribute("fill")).toBe("url(#eq-fill)");
  });

  test("keys move the focused band and stop there; other keys travel on", () => {
    const seen: string[] = [];
    const onWindow = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", onWindow);
    try {
      render(<SoundView />);
      const b = band("250Hz");
      act(() => sound().setBand(3, 10));
      fireEvent.keyDown(b, { key: "ArrowUp", shiftKey: true });
      expect(sound().bands[3]).toBe(12);
      fireEvent.keyDown(b, { key: "ArrowUp" });
      expect(sound().bands[3]).toBe(12);
      fireEvent.keyDown(b, { key: "ArrowDown" });
      expect(sound().bands[3]).toBe(11.5);
      act(() => sound().setBand(3, -10));
      fireEvent.keyDown(b, { key: "ArrowDown", shiftKey: true });
      expect(sound().bands[3]).toBe(-12);
      fireEvent.keyDown(b, { key: "e" });
      expect(seen).toEqual(["e"]);
      fireEvent.doubleClick(b);
      expect(sound().bands[3]).toBe(0);
    } finally {
      window.removeEventListener("keydown", onWindow);
    }
  });

  test("the preamp slider sets the preamp and keeps the preset highlighted", () => {
    render(<SoundView />);
    fireEvent.click(within(presetsCard()).getByRole("button", { name: "Rock" }));
    fireEvent.keyDown(band("Preamp"), { key: "ArrowDown", shiftKey: true });
    expect(sound()).toMatchObject({ preamp: -3, presetId: "rock", enabled: true });
    expect(meta()).toBe("Equalizer on · Rock");
    expect(within(presetsCard()).getByRole("button", { name: "Rock" }).getAttribute("aria-pressed")).toBe("true");
  });

  test("Reset while off switches on with flat bands and bass, the preamp where it was", () => {
    useSoundStore.setState({ enabled: false, bands: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], bass: 40, preamp: -4, presetId: null });
    render(<SoundView />);
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    expect(sound()).toMatchObject({ enabled: true, bands: Array(10).fill(0), bass: 0, preamp: -4, presetId: "flat" });
    expect(meta()).toBe("Equalizer on · Flat");
  });

  test("the header switch turns the equaliser on and off", () => {
    render(<SoundView />);
    const sw = screen.getByRole("switch", { name: "Equalizer on/off" });
    fireEvent.click(sw);
    expect(sound().enabled).toBe(true);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(meta()).toBe("Equalizer on · Flat");
  });
});

describe("bass booster", () => {
  test.each([
    [37.6, "38%", null],
    [24.6, "25%", "25%"],
    [0, "0%", "Off"],
    [100, "100%", "100%"],
  ])("bass %d shows %s and highlights %s", (bass, shown, pressed) => {
    useSoundStore.setState({ bass });
    render(<SoundView />);
    const card = screen.getByRole("region", { name: "Bass Booster" });
    expect(card.textContent).toContain(shown);
    const on = within(card).queryAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect(on).toEqual(pressed ? [pressed] : []);
  });

  test("a quick button and the slider's keys set the bass and switch the equaliser on", () => {
    render(<SoundView />);
    const card = screen.getByRole("region", { name: "Bass Booster" });
    fireEvent.click(within(card).getByRole("button", { name: "75%" }));
    expect(sound()).toMatchObject({ bass: 75, enabled: true, presetId: null });
    expect(card.textContent).toContain("75% · +9.0 dB below 80 Hz");
    fireEvent.keyDown(within(card).getByRole("slider", { name: "Bass boost" }), { key: "ArrowRight" });
    expect(sound().bass).toBe(76);
  });
});

describe("presets", () => {
  const saveAs = (name: string) => {
    const dialog = useUiStore.getState().dialog as { kind: string; title: string; initial: string; confirm: string; onSubmit: (v: string) => void };
    expect(dialog).toMatchObject({ kind: "prompt", title: "Save Equalizer Preset", initial: "My Sound", confirm: "Save" });
    act(() => dialog.onSubmit(name));
  };

  test("saving My Sound twice gives two chips with different ids; deleting one leaves the other", () => {
    let now = 1_700_000_000_000;
    vi.spyOn(Date, "now").mockImplementation(() => now++);
    render(<SoundView />);
    act(() => sound().setBand(0, 4));
    fireEvent.click(screen.getByRole("button", { name: "Save as Preset…" }));
    saveAs("My Sound");
    fireEvent.click(within(presetsCard()).getByRole("button", { name: "Save current" }));
    saveAs("My Sound");

    const ids = sound().customPresets.map((p) => p.id);
    expect(ids).toHaveLength(2);
    expect(new Set(ids).size).toBe(2);
    expect(within(presetsCard()).getAllByRole("button", { name: "My Sound" })).toHaveLength(2);
    // The second one is in use; deleting it clears the preset but leaves the bands.
    expect(meta()).toBe("Equalizer on · My Sound");
    fireEvent.click(within(presetsCard()).getAllByRole("button", { name: "Delete preset My Sound" })[1]);
    expect(sound().customPresets.map((p) => p.id)).toEqual([ids[0]]);
    expect(sound().presetId).toBeNull();
    expect(sound().bands[0]).toBe(4);
    expect(within(presetsCard()).getAllByRole("button", { name: "My Sound" })).toHaveLength(1);
  });

  test("built-in presets have no delete button; the chip in use is the only active one", () => {
    render(<SoundView />);
    expect(within(presetsCard()).queryAllByRole("button", { name: /^Delete preset/ })).toEqual([]);
    fireEvent.click(within(presetsCard()).getByRole("button", { name: "Bass Boosted" }));
    expect(sound()).toMatchObject({ bass: 40, bands: [7, 6, 5, 3, 1, 0, 0, 0, 0, 0], enabled: true });
    const active = within(presetsCard()).queryAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect(active).toEqual(["Bass Boosted"]);
  });
});
