import { afterEach, describe, expect, it, vi } from "vitest";
import { useUiStore } from "../stores/uiStore";
import { song } from "../songs/testSongs";
import { dropTargetAt, startSongDrag, useDragStore } from "./dragStore";

// jsdom has no layout: the element "under" a point is whatever the test puts there.
let under: Element | null = null;
document.elementFromPoint = () => under;

function rows(list: string, n: number): HTMLElement[] {
  return Array.from({ length: n }, (_, i) => {
    const row = document.createElement("div");
    row.setAttribute("data-row-index", String(i));
    row.setAttribute("data-list", list);
    const cell = document.createElement("span");
    row.appendChild(cell);
    document.body.appendChild(row);
    return cell;
  });
}

const pointer = (type: string, x: number, y: number) =>
  window.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true }));

afterEach(() => {
  document.body.innerHTML = "";
  document.body.className = "";
  under = null;
  useDragStore.setState({ active: null, target: null });
  useUiStore.setState({ playlists: [] });
});

describe("dropTargetAt", () => {
  it("finds a playlist link, a row of the given list only, or nothing", () => {
    const link = document.createElement("button");
    link.setAttribute("data-drop-playlist", "7");
    link.appendChild(document.createElement("svg"));
    document.body.appendChild(link);
    const [cell] = rows("L1", 1);
    under = link.firstChild as Element;
    expect(dropTargetAt(0, 0, "L1")).toEqual({ kind: "playlist", id: 7 });
    under = cell;
    expect(dropTargetAt(0, 0, "L1")).toEqual({ kind: "row", list: "L1", index: 0 });
    expect(dropTargetAt(0, 0, "L2")).toBeNull();
    expect(dropTargetAt(0, 0, null)).toBeNull();
  });
});

describe("startSongDrag", () => {
  it("moves a row once to the row it is released on, and swallows the click that follows", async () => {
    const cells = rows("L", 5);
    const onReorder = vi.fn();
    startSongDrag({ button: 0, clientX: 10, clientY: 10 }, [song(1)], { list: "L", from: 1, onReorder });
    under = cells[1];
    pointer("pointermove", 12, 13); // 3.6 px: still a click
    expect(useDragStore.getState().active).toBeNull();
    pointer("pointermove", 10, 40);
    expect(document.body.classList.contains("dragging")).toBe(true);
    under = cells[3];
    pointer("pointermove", 10, 100);
    expect(useDragStore.getState()).toMatchObject({ active: { label: "Song 1" }, target: { kind: "row", index: 3 } });
    pointer("pointerup", 10, 100);
    expect(onReorder).toHaveBeenCalledTimes(1);
    expect(onReorder).toHaveBeenCalledWith(1, 3);
    expect(useDragStore.getState()).toEqual({ active: null, target: null });
    const click = vi.fn();
    cells[3].addEventListener("click", click);
    cells[3].dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(click).not.toHaveBeenCalled();
    await new Promise((r) => setTimeout(r, 0));
    cells[3].dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(click).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a drop on the starting row", 1, "pointerup"],
    ["a cancelled drag", 3, "pointercancel"],
  ])("%s moves nothing", (_name, target, end) => {
    const cells = rows("L", 5);
    const onReorder = vi.fn();
    startSongDrag({ button: 0, clientX: 0, clientY: 0 }, [song(1), song(2)], { list: "L", from: 1, onReorder });
    under = cells[target];
    pointer("pointermove", 0, 50);
    expect(useDragStore.getState().active?.label).toBe("2 songs");
    pointer(end, 0, 50);
    expect(onReorder).not.toHaveBeenCalled();
    expect(document.body.classList.contains("dragging")).toBe(false);
  });

  it("ignores other buttons, and a drop on a smart playlist adds nothing", async () => {
    startSongDrag({ button: 2, clientX: 0, clientY: 0 }, [song(1)]);
    pointer("pointermove", 0, 50);
    expect(useDragStore.getState().active).toBeNull();

    useUiStore.setState({ playlists: [{ id: 7, name: "Top", kind: "smart", rules: null, meta: null, songCount: 0 }] });
    const link = document.createElement("button");
    link.setAttribute("data-drop-playlist", "7");
    document.body.appendChild(link);
    startSongDrag({ button: 0, clientX: 0, clientY: 0 }, [song(1)]);
    under = link;
    pointer("pointermove", 0, 50);
    pointer("pointerup", 0, 50);
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.callsOf("playlist_add")).toEqual([]);
  });
});
