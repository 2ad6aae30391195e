// A row the user chose stays chosen, and its menu acts on its song or entry, while the rows
// before it come and go underneath.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { song } from "../songs/testSongs";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore, type MenuItem } from "../stores/uiStore";
import { SongArrayList } from "../library/SongList";
import type { PlaylistPage, Song } from "../types";
import { PlaylistView } from "./Playlist";
import { QueueView } from "./Songs";
import { QueuePanel } from "./NowPlaying";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom has no layout: the element under the pointer is the one a test names.
let under: Element | null = null;
document.elementFromPoint = () => under;

const initialPlayer = usePlayerStore.getState();
afterEach(() => {
  cleanup();
  usePlayerStore.setState(initialPlayer, true);
  useUiStore.setState({ menu: null, toasts: [], playlists: [] });
  under = null;
});

const songs = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, k) => song(from + k));
const fifty = songs(1, 50);
/** Songs 1 to 30 and then song 5 again: the last row is the second entry of song 5. */
const withRepeat = [...songs(1, 30), song(5)];

const rowAt = (index: number) => document.querySelector(`[role="row"][data-row-index="${index}"]`) as HTMLElement;
/** The selected rows, as [row index, the title its play button names]. */
const selectedRows = () =>
  [...document.querySelectorAll('[role="row"][aria-selected="true"]')].map((r) => [
    Number(r.getAttribute("data-row-index")),
    r.querySelector("button[aria-label^='Play ']")?.getAttribute("aria-label"),
  ]);

function menuOf(row: HTMLElement): MenuItem[] {
  fireEvent.contextMenu(row, { clientX: 10, clientY: 10 });
  return useUiStore.getState().menu?.items ?? [];
}

async function choose(items: MenuItem[], label: string) {
  const item = items.find((i) => i.label === label);
  expect(item, label).toBeDefined();
  await act(async () => {
    item?.onSelect?.();
    await settle();
  });
}

/** The player with `list` queued and its first entry current, nothing sounding. */
function queueOf(list: Song[]) {
  usePlayerStore.setState({
    queue: list.map((s) => s.id),
    original: null,
    index: 0,
    current: list[0],
    songs: new Map(list.map((s) => [s.id, s])),
  });
}

/** Removes `n` queue entries right after the current one. */
const dropAfterCurrent = (n: number) =>
  act(() => {
    for (let k = 0; k < n; k++) usePlayerStore.getState().removeAt(1);
  });

function playlistPage(list: Song[], entryIds: number[]): PlaylistPage {
  return {
    playlist: { id: 5, name: "Gym", kind: "normal", rules: null, meta: null, songCount: list.length },
    songs: list,
    entryIds,
    sides: entryIds.map(() => "A"),
  };
}
const entriesOf = (list: Song[], first: number) => list.map((_, k) => first + k);

/** The playlist page over `withRepeat` (entries 101 to 131), and a way to answer it without its first 20 entries. */
async function openPlaylist() {
  let page = playlistPage(withRepeat, entriesOf(withRepeat, 101));
  bridge.on("playlist", () => page);
  bridge.on("playlists", () => []);
  render(<PlaylistView route={{ name: "playlist", id: 5 }} />);
  await act(() => settle());
  return async () => {
    page = playlistPage(withRepeat.slice(20), entriesOf(withRepeat, 101).slice(20));
    act(() => useUiStore.getState().bumpLibrary());
    await act(() => settle());
  };
}

describe("the selection follows the chosen row", () => {
  it.each<[string, () => Promise<() => Promise<void>>, [number, string]]>([
    [
      "a song list",
      async () => {
        const { rerender } = render(<SongArrayList songs={fifty} />);
        fireEvent.click(rowAt(29));
        return async () => rerender(<SongArrayList songs={fifty.slice(20)} />);
      },
      [9, "Play Song 30"],
    ],
    [
      "a playlist holding a song twice",
      async () => {
        const dropFirst = await openPlaylist();
        fireEvent.click(rowAt(30));
        return dropFirst;
      },
      [10, "Play Song 5"],
    ],
    [
      "the queue holding a song twice",
      async () => {
        queueOf(withRepeat);
        render(<QueueView />);
        fireEvent.click(rowAt(30));
        return async () => dropAfterCurrent(20);
      },
      [10, "Play Song 5"],
    ],
  ])("in %s, after 20 rows before it are gone", async (_what, open, stays) => {
    const change = await open();
    expect(selectedRows()).toHaveLength(1);
    await change();
    expect(selectedRows()).toEqual([stays]);
  });
});

describe("a row's menu acts on the chosen song or entry after the list changed", () => {
  it("Remove from Queue on the queue page", async () => {
    queueOf(withRepeat);
    render(<QueueView />);
    const items = menuOf(rowAt(30));
    await dropAfterCurrent(20);
    await choose(items, "Remove from Queue");
    // The second song 5 went; the first (played before the change) and every other entry stay.
    expect(usePlayerStore.getState().queue).toEqual([1, 22, 23, 24, 25, 26, 27, 28, 29, 30]);
  });

  it("Remove from Queue in the now playing queue panel", async () => {
    const short = [song(1), song(2), song(5), song(3), song(5)];
    queueOf(short);
    render(<QueuePanel onHide={() => undefined} />);
    const rows = screen.getAllByRole("button", { name: "Play Song 5" });
    expect(rows).toHaveLength(2);
    fireEvent.contextMenu(rows[1], { clientX: 10, clientY: 10 });
    const items = useUiStore.getState().menu?.items ?? [];
    act(() => usePlayerStore.getState().playNext([song(40), song(41)]));
    await choose(items, "Remove from Queue");
    expect(usePlayerStore.getState().queue).toEqual([1, 40, 41, 2, 5, 3]);
  });

  it("Remove from Playlist", async () => {
    bridge.on("playlist_remove", () => null);
    const dropFirst = await openPlaylist();
    const items = menuOf(rowAt(30));
    await dropFirst();
    await choose(items, "Remove from Playlist");
    expect(bridge.callsOf("playlist_remove").map((c) => c.args)).toEqual([{ playlistId: 5, entryIds: [131] }]);
  });

  it("a playlist row dragged while the rows before it went moves that entry", async () => {
    bridge.on("playlist_move", () => null);
    const dropFirst = await openPlaylist();
    fireEvent.pointerDown(rowAt(30), { button: 0, clientX: 10, clientY: 10 });
    await dropFirst();
    under = rowAt(2);
    const pointer = (type: string) => window.dispatchEvent(new PointerEvent(type, { clientX: 10, clientY: 120 }));
    act(() => pointer("pointermove"));
    await act(async () => {
      pointer("pointerup");
      await settle();
    });
    // The dragged entry stands at row 10 now.
    expect(bridge.callsOf("playlist_move").map((c) => c.args)).toEqual([{ playlistId: 5, from: 10, to: 2 }]);
  });

  it("Add to Queue on a song list", async () => {
    const enqueue = vi.fn();
    usePlayerStore.setState({ enqueue });
    const { rerender } = render(<SongArrayList songs={fifty} />);
    const items = menuOf(rowAt(29));
    rerender(<SongArrayList songs={fifty.slice(20)} />);
    await choose(items, "Add to Queue");
    expect(enqueue).toHaveBeenCalledWith([fifty[29]]);
  });
});
