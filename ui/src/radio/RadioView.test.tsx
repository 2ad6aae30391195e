import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { Station } from "../types";

const calls = vi.hoisted(() => ({
  search: vi.fn<(q: string) => Promise<Station[]>>(),
  stations: vi.fn<() => Promise<Station[]>>(),
  save: vi.fn<(s: Station) => Promise<Station>>(),
  remove: vi.fn<(id: number) => Promise<null>>(),
}));
const player = vi.hoisted(() => ({ radio: null as unknown, isPlaying: false, playRadio: vi.fn(), stopRadio: vi.fn(), toggle: vi.fn() }));

vi.mock("../api", () => ({
  api: { radioSearch: calls.search, radioStations: calls.stations, radioSave: calls.save, radioRemove: calls.remove },
}));
vi.mock("../player/playerStore", () => {
  const usePlayerStore = (pick: (s: typeof player) => unknown) => pick(player);
  usePlayerStore.getState = () => player;
  return { usePlayerStore };
});

import { RadioView } from "./RadioView";
import { useUiStore } from "../stores/uiStore";

const station = (name: string, more: Partial<Station> = {}): Station => ({
  id: 0, uuid: `u-${name}`, name, url: `http://s/${name}`, homepage: null,
  favicon: null, country: null, codec: "MP3", bitrate: null, tags: null, ...more,
});

beforeEach(() => {
  vi.clearAllMocks();
  window.localStorage.clear();
  useUiStore.setState({ toasts: [] });
  calls.stations.mockResolvedValue([]);
  player.radio = null;
});

describe("RadioView", () => {
  test("searches the stored query, then a typed one, and shows station text as text", async () => {
    calls.search.mockImplementation(async (q) =>
      q === "tamil" ? [station("<b>Bold</b>", { favicon: "http://insecure/icon.png", country: "India" })] : [],
    );
    render(<RadioView />);
    expect(await screen.findByText("<b>Bold</b>")).toBeTruthy();
    expect(screen.getByText("India · MP3")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();  // only https icons are loaded
    expect(calls.search).toHaveBeenCalledWith("tamil");

    fireEvent.change(screen.getByLabelText("Search stations"), { target: { value: "  jazz  " } });
    fireEvent.submit(screen.getByRole("search"));
    expect(await screen.findByText("No stations for “jazz”")).toBeTruthy();
    expect(window.localStorage.getItem("zuna.radioQuery")).toBe("jazz");

    // A blank search and the current query again ask nothing more.
    fireEvent.change(screen.getByLabelText("Search stations"), { target: { value: "   " } });
    fireEvent.submit(screen.getByRole("search"));
    fireEvent.click(screen.getByRole("button", { name: "Jazz" }));
    expect(calls.search).toHaveBeenCalledTimes(2);
  });

  test("a saved station's picture in a data: address is shown in its row", async () => {
    const picture = "data:image/png;base64,iVBORw0KGgo=";
    window.localStorage.setItem("zuna.radioTab", "mine");
    calls.stations.mockResolvedValue([station("Inline", { id: 4, favicon: picture })]);
    render(<RadioView />);
    const play = await screen.findByRole("button", { name: "Play Inline" });
    expect(play.querySelector("img")?.getAttribute("src")).toBe(picture);
  });

  test("a failed search shows its text; saving toasts and reloads My Stations", async () => {
    calls.search.mockRejectedValueOnce("Couldn't reach the station directory: http status: 503");
    render(<RadioView />);
    expect(await screen.findByText("Couldn't reach the station directory: http status: 503")).toBeTruthy();

    const found = station("Night");
    calls.search.mockResolvedValue([found]);
    fireEvent.click(screen.getByRole("button", { name: "Jazz" }));
    calls.save.mockResolvedValue({ ...found, id: 3 });
    calls.stations.mockResolvedValue([{ ...found, id: 3 }]);
    fireEvent.click(await screen.findByRole("button", { name: "Add to My Stations" }));
    await waitFor(() => expect(useUiStore.getState().toasts.map((t) => t.text)).toEqual(["Added Night to My Stations"]));
    expect(calls.save).toHaveBeenCalledWith(found);
    expect(await screen.findByRole("button", { name: "In My Stations" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "My Stations (1)" })).toBeTruthy();
  });

  test("adding by link saves, switches to My Stations and plays; a refusal keeps the dialog", async () => {
    calls.search.mockResolvedValue([]);
    render(<RadioView />);
    fireEvent.click(screen.getByRole("button", { name: /Add by Link/ }));
    const add = screen.getByRole("button", { name: "Add Station" }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);

    calls.save.mockRejectedValueOnce("Radio links start with http:// or https://");
    fireEvent.change(screen.getByPlaceholderText("https://…"), { target: { value: "ftp://x" } });
    await act(async () => fireEvent.click(add));
    expect(useUiStore.getState().toasts.map((t) => t.text)).toEqual(["Radio links start with http:// or https://"]);
    expect(screen.getByRole("dialog")).toBeTruthy();

    const saved = station("radio.example", { id: 7, uuid: null, url: "http://radio.example/live" });
    calls.save.mockResolvedValueOnce(saved);
    fireEvent.change(screen.getByPlaceholderText("https://…"), { target: { value: " http://radio.example/live " } });
    await act(async () => fireEvent.click(add));
    expect(calls.save).toHaveBeenLastCalledWith(expect.objectContaining({ id: 0, uuid: null, name: "radio.example", url: "http://radio.example/live" }));
    expect(player.playRadio).toHaveBeenCalledWith(saved);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("tab", { name: /My Stations/ }).getAttribute("aria-selected")).toBe("true");
  });
});
