import { afterEach, describe, expect, test, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { act } from "react";
import { settle } from "./test/fakeBridge";
import { MiniPlayer } from "./MiniPlayer";
import type { PlayerState } from "./player/sync";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const playing: PlayerState = {
  songId: 4, title: "Kanmani", artist: "Ilai", album: "Guna", albumId: 2, artworkPath: null,
  isPlaying: true, position: 65, duration: 245, hasQueue: true, radio: false,
};

async function mount() {
  render(<MiniPlayer />);
  await act(() => settle());
}

async function show(state: PlayerState) {
  await act(async () => {
    bridge.send("player-state", state);
    await settle();
  });
}

const commands = () => bridge.emitted.filter((e) => e.name === "player-command").map((e) => e.payload);

describe("mini player", () => {
  test("asks for the state on mount and shows the empty look until one arrives", async () => {
    await mount();
    expect(bridge.emitted.map((e) => e.name)).toContain("player-state-request");
    expect(document.body.classList.contains("mini")).toBe(true);
    expect(screen.getByText("Nothing playing")).toBeTruthy();
    expect(screen.getByText("Zunavo")).toBeTruthy();
    for (const name of ["Previous", "Play", "Next"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });

  test("mirrors a song and sends transport commands", async () => {
    await mount();
    await show(playing);
    expect(screen.getByText("Kanmani")).toBeTruthy();
    expect(screen.getByText("1:05")).toBeTruthy();
    expect(screen.getByText("4:05")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Pause" }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "Previous" }));
    await act(() => settle());
    expect(commands()).toEqual([{ action: "toggle" }, { action: "next" }, { action: "prev" }]);
  });

  test("radio: live line instead of the slider, previous and next disabled", async () => {
    await mount();
    await show({ ...playing, songId: null, albumId: null, title: "Night FM", radio: true, duration: 0, position: 3725 });
    expect(screen.queryByRole("slider", { name: "Seek" })).toBeNull();
    expect(screen.getByText(/LIVE · 1:02:05/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Previous" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Pause" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("show and close call the core", async () => {
    bridge.on("show_main_window", () => null).on("toggle_mini_player", () => null);
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Show Zunavo" }));
    fireEvent.click(screen.getByRole("button", { name: "Close mini player" }));
    await act(() => settle());
    expect(bridge.calls.map((c) => c.command)).toEqual(["show_main_window", "toggle_mini_player"]);
  });

  describe("snapshots while the reels turn", () => {
    /**
     * Records the changes to the window's drawing other than the reels' poses, and counts the
     * poses: a held snapshot is drawn on the reels' next tick, so two poses after it was sent
     * it has been drawn if it ever will be.
     */
    function watchDrawing() {
      const seen = { poses: 0, other: [] as string[] };
      const observer = new MutationObserver((list) => {
        for (const m of list) {
          const el = m.target instanceof Element ? m.target : m.target.parentElement;
          if (el?.closest("[data-reel]")) seen.poses++;
          else seen.other.push(m.type === "attributes" ? `${el?.tagName}.${m.attributeName}` : `${m.type} in ${el?.tagName}`);
        }
      });
      observer.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
      return { seen, stop: () => observer.disconnect() };
    }

    async function afterTwoPoses(seen: { poses: number }) {
      const from = seen.poses;
      // Both reels take a pose on each tick.
      await waitFor(() => expect(seen.poses).toBeGreaterThanOrEqual(from + 4));
    }

    // [what the snapshot changes, the snapshot after one at 65.2 s, whether the window draws anew]
    const cases: [string, Partial<PlayerState>, boolean][] = [
      ["the position within the same second", { position: 65.7 }, false],
      ["the position back within the same second (a seek)", { position: 65.01 }, false],
      ["the position into the next second", { position: 66.1 }, true],
      ["the title, within the same second", { position: 65.5, title: "Thendral" }, true],
    ];

    test.each(cases)("%s", async (_what, change, draws) => {
      await mount();
      await show({ ...playing, position: 65.2 });
      const { seen, stop } = watchDrawing();
      try {
        await afterTwoPoses(seen);
        expect(seen.other).toEqual([]);
        await act(async () => {
          bridge.send("player-state", { ...playing, ...change });
          await settle();
        });
        await afterTwoPoses(seen);
        if (draws) expect(seen.other).not.toEqual([]);
        else expect(seen.other).toEqual([]);
      } finally {
        stop();
      }
    });

    test("what is drawn follows the whole seconds the clock shows", async () => {
      await mount();
      await show({ ...playing, position: 65.9 });
      await waitFor(() => expect(screen.getByText("1:05")).toBeTruthy());
      expect(screen.getByRole("slider", { name: "Seek" }).getAttribute("aria-valuenow")).toBe("65");
      await show({ ...playing, position: 66.05 });
      await waitFor(() => expect(screen.getByText("1:06")).toBeTruthy());
      expect(screen.getByRole("slider", { name: "Seek" }).getAttribute("aria-valuenow")).toBe("66");
    });
  });

  // [the snapshot's position after one at 60 s of 245, whether the tape packs move]
  const packs: [number, boolean][] = [
    // Under a quarter pixel at the small cassette's size: its picture is not redrawn for it.
    [61, false],
    [70, true],
    [0, true],
  ];
  test.each(packs)("tape packs after a snapshot at %s s", async (position, moved) => {
    await mount();
    await show({ ...playing, position: 60, isPlaying: false });
    const radii = () => [...document.querySelectorAll("[data-pack]")].map((c) => c.getAttribute("r"));
    const before = radii();
    expect(before).toHaveLength(2);
    await show({ ...playing, position, isPlaying: false });
    expect(screen.getByRole("slider", { name: "Seek" }).getAttribute("aria-valuenow")).toBe(String(position));
    if (moved) await waitFor(() => expect(radii()).not.toEqual(before));
    else expect(radii()).toEqual(before);
  });

  test("its reels turn forwards, under 30° a pose, at most four poses a second", async () => {
    await mount();
    await show(playing);
    const reels = [...document.querySelectorAll<SVGElement>("[data-reel]")];
    expect(reels).toHaveLength(2);
    // Each reel's angles, and when each pose was taken.
    const poses: { at: number; angles: number[] }[] = [];
    const angle = (reel: SVGElement) => Number(/rotate\(([-\d.e]+)deg\)/.exec(reel.style.transform)?.[1]);
    const observer = new MutationObserver(() => poses.push({ at: performance.now(), angles: reels.map(angle) }));
    for (const reel of reels) observer.observe(reel, { attributes: true, attributeFilter: ["style"] });
    try {
      await waitFor(() => expect(poses.length).toBeGreaterThanOrEqual(6), { timeout: 5000 });
    } finally {
      observer.disconnect();
    }
    for (let i = 1; i < poses.length; i++) {
      const [a, b] = [poses[i - 1], poses[i]];
      expect(b.angles[0]).toBe(b.angles[1]);
      // A six-toothed reel looks the same every 60°: a step past 30° is seen going backwards.
      const step = (b.angles[0] - a.angles[0] + 360) % 360;
      expect(step).toBeGreaterThan(0);
      expect(step).toBeLessThan(30);
      // A timer never runs early; a busy machine only spaces the poses further apart.
      expect(b.at - a.at).toBeGreaterThanOrEqual(240);
    }
  });

  describe("a snapshot that cannot be drawn", () => {
    afterEach(() => vi.restoreAllMocks());

    // Each breaks a different part of the drawing; none may leave the window blank.
    const bad: [string, unknown][] = [
      ["a title that is not text", { ...playing, title: { text: "Kanmani" } }],
      ["an artist that is a list of records", { ...playing, artist: [{ name: "Ilai" }] }],
      ["an album that is a record", { ...playing, album: { name: "Guna" } }],
    ];

    test.each(bad)("%s: a notice that can close the window, gone with the next good snapshot", async (_what, state) => {
      const logged = vi.spyOn(console, "error").mockImplementation(() => {});
      bridge.on("toggle_mini_player", () => null);
      await mount();
      await show(playing);
      await show(state as PlayerState);
      expect(screen.getByRole("alert").textContent).toContain("The player couldn't be shown.");
      expect(logged.mock.calls.some((c) => String(c[0]).startsWith("The mini player failed to draw"))).toBe(true);
      fireEvent.click(screen.getByRole("button", { name: "Close mini player" }));
      await act(() => settle());
      expect(bridge.callsOf("toggle_mini_player")).toHaveLength(1);

      await show({ ...playing, title: "Thendral" });
      expect(screen.queryByRole("alert")).toBeNull();
      expect(screen.getByText("Thendral")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Pause" }));
      await act(() => settle());
      expect(commands()).toEqual([{ action: "toggle" }]);
    });
  });
});
