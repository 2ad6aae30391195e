import { afterEach, describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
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
