// The sound settings start from the copy saved last, of local storage and the desktop program's
// kept copy, and every change of them goes to both.
import { describe, expect, test, vi } from "vitest";

vi.hoisted(() => {
  // A crash: local storage on the disk is behind what the program kept.
  localStorage.setItem("zunavo.eq", JSON.stringify({ enabled: false, bass: 10, saveNo: 100 }));
  (window as { __zunavoKept?: Record<string, string> }).__zunavoKept = {
    "zunavo.eq": JSON.stringify({ enabled: true, bass: 40, preamp: -3, saveNo: 200 }),
  };
});
vi.mock("./graph", async () => (await import("../test/soundFakes")).fakeGraph());
vi.mock("../player/playerStore", async () =>
  (await import("../test/soundFakes")).fakePlayerStore({ crossfade: 0, levelling: "off", isPlaying: false }),
);
vi.mock("../api", () => ({ api: { outputChannelLabels: () => Promise.resolve([]) } }));

import { applySoundSettings, useSoundStore } from "./soundStore";
import { settle } from "../test/fakeBridge";

describe("the sound settings' two copies", () => {
  test("start from the kept copy saved later, and a change goes to both with the same text", async () => {
    expect(useSoundStore.getState()).toMatchObject({ enabled: true, bass: 40, preamp: -3 });
    applySoundSettings(useSoundStore.getState());
    useSoundStore.getState().setBass(55);
    applySoundSettings(useSoundStore.getState());
    await settle();
    const last = bridge.kept[bridge.kept.length - 1];
    expect(last.name).toBe("zunavo.eq");
    expect(last.text).toBe(localStorage.getItem("zunavo.eq"));
    expect(JSON.parse(last.text)).toMatchObject({ enabled: true, bass: 55, preamp: -3 });
    expect(JSON.parse(last.text).saveNo).toBeGreaterThan(200);
    // A live value that is not saved writes neither copy again.
    const sent = bridge.kept.length;
    useSoundStore.setState({ outputChannels: 6 });
    applySoundSettings(useSoundStore.getState());
    await settle();
    expect(bridge.kept.length).toBe(sent);
  });
});
