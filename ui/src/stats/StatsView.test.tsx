import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import type { ListeningStats } from "../types";
import { HeatMap } from "./HeatMap";
import { PERIOD_KEY, StatsView } from "./StatsView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
beforeEach(() => window.localStorage.clear());
afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ toasts: [], route: { name: "stats" }, history: [] });
});

const grid = (cells: [number, number, number][] = []) => {
  const g = Array.from({ length: 7 }, () => Array.from({ length: 24 }, () => 0));
  for (const [day, hour, n] of cells) g[day][hour] = n;
  return g;
};

function stats(patch: Partial<ListeningStats> = {}): ListeningStats {
  return {
    period: "month", plays: 0, seconds: 0, songs: 0, activeDays: 0, bucket: "day", timeline: [], topSongs: [],
    topArtists: [], topComposers: [], topAlbums: [], heatmap: grid(), forgotten: [], ...patch,
  };
}

const played = (period = "month") =>
  stats({
    period, plays: 1234, seconds: 7260, songs: 3, activeDays: 2,
    timeline: [{ label: "2025-03-03", plays: 1, seconds: 0 }, { label: "2025-03-04", plays: 2, seconds: 200 }],
    topSongs: [{ song: song(1, { title: "Roja" }), plays: 4 }, { song: song(2, { title: "Kadhal" }), plays: 2 }],
    topArtists: [{ id: 9, name: "A. R. Rahman", plays: 6, artworkPath: null }],
    heatmap: grid([[1, 0, 6]]),
  });

async function open() {
  const playSongs = vi.fn(async () => undefined);
  usePlayerStore.setState({ playSongs });
  render(<StatsView />);
  await act(() => settle());
  return playSongs;
}

describe("listening stats page", () => {
  it("a period with no plays shows only the empty state and the forgotten favourites", async () => {
    const forgotten = [song(5, { title: "Old Gold" }), song(6), song(7)];
    bridge.on("listening_stats", ({ period }) => stats({ period: period as string, forgotten }));
    window.localStorage.setItem(PERIOD_KEY, "year");
    const playSongs = await open();
    expect(bridge.callsOf("listening_stats").map((c) => c.args)).toEqual([{ period: "year" }]);
    expect(screen.getByText("Nothing played in the last 12 months")).toBeTruthy();
    expect(screen.getByText("Your stats fill in as you listen.")).toBeTruthy();
    expect(screen.queryByText("Plays per day")).toBeNull();
    const card = screen.getByRole("region", { name: "Forgotten favourites" });
    fireEvent.click(within(card).getByRole("button", { name: /Play them all/ }));
    expect(playSongs).toHaveBeenCalledWith(forgotten, 0, { shuffle: true });
  });

  it("shows the totals, the lists and the table; songs play from the clicked one, lists open their page", async () => {
    bridge.on("listening_stats", () => played());
    const playSongs = await open();
    expect(screen.getByRole("radio", { name: "Last 30 days" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("2 hr 1 min")).toBeTruthy();
    expect(screen.getByText("1,234")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Plays per day" })).toBeTruthy();
    const table = screen.getByRole("region", { name: "Plays per day" }).querySelector("tbody") as HTMLElement;
    expect(Array.from(table.querySelectorAll("tr")).map((r) => Array.from(r.children).map((c) => c.textContent))).toEqual([
      ["Mon, Mar 3", "1", "–"],
      ["Tue, Mar 4", "2", "3 min"],
    ]);
    const top = screen.getByRole("region", { name: "Top songs" });
    expect(within(top).getByText("4 plays")).toBeTruthy();
    fireEvent.click(within(top).getByRole("button", { name: /Kadhal/ }));
    expect(playSongs).toHaveBeenCalledWith([expect.objectContaining({ id: 1 }), expect.objectContaining({ id: 2 })], 1, { shuffle: false });
    expect(within(screen.getByRole("region", { name: "Top music directors" })).getByText("No music directors tagged yet.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("region", { name: "Top artists" })).getByRole("button", { name: /Rahman/ }));
    expect(useUiStore.getState().route).toEqual({ name: "artist", id: 9 });
  });

  it("a new period is stored and asked for; an older answer arriving late is dropped", async () => {
    let answerMonth: (v: unknown) => void = () => undefined;
    bridge.on("listening_stats", ({ period }) =>
      period === "month" ? new Promise((r) => (answerMonth = r)) : played("all"),
    );
    await open();
    fireEvent.click(screen.getByRole("radio", { name: "All time" }));
    await act(() => settle());
    expect(window.localStorage.getItem(PERIOD_KEY)).toBe("all");
    expect(screen.getByText("1,234")).toBeTruthy();
    answerMonth(stats({ plays: 0 }));
    await act(() => settle());
    expect(screen.getByText("1,234")).toBeTruthy();
    expect(screen.queryByText(/Nothing played/)).toBeNull();
  });

  it("a failure keeps the numbers shown and reports the core's text; a library change asks again", async () => {
    bridge.on("listening_stats", () => played());
    await open();
    bridge.on("listening_stats", () => {
      throw "database is locked";
    });
    await act(async () => {
      useUiStore.getState().bumpLibrary();
      await settle();
    });
    expect(bridge.callsOf("listening_stats")).toHaveLength(2);
    expect(screen.getByText("1,234")).toBeTruthy();
    expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toContainEqual(["database is locked", "error"]);
  });
});

describe("heat map", () => {
  it("colours cells by fifths of the largest count, Monday first, with labelled cells and a table", () => {
    render(<HeatMap grid={grid([[1, 0, 10], [0, 23, 2], [3, 12, 1]])} />);
    const cell = (name: string) => screen.getByRole("img", { name });
    expect(cell("Mon 12am: 10 plays").dataset.level).toBe("4");
    expect(cell("Mon 12am: 10 plays").style.background).toBe("rgb(234, 165, 60)");
    expect(cell("Sun 11pm: 2 plays").dataset.level).toBe("0");
    expect(cell("Wed 12pm: 1 play").dataset.level).toBe("0");
    expect(cell("Tue 3am: 0 plays").dataset.level).toBe("-1");
    expect(cell("Tue 3am: 0 plays").style.background).toBe("var(--color-raised)");
    const days = Array.from(document.querySelectorAll("tbody th")).map((th) => th.textContent);
    expect(days).toEqual(["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"]);
    fireEvent.mouseEnter(cell("Sun 11pm: 2 plays"));
    expect(screen.getByRole("tooltip").textContent).toBe("2 playsSun · 11pm–12am");
  });
});
