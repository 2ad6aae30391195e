import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { HeldRequest } from "../test/heldRequests";
import { useUiStore } from "../stores/uiStore";
import { AlbumsView } from "../views/Albums";
import { askFirstView, forgetFirstView } from "./firstView";
import type { AlbumSummary } from "../types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const albums = (n: number, prefix = "Album"): AlbumSummary[] =>
  Array.from({ length: n }, (_, i) => ({
    id: i + 1, name: `${prefix} ${i + 1}`, artist: "Ada", artistId: null, year: null, artworkPath: null, songCount: 1, duration: 60,
  }));

afterEach(() => {
  forgetFirstView();
  localStorage.clear();
  vi.unstubAllGlobals();
  useUiStore.setState({ toasts: [] });
});

/** Answers `albums` with the lists in turn (the last one again once they run out). */
function answerAlbums(...lists: AlbumSummary[][]) {
  let n = 0;
  bridge.on("albums", () => lists[Math.min(n++, lists.length - 1)]);
}

async function showAlbums() {
  render(<AlbumsView />);
  await act(() => settle());
}

describe("the albums asked for at start", () => {
  it("are what the albums page first shows, in its stored order, without asking again", async () => {
    localStorage.setItem("zuna.albumSort", "artist");
    answerAlbums(albums(3));
    await askFirstView();
    await settle();
    await showAlbums();
    expect(screen.getByText("3 albums")).toBeTruthy();
    expect(bridge.callsOf("albums").map((c) => c.args)).toEqual([{ sort: "artist" }]);
  });

  const cases: { what: string; between: () => void }[] = [
    { what: "the library changed after the ask", between: () => bridge.send("library-changed") },
    { what: "the page's order changed", between: () => localStorage.setItem("zuna.albumSort", "year") },
  ];
  for (const { what, between } of cases)
    it(`are asked for again when ${what}`, async () => {
      answerAlbums(albums(3), albums(5));
      await askFirstView();
      await settle();
      between();
      await showAlbums();
      expect(screen.getByText("5 albums")).toBeTruthy();
      expect(bridge.callsOf("albums")).toHaveLength(2);
    });

  it("are asked for again after a failed ask", async () => {
    let n = 0;
    bridge.on("albums", () => {
      if (n++ === 0) throw "Database busy";
      return albums(4);
    });
    await askFirstView();
    await settle();
    await showAlbums();
    expect(screen.getByText("4 albums")).toBeTruthy();
  });
});

/** The albums answer comes head first (three albums), then runs of four read only when the test lets them. */
function inPieces() {
  HeldRequest.held = [];
  vi.stubGlobal("XMLHttpRequest", HeldRequest);
  bridge.parkFrom = 0;
  bridge.cutRule = { path: [], headRecords: 3, runRecords: 4 };
}

async function readTheRest() {
  await act(async () => {
    while (HeldRequest.held.length > 0) {
      HeldRequest.held[0].finish();
      await settle();
    }
  });
}

const tileIds = () => [...document.querySelectorAll("[data-album-id]")].map((t) => Number(t.getAttribute("data-album-id")));
const gridHeight = () => (document.querySelector("[data-grid-index]")?.parentElement as HTMLElement).style.height;

describe("a long albums answer", () => {
  it("at start draws the head's albums with the whole count, then the rest in order", async () => {
    inPieces();
    answerAlbums(albums(10));
    await askFirstView();
    await settle();
    render(<AlbumsView />);

    expect(tileIds()).toEqual([1, 2, 3]);
    expect(screen.getByText("10 albums")).toBeTruthy();
    const headTiles = [...document.querySelectorAll("[data-album-id]")];
    const heightAtHead = gridHeight();

    await readTheRest();
    expect(tileIds()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    // The head's tiles stay the same elements and the scroll length does not move.
    expect([...document.querySelectorAll("[data-album-id]")].slice(0, 3)).toEqual(headTiles);
    expect(gridHeight()).toBe(heightAtHead);
    expect(screen.getByText("10 albums")).toBeTruthy();
    expect(bridge.callsOf("albums")).toHaveLength(1);
  });

  it("in a new order draws that order's head first", async () => {
    inPieces();
    bridge.on("albums", ({ sort }) => (sort === "year" ? albums(9).reverse() : albums(9)));
    await showAlbums();
    await readTheRest();
    expect(tileIds()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);

    fireEvent.change(screen.getByRole("combobox", { name: "Sort albums" }), { target: { value: "year" } });
    await act(() => settle());
    expect(tileIds()).toEqual([9, 8, 7]);
    expect(screen.getByText("9 albums")).toBeTruthy();
    await readTheRest();
    expect(tileIds()).toEqual([9, 8, 7, 6, 5, 4, 3, 2, 1]);
  });

  const failures: { what: string; start: () => Promise<void> }[] = [
    {
      what: "asked for at start",
      start: async () => {
        await askFirstView();
        await settle();
        render(<AlbumsView />);
      },
    },
    { what: "asked for by the page", start: () => showAlbums() },
  ];
  for (const { what, start } of failures)
    it(`${what}, with a run that cannot be read, leaves no list cut short and shows the error`, async () => {
      // The reason goes to the log, and only there: the expected one is kept out of the output.
      const toConsole = console.error;
      const logged = vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
        if (args[0] !== "a large answer could not be read") toConsole(...args);
      });
      inPieces();
      answerAlbums(albums(10));
      await start();
      await act(() => settle());
      expect(tileIds()).toEqual([1, 2, 3]);

      await act(async () => {
        HeldRequest.held[1].fail();
        await settle();
      });
      expect(logged).toHaveBeenCalledWith("a large answer could not be read", expect.any(Error));
      expect(tileIds()).toEqual([]);
      expect(screen.queryByText("10 albums")).toBeNull();
      expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toEqual([["The answer from Zunavo could not be read", "error"]]);
    });
});
