import { beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { render } from "@testing-library/react";
import { useUiStore } from "../stores/uiStore";
import { settle } from "../test/fakeBridge";
import type { Settings } from "../types";
import App from "./App";
import { LIBRARY_FRAME_KEY } from "./framePlaceholder";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const initial = useUiStore.getState();
beforeEach(() => {
  useUiStore.setState(initial, true);
  localStorage.clear();
});

const settings = (musicFolder: string | null): Settings => ({
  musicFolder, folders: musicFolder ? [musicFolder] : [], watchEnabled: true, scanning: false, composerFallback: true, cleanupPatterns: [],
});
const folderRoot = { path: null, name: "Folders", crumbs: [{ name: "Folders", path: null }], folders: [], songs: [], totalSongs: 0 };

describe("the next start's first frame follows the library's music folders", () => {
  it.each<[string, string | null, Settings | "fails", Settings | null, string | null]>([
    ["a library with a music folder is remembered", null, settings("/m"), null, "1"],
    ["a library without one forgets an earlier run's", "1", settings(null), null, null],
    ["adding the first folder later remembers it", null, settings(null), settings("/m"), "1"],
    ["removing the last folder forgets it", "1", settings("/m"), settings(null), null],
    ["settings that cannot be read change nothing", "1", "fails", null, "1"],
  ])("%s", async (_, stored, first, later, remembered) => {
    if (stored !== null) localStorage.setItem(LIBRARY_FRAME_KEY, stored);
    bridge
      .on("get_settings", () => {
        if (first === "fails") throw "database disk image is malformed";
        return first;
      })
      .on("albums", () => [])
      .on("folder", () => folderRoot)
      .on("playlists", () => []);
    render(<App />);
    await act(() => settle());
    if (later) act(() => useUiStore.getState().setSettings(later));
    expect(localStorage.getItem(LIBRARY_FRAME_KEY)).toBe(remembered);
  });
});
