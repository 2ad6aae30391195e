import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../../test/fakeBridge";
import { useUiStore } from "../../stores/uiStore";
import type { ReceiverStatus, SoundFields } from "../../types";
import { loadSoundSettings } from "../settings";
import { useSoundStore } from "../soundStore";
import { ReceiverPanel } from "./ReceiverPanel";

const initialSound = useSoundStore.getState();
const receiver = { name: "Den", model: "STR-DN1080", baseUrl: "http://192.168.1.20:10000/sony" };
const opt = (value: string, title = value, available = true) => ({ value, title, available });
const allFields: SoundFields = {
  current: "dolbySurround",
  options: [opt("dolbySurround", "Dolby Surround"), opt("neuralX", "Neural:X"), opt("direct", "Direct"), opt("hall", "Hall", false)],
};
const status = (patch: Partial<ReceiverStatus> = {}): ReceiverStatus => ({
  receiver,
  power: "active",
  soundFields: allFields,
  error: null,
  ...patch,
});
const nothingSaved: ReceiverStatus = { receiver: null, power: null, soundFields: null, error: null };

const errors = () => useUiStore.getState().toasts.filter((t) => t.kind === "error").map((t) => t.text);
const card = () => screen.getByRole("region", { name: "Receiver" });
const choice = (name: RegExp) => within(card()).getByRole("button", { name });

async function show(answer: ReceiverStatus) {
  bridge.on("receiver_status", () => answer);
  render(<ReceiverPanel />);
  await act(() => settle());
}

beforeEach(() => {
  useSoundStore.setState({ ...initialSound, ...loadSoundSettings(null) }, true);
  useUiStore.setState({ toasts: [] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("finder", () => {
  test("nothing is drawn before the first answer", async () => {
    bridge.on("receiver_status", () => new Promise(() => {}));
    const { container } = render(<ReceiverPanel />);
    await act(() => settle());
    expect(container.textContent).toBe("");
  });

  test("a search lists receivers and connects the chosen one with its three fields", async () => {
    await show(nothingSaved);
    const found = [receiver, { name: "Kitchen", model: "", baseUrl: "http://10.0.0.5:8080/x" }];
    bridge.on("receiver_discover", () => found);
    bridge.on("receiver_connect", (a) => ({ name: a.name, model: a.model, baseUrl: a.baseUrl }));
    fireEvent.click(within(card()).getByRole("button", { name: /Find Receiver/ }));
    await act(() => settle());
    const rows = within(card()).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "DenSTR-DN1080 · 192.168.1.20 Connect",
      "Kitchen10.0.0.5:8080/x Connect",
    ]);
    bridge.on("receiver_status", () => status());
    fireEvent.click(within(rows[1]).getByRole("button", { name: /Connect/ }));
    await act(() => settle());
    expect(bridge.callsOf("receiver_connect")[0].args).toEqual({
      baseUrl: "http://10.0.0.5:8080/x",
      name: "Kitchen",
      model: "",
    });
    // The reading after connecting switches to the receiver card.
    expect(card().textContent).toContain("Sound mode:");
  });

  test("a failed search shows its error and the help box", async () => {
    await show(nothingSaved);
    bridge.on("receiver_discover", () => {
      throw "Address family not supported (os error 97)";
    });
    expect(card().textContent).not.toContain("No Sony receiver found.");
    fireEvent.click(within(card()).getByRole("button", { name: /Find Receiver/ }));
    await act(() => settle());
    expect(errors()).toEqual(["Address family not supported (os error 97)"]);
    expect(card().textContent).toContain("No Sony receiver found.");
  });

  test("a typed address is sent trimmed with no name or model; blanks cannot be sent", async () => {
    await show(nothingSaved);
    bridge.on("receiver_connect", () => {
      throw "That isn't a valid receiver address";
    });
    fireEvent.click(within(card()).getByRole("button", { name: "Enter Address…" }));
    const field = within(card()).getByRole("textbox", { name: "Receiver address" });
    const connect = within(card()).getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(connect.disabled).toBe(true);
    fireEvent.submit(field);
    expect(bridge.callsOf("receiver_connect")).toEqual([]);
    fireEvent.change(field, { target: { value: "  192.168.1.20 " } });
    fireEvent.submit(field);
    await act(() => settle());
    expect(bridge.callsOf("receiver_connect").map((c) => c.argsJson)).toEqual([
      '{"baseUrl":"192.168.1.20","name":null,"model":null}',
    ]);
    expect(errors()).toEqual(["That isn't a valid receiver address"]);
    expect(within(card()).queryByRole("textbox")).not.toBeNull();
  });
});

describe("receiver card", () => {
  test("shows name, address, power and the mode line; the status error is shown", async () => {
    await show(status({ error: "The receiver can't do that right now (is it switched on?)" }));
    expect(card().textContent).toContain("STR-DN1080 · 192.168.1.20 · On");
    expect(within(card()).getByRole("alert").textContent).toBe(
      "The receiver can't do that right now (is it switched on?)",
    );
    expect(card().textContent).toContain(
      "Sound mode: Dolby Surround · Your receiver is doing the surround (Dolby Surround); Zunavo sends it stereo.",
    );
    expect(within(card()).getByRole("group", { name: "Dolby & DTS" }).textContent).toBe("Dolby & DTSDolby SurroundNeural:X");
    expect(choice(/^Receiver Dolby Surround/).getAttribute("aria-pressed")).toBe("true");
    expect((within(card()).getByRole("button", { name: "Hall" }) as HTMLButtonElement).disabled).toBe(true);
  });

  test("a receiver without the upmixers offers only Zunavo 5.1, disabled on two channels", async () => {
    await show(status({ soundFields: { current: null, options: [opt("direct")] } }));
    expect(within(card()).queryByRole("button", { name: /^Receiver / })).toBeNull();
    const own = choice(/^Zunavo 5\.1/) as HTMLButtonElement;
    expect(own.disabled).toBe(true);
    expect(own.textContent).toContain("Needs a 6-channel output");
    expect(card().textContent).toContain("Sound mode: — · Zunavo sends stereo");
  });

  test("choosing a receiver mode stops the page's upmix and sets the field", async () => {
    useSoundStore.setState({ outputChannels: 6 });
    await show(status({ soundFields: { ...allFields, current: "direct" } }));
    bridge.on("receiver_set_sound_field", (a) => ({ ...allFields, current: a.value }));
    fireEvent.click(choice(/^Receiver DTS Neural:X/));
    await act(() => settle());
    expect(useSoundStore.getState().surround.off).toBe(true);
    expect(bridge.callsOf("receiver_set_sound_field").map((c) => c.args.value)).toEqual(["neuralX"]);
    expect(choice(/^Receiver DTS Neural:X/).getAttribute("aria-pressed")).toBe("true");
  });

  test("Zunavo 5.1 switches the upmix on and picks the first available pass-through mode, or none", async () => {
    useSoundStore.setState({ outputChannels: 6, surround: { ...initialSound.surround, off: true } });
    await show(status({ soundFields: { current: "hall", options: [opt("afd", "A.F.D.", false), opt("multiChStereo"), opt("hall")] } }));
    bridge.on("receiver_set_sound_field", (a) => ({ current: a.value, options: [] }));
    fireEvent.click(choice(/^Zunavo 5\.1/));
    await act(() => settle());
    expect(useSoundStore.getState().surround.off).toBe(false);
    expect(bridge.callsOf("receiver_set_sound_field").map((c) => c.args.value)).toEqual(["multiChStereo"]);
  });

  test("Zunavo 5.1 without a pass-through mode only switches the upmix on", async () => {
    useSoundStore.setState({ outputChannels: 6, surround: { ...initialSound.surround, off: true } });
    await show(status({ soundFields: { current: "hall", options: [opt("afd", "afd", false), opt("hall")] } }));
    fireEvent.click(choice(/^Zunavo 5\.1/));
    await act(() => settle());
    expect(useSoundStore.getState().surround.off).toBe(false);
    expect(bridge.callsOf("receiver_set_sound_field")).toEqual([]);
  });

  test("a refused mode shows the error and keeps the old fields", async () => {
    await show(status());
    bridge.on("receiver_set_sound_field", () => {
      throw "The receiver didn't accept that setting";
    });
    fireEvent.click(within(card()).getByRole("button", { name: "Direct" }));
    await act(() => settle());
    expect(errors()).toEqual(["The receiver didn't accept that setting"]);
    expect(within(card()).getByRole("button", { name: "Dolby Surround" }).getAttribute("aria-pressed")).toBe("true");
  });

  test("in standby the modes are disabled; Turn On switches it on and reads again 2.5 s later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval"] });
    bridge.on("receiver_status", () => status({ power: "standby" }));
    render(<ReceiverPanel />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(card().textContent).toContain("· Standby");
    expect((within(card()).getByRole("button", { name: "Direct" }) as HTMLButtonElement).disabled).toBe(true);
    bridge.on("receiver_power", () => null);
    fireEvent.click(within(card()).getByRole("button", { name: /Turn On/ }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("receiver_power").map((c) => c.args)).toEqual([{ on: true }]);
    const readings = bridge.callsOf("receiver_status").length;
    bridge.on("receiver_status", () => status());
    await act(() => vi.advanceTimersByTimeAsync(2499));
    expect(bridge.callsOf("receiver_status").length).toBe(readings);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(bridge.callsOf("receiver_status").length).toBe(readings + 1);
    expect(card().textContent).toContain("· On");
  });

  test("reads every 10 s and on focus while mounted, and stops when unmounted", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "clearTimeout", "clearInterval"] });
    bridge.on("receiver_status", () => status());
    const { unmount } = render(<ReceiverPanel />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("receiver_status").length).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(bridge.callsOf("receiver_status").length).toBe(2);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(bridge.callsOf("receiver_status").length).toBe(3);
    unmount();
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.callsOf("receiver_status").length).toBe(3);
  });

  test("Forget deletes the receiver and reads again, back to the finder", async () => {
    await show(status());
    bridge.on("receiver_forget", () => null);
    bridge.on("receiver_status", () => nothingSaved);
    fireEvent.click(within(card()).getByRole("button", { name: /Forget/ }));
    await act(() => settle());
    expect(bridge.callsOf("receiver_forget").length).toBe(1);
    expect(within(card()).getByRole("button", { name: /Find Receiver/ })).toBeTruthy();
  });
});
