import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import type { PlaylistPage, Song } from "../types";
import { PlaylistView } from "../views/Playlist";
import { MixtapeCover } from "./MixtapeCover";
import { coverFileName, inlineFonts } from "./cover";
import { savesSettled } from "./saves";
import { sideLengthText } from "./MixtapeSide";
import "../shell/DialogHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
afterEach(() => {
  vi.useRealTimers();
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ dialog: null, menu: null, toasts: [], playlists: [], route: { name: "albums" }, history: [] });
});

const ID = 7;
const META = '{"tape":60,"label":"Road","color":"#4fa3a5","note":""}';

function mixtape(a: Song[], b: Song[], meta: string | null = META, name = "Road"): PlaylistPage {
  const songs = [...a, ...b];
  return {
    playlist: { id: ID, name, kind: "mixtape", rules: null, meta, songCount: songs.length },
    songs,
    entryIds: songs.map((s) => 100 + s.id),
    sides: songs.map((_, i) => (i < a.length ? "A" : "B")),
  };
}

async function open(page: PlaylistPage) {
  const playSongs = vi.fn(async () => undefined);
  usePlayerStore.setState({ playSongs });
  bridge.on("playlist", () => page);
  bridge.on("playlists", () => []);
  bridge.on("mixtape_arrange", () => null);
  bridge.on("playlist_meta", () => null);
  const { unmount } = render(<PlaylistView route={{ name: "playlist", id: ID }} />);
  await act(() => settle());
  return { playSongs, unmount };
}

const button = (name: string | RegExp, scope: HTMLElement = document.body) =>
  within(scope).getByRole("button", { name }) as HTMLButtonElement;
const side = (s: "A" | "B") => screen.getByRole("region", { name: `Side ${s}` });
/** The row of a song on the page's sides (the hidden cover lists the titles too). */
const rowOf = (title: string) =>
  Array.from(document.querySelectorAll<HTMLElement>("li[data-entry]")).find((li) => within(li).queryByText(title)) as HTMLElement;
const titles = (s: "A" | "B") => Array.from(side(s).querySelectorAll("li .truncate.text-sm")).map((e) => e.textContent);
const arranged = async () => {
  await act(() => savesSettled(ID));
  return bridge.callsOf("mixtape_arrange").map((c) => c.args);
};

describe("mixtape page", () => {
  it("a C-60 side of 31 minutes is too long, and the header says the tape doesn't fit", async () => {
    await open(mixtape([song(1, { duration: 1000 }), song(2, { duration: 860 })], [song(3, { duration: 60 })]));
    expect(screen.getByText("Mixtape · C-60")).toBeTruthy();
    expect(screen.getByText("3 songs · 32 min of 60 min · doesn't fit")).toBeTruthy();
    expect(within(side("A")).getByText("31:00 of 30:00 · 1:00 too long").className).toContain("text-tape");
    const meter = within(side("A")).getByRole("meter", { name: "Side A length" });
    expect([meter.getAttribute("aria-valuenow"), meter.getAttribute("aria-valuemax")]).toEqual(["1860", "1800"]);
    expect(within(side("B")).getByText("1:00 of 30:00")).toBeTruthy();
    expect(within(side("B")).getByText("3")).toBeTruthy(); // numbered after side A
  });

  it("a blank tape says how it fills and offers only what works without songs", async () => {
    await open(mixtape([], [], '{"tape":90}'));
    expect(screen.getByText("Blank tape")).toBeTruthy();
    expect(screen.getByText("A blank tape")).toBeTruthy();
    expect(screen.getByText(/Add to Playlist → Road\. Side A fills up first \(45 minutes\), then Side B\./)).toBeTruthy();
    for (const name of [/^Play$/, /Balance Sides/, /Save Cover/]) expect(button(name).disabled).toBe(true);
    expect(button(/Rename/).disabled).toBe(false);
  });

  it.each([
    [1860, 1800, "31:00 of 30:00 · 1:00 too long"],
    [1800, 1800, "30:00 of 30:00"],
    [3725, 3600, "1:02:05 of 1:00:00 · 2:05 too long"],
  ])("a side of %i s on a side of %i s reads %j", (length, limit, text) => {
    expect(sideLengthText(length, limit)).toBe(text);
  });

  it("moving the only song of side A to side B sends the whole arrangement and shows A blank", async () => {
    await open(mixtape([song(1)], [song(2)]));
    fireEvent.click(button("Move to Side B", side("A")));
    expect(screen.getByText("Side A is blank.")).toBeTruthy();
    expect(titles("B")).toEqual(["Song 1", "Song 2"]);
    expect(await arranged()).toEqual([{ playlistId: ID, sideA: [], sideB: [101, 102] }]);
  });

  it("moves within a side, balances, and the latest arrangement is the one sent last", async () => {
    await open(mixtape([song(1, { duration: 600 }), song(2, { duration: 600 }), song(3, { duration: 1200 })], []));
    fireEvent.click(button("Move down", rowOf("Song 1")));
    expect(titles("A")).toEqual(["Song 2", "Song 1", "Song 3"]);
    expect(button("Move up", rowOf("Song 2")).disabled).toBe(true);
    expect(button("Move down", rowOf("Song 3")).disabled).toBe(true);
    fireEvent.click(button(/Balance Sides/));
    expect([titles("A"), titles("B")]).toEqual([["Song 2", "Song 1"], ["Song 3"]]);
    const sent = await arranged();
    expect(sent[sent.length - 1]).toEqual({ playlistId: ID, sideA: [102, 101], sideB: [103] });
    expect(sent[0]).toEqual({ playlistId: ID, sideA: [102, 101, 103], sideB: [] });
  });

  it("a refused arrangement is reported and the core's arrangement read again", async () => {
    await open(mixtape([song(1), song(2)], []));
    bridge.on("mixtape_arrange", () => {
      throw "database is locked";
    });
    const version = useUiStore.getState().libraryVersion;
    fireEvent.click(button("Move to Side B", rowOf("Song 2")));
    await arranged();
    await act(() => settle());
    expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toEqual([["database is locked", "error"]]);
    expect(useUiStore.getState().libraryVersion).toBeGreaterThan(version);
    expect([titles("A"), titles("B")]).toEqual([["Song 1", "Song 2"], []]);
  });

  it("plays side A then side B with the tape's details", async () => {
    const a = [song(1, { duration: 100 })];
    const b = [song(2, { duration: 200 }), song(3, { duration: 300 })];
    const { playSongs } = await open(mixtape(a, b));
    fireEvent.doubleClick(rowOf("Song 3"));
    expect(playSongs).toHaveBeenCalledWith([...a, ...b], 2, {
      shuffle: false,
      tape: { playlistId: ID, label: "Road", color: "#4fa3a5", tape: "C-60", ids: [1, 2, 3], sides: ["A", "B", "B"], durations: [100, 200, 300] },
    });
  });
});

describe("label editor and meta saves", () => {
  it("saves the meta once, 400 ms after the last change, keys in order", async () => {
    await open(mixtape([song(1)], []));
    fireEvent.click(button("Label"));
    const editor = screen.getByRole("region", { name: "Label editor" });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.change(within(editor).getByLabelText("Label"), { target: { value: "Ooty" } });
    await vi.advanceTimersByTimeAsync(300);
    fireEvent.click(button("C-120", editor));
    fireEvent.click(button("Label colour #c06c84", editor));
    await vi.advanceTimersByTimeAsync(399);
    expect(bridge.callsOf("playlist_meta")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await act(() => savesSettled(ID));
    expect(bridge.callsOf("playlist_meta").map((c) => c.argsJson)).toEqual([
      JSON.stringify({ playlistId: ID, meta: '{"tape":120,"label":"Ooty","color":"#c06c84","note":""}' }),
    ]);
    expect(screen.getByText("Mixtape · C-120")).toBeTruthy();
    expect(button("C-120", editor).title).toBe("60 minutes per side");
  });

  it("leaving the page sends a save still waiting at once, with the last text typed", async () => {
    const { unmount } = await open(mixtape([song(1)], []));
    fireEvent.click(button("Label"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const note = screen.getByPlaceholderText("For the drive to Ooty…");
    fireEvent.change(note, { target: { value: "h" } });
    fireEvent.change(note, { target: { value: "hi" } });
    unmount();
    vi.useRealTimers();
    await act(() => savesSettled(ID));
    expect(bridge.callsOf("playlist_meta").map((c) => c.args.meta)).toEqual([
      '{"tape":60,"label":"Road","color":"#4fa3a5","note":"hi"}',
    ]);
  });

  it("the program's exit sends a save still waiting, and says it is done once the save is made", async () => {
    await open(mixtape([song(1)], []));
    let answer: () => void = () => {};
    bridge.on("playlist_meta", () => new Promise<null>((r) => (answer = () => r(null))));
    fireEvent.click(button("Label"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.change(screen.getByLabelText("Label"), { target: { value: "Night Drive" } });
    try {
      // A quit well inside the save's wait; the page stays.
      window.dispatchEvent(new Event("zunavo:leaving"));
      vi.useRealTimers();
      await act(() => settle());
      expect(bridge.callsOf("playlist_meta").map((c) => c.args.meta)).toEqual([
        '{"tape":60,"label":"Night Drive","color":"#4fa3a5","note":""}',
      ]);
      expect(bridge.lefts).toBe(0);
    } finally {
      answer();
    }
    await act(() => settle());
    expect(bridge.lefts).toBe(1);
  });

  it("leaving after the save went sends nothing more", async () => {
    const { unmount } = await open(mixtape([song(1)], []));
    fireEvent.click(button("Label"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.change(screen.getByPlaceholderText("For the drive to Ooty…"), { target: { value: "hi" } });
    await vi.advanceTimersByTimeAsync(400);
    unmount();
    vi.useRealTimers();
    await act(() => savesSettled(ID));
    expect(bridge.callsOf("playlist_meta")).toHaveLength(1);
  });

  it.each([
    ["a label equal to the name follows the rename", null, "Hills", '{"tape":60,"label":"Hills","color":"#d9534f","note":""}'],
    ["a label the user changed stays", '{"tape":60,"label":"Mine","color":"#d9534f","note":""}', "Mine", null],
  ])("%s", async (_what, meta, label, saved) => {
    await open(mixtape([song(1)], [], meta));
    bridge.on("edit_playlist", (a) => ({ id: ID, name: a.name, kind: "mixtape", rules: null, meta, songCount: 1 }));
    fireEvent.click(button(/Rename/));
    const dialog = useUiStore.getState().dialog as { title: string; initial: string; onSubmit: (v: string) => Promise<void> };
    expect([dialog.title, dialog.initial]).toEqual(["Rename Mixtape", "Road"]);
    await act(() => dialog.onSubmit("Hills"));
    expect(bridge.callsOf("edit_playlist")[0].args).toEqual({ id: ID, name: "Hills", rules: null });
    expect(screen.getAllByRole("img", { name: `Cassette: ${label}, side A` }).length).toBeGreaterThan(0);
    await act(() => new Promise((r) => setTimeout(r, 450)));
    await act(() => savesSettled(ID));
    expect(bridge.callsOf("playlist_meta").map((c) => c.args.meta)).toEqual(saved === null ? [] : [saved]);
  });
});

describe("cover", () => {
  const cover = (a: number, b: number, note: string) => {
    let id = 0;
    const entries = (n: number) => Array.from({ length: n }, () => ({ song: song(++id, { duration: 125 }), entryId: id }));
    const { container } = render(
      <MixtapeCover meta={{ tape: 90, label: "", color: "#4fa3a5", note }} sides={{ a: entries(a), b: entries(b) }} seed={3} />,
    );
    return container.querySelector("svg") as SVGSVGElement;
  };

  it("3 songs on A and 5 on B without a note: 870 units high, B numbered 04 to 08", () => {
    const svg = cover(3, 5, "");
    expect([svg.getAttribute("width"), svg.getAttribute("height"), svg.getAttribute("viewBox")]).toEqual(["1000", "870", "0 0 1000 870"]);
    const numbers = (s: string) => Array.from(svg.querySelectorAll(`[data-side="${s}"] [data-row] text:first-child`)).map((t) => t.textContent);
    expect(numbers("A")).toEqual(["01", "02", "03"]);
    expect(numbers("B")).toEqual(["04", "05", "06", "07", "08"]);
    expect(svg.textContent).toContain("C-90 · 17 min · made with Zunavo");
    expect(screen.getByRole("img", { name: "Cassette: Mixtape, side A" })).toBeTruthy();
    expect(svg.textContent).toContain("C-90 · 8 songs");
  });

  it("a note moves the lists down and replaces the cassette's subtitle", () => {
    const svg = cover(0, 0, "For the drive");
    expect(svg.getAttribute("height")).toBe(String(640 + 34 + 110));
    expect(svg.textContent).toContain("For the drive");
    expect(svg.textContent).not.toContain("0 songs");
  });

  it.each([
    ["AC/DC Hits", "AC_DC Hits cover.png"],
    ['  a\\b:c*d?e"f<g>h|i ', "a_b_c_d_e_f_g_h_i cover.png"],
    ["   ", "Mixtape cover.png"],
    ["///", "___ cover.png"],
  ])("the file name offered for %j is %j", (name, file) => {
    expect(coverFileName(name)).toBe(file);
  });

  it("writes the theme's font families into the drawing's text", () => {
    const text = '<text font-family="var(--font-hand)">a</text><text font-family="var(--font-sans)"/><text font-family="var(--font-mono)"/>';
    const values: Record<string, string> = { "--font-hand": ' "Ink Free", cursive ', "--font-sans": "Noto Sans", "--font-display": "X" };
    expect(inlineFonts(text, (name) => values[name])).toBe(
      "<text font-family=\"'Ink Free', cursive\">a</text><text font-family=\"Noto Sans\"/><text font-family=\"var(--font-mono)\"/>",
    );
  });
});
