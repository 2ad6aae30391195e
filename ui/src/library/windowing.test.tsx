import { afterEach, describe, expect, it } from "vitest";
import { useLayoutEffect, useRef, type ReactElement, type ReactNode } from "react";
import { act, cleanup, render, renderHook } from "@testing-library/react";
import { SidebarFolders } from "../shell/Sidebar";
import { WindowedGrid } from "../ui/WindowedGrid";
import { QueueView } from "../views/Songs";
import { usePlayerStore } from "../player/playerStore";
import { song } from "../songs/testSongs";
import type { FolderEntry } from "../types";
import { SongList } from "./SongList";
import { useRowSlots } from "./windowing";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

/** The slots given to each window of keys in turn, as the list scrolls or changes. */
function slotsThrough(windows: string[][]): Record<string, number>[] {
  const { result, rerender } = renderHook(({ keys }) => ({ keys, slotOf: useRowSlots(keys) }), {
    initialProps: { keys: windows[0] },
  });
  const out: Record<string, number>[] = [];
  for (const keys of windows) {
    rerender({ keys });
    out.push(Object.fromEntries(result.current.keys.map((k) => [k, result.current.slotOf(k)])));
  }
  return out;
}

describe("useRowSlots", () => {
  it.each([
    {
      name: "a row that scrolls in takes the slot of the one that left; the others keep theirs",
      windows: [["a", "b", "c"], ["b", "c", "d"], ["c", "d", "e"]],
      slots: [{ a: 0, b: 1, c: 2 }, { b: 1, c: 2, d: 0 }, { c: 2, d: 0, e: 1 }],
    },
    {
      name: "a window that jumps away reuses every slot",
      windows: [["a", "b"], ["x", "y"]],
      slots: [{ a: 0, b: 1 }, { x: 0, y: 1 }],
    },
    {
      name: "rows that stay keep their slots when the order changes around them",
      windows: [["a", "b", "c"], ["c", "new", "a"]],
      slots: [{ a: 0, b: 1, c: 2 }, { c: 2, new: 1, a: 0 }],
    },
    {
      name: "a longer window adds slots after the ones in use",
      windows: [["a", "b"], ["a", "b", "c", "d"], ["d"]],
      slots: [{ a: 0, b: 1 }, { a: 0, b: 1, c: 2, d: 3 }, { d: 3 }],
    },
  ])("$name", ({ windows, slots }) => {
    const got = slotsThrough(windows);
    expect(got).toEqual(slots);
    // Slots within one window are distinct: they are the rows' keys.
    for (const window of got) expect(new Set(Object.values(window)).size).toBe(Object.keys(window).length);
  });
});

/** Folders, songs or tiles named "item 0" … "item n-1". */
const names = (n: number) => Array.from({ length: n }, (_, i) => `item ${i}`);
const folderEntries = (n: number): FolderEntry[] =>
  names(n).map((name) => ({ name, path: `/music/${name}`, isLibraryFolder: false, songCount: 1, duration: 60, artworkPath: null }));
const songsNamed = (n: number) => names(n).map((title, i) => song(i + 1, { title }));

interface WindowedCase {
  name: string;
  /** The list showing `n` items. */
  draw: (n: number) => ReactElement;
  /** Sets the list's data in a store, in the same update as the new `draw(n)`. */
  show?: (n: number) => void;
  /** The number of items as a component above the list sees it, when a store holds them. */
  useShown?: (n: number) => number;
  /** The elements of the items it draws: rows, stand-ins and tiles alike. */
  drawn: string;
}

const initialPlayer = usePlayerStore.getState();
afterEach(() => {
  cleanup();
  usePlayerStore.setState(initialPlayer, true);
});

const windowedLists: WindowedCase[] = [
  {
    name: "sidebar folders",
    draw: (n) => <SidebarFolders folders={folderEntries(n)} scroller={document.body} />,
    drawn: "button",
  },
  {
    name: "song list",
    draw: (n) => {
      const songs = songsNamed(n);
      return <SongList count={n} getSong={(i) => songs[i]} onPlay={() => undefined} />;
    },
    drawn: "[role=row], [data-placeholder]",
  },
  {
    name: "grid",
    draw: (n) => (
      <WindowedGrid
        items={names(n)}
        minColumn={100}
        gapX={8}
        gapY={8}
        estimateHeight={() => 120}
        itemKey={(item) => item}
        renderItem={(item) => <span>{item}</span>}
      />
    ),
    drawn: "[data-grid-index]",
  },
  {
    name: "queue",
    show: (n) => {
      const songs = songsNamed(n);
      usePlayerStore.setState({ queue: songs.map((s) => s.id), index: 0, songs: new Map(songs.map((s) => [s.id, s])) });
    },
    // The store's change draws the queue before the new props reach the page above it.
    useShown: () => usePlayerStore((s) => s.queue.length),
    draw: () => <QueueView />,
    drawn: "[role=row], [data-placeholder]",
  },
];

describe("a windowed list that gets shorter", () => {
  it.each(windowedLists)("$name draws no item past its data in any commit", ({ draw, show, useShown = (n: number) => n, drawn }) => {
    // Checked as each commit is laid out, before the list's own measurement corrects it.
    const excess: number[] = [];
    function Watch({ n, children }: { n: number; children: ReactNode }) {
      const box = useRef<HTMLDivElement>(null);
      const shown = useShown(n);
      useLayoutEffect(() => {
        excess.push(box.current!.querySelectorAll(drawn).length - shown);
      });
      return <div ref={box}>{children}</div>;
    }
    const view = (n: number) => <Watch n={n}>{draw(n)}</Watch>;
    show?.(8);
    const { container, rerender } = render(view(8));
    for (const n of [3, 0, 5, 1]) {
      act(() => {
        show?.(n);
        rerender(view(n));
      });
      expect(container.querySelectorAll(drawn)).toHaveLength(n);
      for (const name of names(n)) expect(container.textContent).toContain(name);
    }
    expect(Math.max(...excess)).toBeLessThanOrEqual(0);
  });
});
