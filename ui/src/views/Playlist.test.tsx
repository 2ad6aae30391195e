import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { HeldRequest } from "../test/heldRequests";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import type { PlaylistPage, PlaylistSummary, Song } from "../types";
import { PlaylistView, playlistMeta } from "./Playlist";
// The dialog host's table decides which kinds open.
import "../shell/DialogHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initialPlayer = usePlayerStore.getState();
afterEach(() => {
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ dialog: null, menu: null, toasts: [], playlists: [], route: { name: "albums" }, history: [] });
});

const summary = (kind: PlaylistSummary["kind"], patch: Partial<PlaylistSummary> = {}): PlaylistSummary => ({
  id: 5, name: "Gym", kind, rules: kind === "smart" ? '{"match":"all","rules":[]}' : null, meta: null, songCount: 0, ...patch,
});

function pageOf(kind: PlaylistSummary["kind"], songs: Song[], entryIds: number[] = []): PlaylistPage {
  return { playlist: summary(kind, { songCount: songs.length }), songs, entryIds, sides: entryIds.map(() => "A") };
}

async function open(page: PlaylistPage | (() => never)) {
  const playSongs = vi.fn(async () => undefined);
  usePlayerStore.setState({ playSongs });
  bridge.on("playlist", typeof page === "function" ? page : () => page);
  bridge.on("playlists", () => []);
  render(<PlaylistView route={{ name: "playlist", id: 5 }} />);
  await act(() => settle());
  return playSongs;
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("playlist header", () => {
  it.each([
    [[], "Empty"],
    [[song(1, { duration: 100 })], "1 song · 2 min"],
    [[song(1, { duration: 1800 }), song(2, { duration: 1830 }), song(3, { duration: null as unknown as number })], "3 songs · 1 hr 1 min"],
  ])("meta of %j songs", (songs, text) => {
    expect(playlistMeta(songs)).toBe(text);
  });

  it.each([
    ["normal", "Playlist", "This playlist is empty", false],
    ["smart", "Smart Playlist", "No songs match yet", true],
  ] as const)("an empty %s playlist", async (kind, eyebrow, emptyTitle, editRules) => {
    await open(pageOf(kind, []));
    expect(screen.getByText(eyebrow)).toBeTruthy();
    expect(screen.getByText(emptyTitle)).toBeTruthy();
    for (const name of [/Play/, /Shuffle/, /Copy Files/, /Export to Folder/]) expect(button(name).disabled).toBe(true);
    for (const name of [/Rename/, /Delete/]) expect(button(name).disabled).toBe(false);
    expect(screen.queryByRole("button", { name: /Edit Rules/ }) !== null).toBe(editRules);
  });
});

describe("playlist actions", () => {
  it("plays from the first song and opens the smart dialog with this playlist", async () => {
    const songs = [song(1), song(2)];
    const playSongs = await open(pageOf("smart", songs));
    fireEvent.click(button(/^Play$/));
    expect(playSongs).toHaveBeenCalledWith(songs, 0);
    fireEvent.click(button(/Edit Rules/));
    const dialog = useUiStore.getState().dialog as { kind: string; playlist: { id: number } };
    expect([dialog.kind, dialog.playlist.id]).toEqual(["smart", 5]);
  });

  it("renames without rules and refreshes the library", async () => {
    bridge.on("edit_playlist", (a) => ({ ...summary("smart"), name: a.name }));
    await open(pageOf("smart", []));
    fireEvent.click(button(/Rename/));
    const dialog = useUiStore.getState().dialog as { kind: string; title: string; initial: string; confirm: string; onSubmit: (v: string) => Promise<void> };
    expect([dialog.kind, dialog.title, dialog.initial, dialog.confirm]).toEqual(["prompt", "Rename Playlist", "Gym", "Rename"]);
    const version = useUiStore.getState().libraryVersion;
    await act(() => dialog.onSubmit("Workout"));
    expect(bridge.callsOf("edit_playlist")[0].args).toEqual({ id: 5, name: "Workout", rules: null });
    expect(useUiStore.getState().libraryVersion).toBe(version + 1);
  });

  it.each([
    ["succeeds", () => null, { name: "albums" }, 1],
    ["fails", () => { throw "Query returned no rows"; }, { name: "playlist", id: 5 }, 0],
  ])("delete that %s", async (_what, answer, routeAfter, bumps) => {
    bridge.on("remove_playlist", answer);
    useUiStore.setState({ route: { name: "playlist", id: 5 }, history: [{ name: "albums" }] });
    await open(pageOf("normal", []));
    fireEvent.click(button(/Delete/));
    const dialog = useUiStore.getState().dialog as { title: string; message: string; confirm: string; onConfirm: () => Promise<void> };
    expect([dialog.title, dialog.message, dialog.confirm]).toEqual([
      "Delete Playlist", 'Delete "Gym"? Your music files are not affected.', "Delete",
    ]);
    const version = useUiStore.getState().libraryVersion;
    await act(() => dialog.onConfirm());
    expect(useUiStore.getState().route).toEqual(routeAfter);
    expect(useUiStore.getState().libraryVersion).toBe(version + bumps);
    expect(useUiStore.getState().toasts).toEqual([]);
  });

  it("shows the core's text over an empty page when the playlist is gone", async () => {
    await open(() => {
      throw "Query returned no rows";
    });
    expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toEqual([["Query returned no rows", "error"]]);
    expect(screen.queryByRole("heading")).toBeNull();
  });
});

describe("playlist rows", () => {
  const menuOfRow = (index: number): MenuItem[] => {
    const row = document.querySelector(`[data-row-index="${index}"]`) as HTMLElement;
    fireEvent.contextMenu(row, { clientX: 10, clientY: 10 });
    return useUiStore.getState().menu?.items ?? [];
  };

  it("removes only the entry of the chosen row when a song stands twice", async () => {
    bridge.on("playlist_remove", () => null);
    const twice = [song(1), song(2), song(1)];
    await open(pageOf("normal", twice, [31, 32, 33]));
    expect(document.querySelectorAll('[role="row"]')).toHaveLength(3);
    const item = menuOfRow(2).find((i) => i.label === "Remove from Playlist") as MenuItem;
    expect(item.danger).toBe(true);
    const version = useUiStore.getState().libraryVersion;
    await act(async () => {
      item.onSelect?.();
      await settle();
    });
    expect(bridge.callsOf("playlist_remove")[0].args).toEqual({ playlistId: 5, entryIds: [33] });
    expect(useUiStore.getState().libraryVersion).toBe(version + 1);
  });

  it("offers no removal on a smart playlist's rows", async () => {
    await open(pageOf("smart", [song(1), song(2)]));
    expect(menuOfRow(0).map((i) => i.label)).not.toContain("Remove from Playlist");
  });

  it("plays the whole list from a double-clicked row", async () => {
    const songs = [song(1), song(2), song(3)];
    const playSongs = await open(pageOf("normal", songs, [1, 2, 3]));
    fireEvent.doubleClick(document.querySelector('[data-row-index="1"]') as HTMLElement);
    expect(playSongs).toHaveBeenCalledWith(songs, 1);
  });
});

describe("a big playlist", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("draws its first songs at once and plays the whole list once it is read", async () => {
    HeldRequest.held = [];
    vi.stubGlobal("XMLHttpRequest", HeldRequest);
    bridge.parkFrom = 0;
    bridge.cutRule = { path: ["songs"], headRecords: 2, runRecords: 2 };
    const songs = [1, 2, 3, 4, 5].map((id) => song(id, { duration: 600 }));
    const playSongs = await open(pageOf("normal", songs, [11, 12, 13, 14, 15]));

    // The head: two rows, three stand-ins, the count without the length; nothing to play,
    // move or remove yet.
    expect(document.querySelectorAll('[role="row"]')).toHaveLength(2);
    expect(document.querySelectorAll("[data-placeholder]")).toHaveLength(3);
    expect(screen.getByText("5 songs")).toBeTruthy();
    expect(button(/^Play$/).disabled).toBe(true);
    fireEvent.contextMenu(document.querySelector('[data-row-index="0"]') as HTMLElement, { clientX: 1, clientY: 1 });
    expect((useUiStore.getState().menu?.items ?? []).map((i) => i.label)).not.toContain("Remove from Playlist");
    fireEvent.doubleClick(document.querySelector('[data-row-index="1"]') as HTMLElement);
    expect(playSongs).not.toHaveBeenCalled();

    await act(async () => {
      while (HeldRequest.held.length > 0) {
        HeldRequest.held[0].finish();
        await settle();
      }
    });
    // The row played before the rest was read plays in the whole list.
    expect(playSongs).toHaveBeenCalledWith(songs, 1);
    expect(document.querySelectorAll('[role="row"]')).toHaveLength(5);
    expect(screen.getByText("5 songs · 50 min")).toBeTruthy();
    expect(button(/^Play$/).disabled).toBe(false);
  });
});
