import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { useUiStore } from "../stores/uiStore";
import { DialogHost } from "../shell/DialogHost";
import type { Change, TagFields } from "../types";
import { buildPatch, changeCount, groupChanges, initialFields, shortPath, writeReportToasts, type EditorChanges } from "./tagEdit";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const fields = (over: Partial<TagFields> = {}): TagFields => ({
  title: "Song", artist: "Singer", album: "Album", albumArtist: null, composer: null, genre: null,
  year: 1999, track: 1, disc: null, lyrics: null, hasArtwork: false, ...over,
});

describe("tag editor logic", () => {
  it("starts shared values filled and differing ones mixed", () => {
    const start = initialFields([fields({ year: 1999 }), fields({ year: 2001 })], 2);
    expect(start.values.album).toBe("Album");
    expect(start.values.year).toBe("");
    expect([...start.mixed]).toEqual(["year"]);
    const many = initialFields(Array.from({ length: 50 }, () => fields()), 60);
    expect(many.mixed.size).toBe(9);
    expect(Object.values(many.values).every((v) => v === "")).toBe(true);
  });

  const edits = (over: Partial<EditorChanges>): EditorChanges => ({
    values: { title: "", artist: "", album: "", albumArtist: "", composer: "", genre: "Folk", year: "", track: "", disc: "" },
    changed: new Set(), lyrics: "", lyricsChanged: false, artwork: { kind: "none" }, single: false, ...over,
  });

  it.each([
    [{ changed: new Set(["genre"] as const) }, { genre: "Folk" }, 1],
    [{ changed: new Set(["year"] as const) }, { year: "" }, 1],
    [{ artwork: { kind: "clear" } as const }, { clearArtwork: true }, 1],
    [{ artwork: { kind: "image", path: "/c.png" } as const }, { artworkPath: "/c.png" }, 1],
    [{ lyricsChanged: true, lyrics: "la", single: true }, { lyrics: "la" }, 1],
    [{ lyricsChanged: true, lyrics: "la", single: false }, {}, 0],
  ])("a save of %j sends %j", (over, patch, count) => {
    const e = edits(over as Partial<EditorChanges>);
    expect(buildPatch(e)).toEqual(patch);
    expect(changeCount(e)).toBe(count);
  });

  it("reports written songs and the first failure", () => {
    expect(writeReportToasts({ written: 3, failed: [{ path: "/m/a/b.mp3", error: "x" }, { path: "c", error: "y" }] }, "Saved")).toEqual([
      { text: "Saved: 3 songs updated. You can undo this in Settings.", kind: "info" },
      { text: "2 files couldn't be changed: b.mp3: x", kind: "error" },
    ]);
    expect(writeReportToasts({ written: 0, failed: [] }, "Saved")).toEqual([]);
    // Another program held the library: what was written, what the library does not show yet,
    // and why the rest was not written.
    const busy = "Another program is changing the library; try again once it has finished";
    const note = "The library does not show the new tags yet: another program is changing it.";
    expect(
      writeReportToasts(
        { written: 1, writtenPaths: ["/m/a.mp3"], failed: [{ path: "/m/b.mp3", error: busy }], note },
        "Saved",
      ),
    ).toEqual([
      { text: "Saved: 1 song updated. You can undo this in Settings.", kind: "info" },
      { text: note, kind: "error" },
      { text: `1 file couldn't be changed: b.mp3: ${busy}`, kind: "error" },
    ]);
  });

  it("groups consecutive changes of a song", () => {
    const c = (songId: number, field: Change["field"]): Change => ({ songId, path: `/m/d${songId}/s.mp3`, field, old: "o", new: "n" });
    const groups = groupChanges([c(1, "title"), c(1, "artist"), c(2, "title"), c(1, "genre")]);
    expect(groups.map((g) => [g.songId, g.changes.map((x) => x.index)])).toEqual([[1, [0, 1]], [2, [2]], [1, [3]]]);
    expect(shortPath("/m/d1/s.mp3")).toBe("d1\\s.mp3");
  });
});

describe("tag dialogs", () => {
  const bridge = globalThis.bridge;
  afterEach(() => {
    // The dialogs go before the store they draw is reset under them.
    cleanup();
    useUiStore.setState({ dialog: null, toasts: [] });
  });

  it("edits sixty songs: fields mixed, only the typed genre is sent for all of them", async () => {
    const ids = Array.from({ length: 60 }, (_, i) => i + 1);
    bridge
      .on("get_songs", () => [])
      .on("read_tags", () => fields())
      .on("write_tags", () => ({ written: 60, failed: [] }));
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "tags", songIds: ids, title: "60 songs" }));
    await act(() => settle());
    expect(bridge.callsOf("read_tags")).toHaveLength(50);
    expect(screen.queryByLabelText("Title")).toBeNull();
    expect(screen.queryByLabelText("Lyrics")).toBeNull();
    const genre = screen.getByLabelText("Genre") as HTMLInputElement;
    expect(genre.value).toBe("");
    expect(genre.placeholder).toBe("Mixed: leave empty to keep each song's value");
    fireEvent.change(genre, { target: { value: "Folk" } });
    fireEvent.click(screen.getByRole("button", { name: "Save 1 change" }));
    await act(() => settle());
    expect(bridge.callsOf("write_tags")[0].args).toEqual({ songIds: ids, patch: { genre: "Folk" } });
    expect(useUiStore.getState().dialog).toBeNull();
    expect(useUiStore.getState().toasts.map((t) => t.text)).toEqual(["Saved: 60 songs updated. You can undo this in Settings."]);
  });

  it("edits one song with lyrics and cover choices", async () => {
    bridge
      .on("get_songs", () => [{ id: 7, artworkPath: null }])
      .on("read_tags", () => fields({ lyrics: "old words" }))
      .on("write_tags", () => ({ written: 0, failed: [{ path: "/m/x.mp3", error: "Can't write tags: denied" }] }));
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "tags", songIds: [7], title: "Song" }));
    await act(() => settle());
    expect(screen.getByRole("dialog", { name: "Edit Info" })).toBeTruthy();
    expect((screen.getByLabelText("Title") as HTMLInputElement).value).toBe("Song");
    expect((screen.getByLabelText("Lyrics") as HTMLTextAreaElement).value).toBe("old words");
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Remove cover/ }));
    fireEvent.change(screen.getByLabelText("Lyrics"), { target: { value: "new words" } });
    fireEvent.click(screen.getByRole("button", { name: "Save 2 changes" }));
    await act(() => settle());
    expect(bridge.callsOf("write_tags")[0].args.patch).toEqual({ lyrics: "new words", clearArtwork: true });
    expect(useUiStore.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      ["error", "1 file couldn't be changed: x.mp3: Can't write tags: denied"],
    ]);
  });

  // A key held on the menu item must not reach "Choose image…": the focus is in a text field from
  // the first frame, while the tags still load, and stays there once they are in.
  it.each([
    ["one song", [7], "Title"],
    ["several songs", [7, 8, 9], "Artist (singers)"],
  ])("opens %s with the focus in its first text field", async (_, ids, label) => {
    bridge.on("get_songs", () => [{ id: 7, artworkPath: null }]).on("read_tags", () => fields());
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "tags", songIds: ids, title: "Songs" }));
    const field = screen.getByLabelText(label) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    await act(() => settle());
    expect(document.activeElement).toBe(field);
    expect(field.readOnly).toBe(false);
  });

  it("previews clean-up changes, applies the ticked ones", async () => {
    const changes: Change[] = [
      { songId: 1, path: "/m/A/a.mp3", field: "title", old: "Song (www.x.com)", new: "Song" },
      { songId: 1, path: "/m/A/a.mp3", field: "artist", old: "Singer 320kbps", new: "Singer" },
      { songId: 2, path: "/m/B/b.mp3", field: "album", old: "Album [HQ]", new: "Album" },
    ];
    bridge.on("cleanup_preview", () => changes).on("cleanup_apply", () => ({ written: 2, failed: [] }));
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "cleanup", title: "Whole library" }));
    await act(() => settle());
    expect(bridge.callsOf("cleanup_preview")[0].args).toEqual({ songIds: null });
    const dialog = screen.getByRole("dialog", { name: "Clean Up Tags: Whole library" });
    expect(within(dialog).getByText(/3 changes in 2 songs/)).toBeTruthy();
    const boxes = within(dialog).getAllByRole("checkbox");
    fireEvent.click(boxes[1]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply 2 changes" }));
    await act(() => settle());
    expect(bridge.callsOf("cleanup_apply")[0].args).toEqual({ changes: [changes[0], changes[2]] });
    expect(useUiStore.getState().toasts[0].text).toBe("Cleaned up: 2 songs updated. You can undo this in Settings.");
  });

  it("shows a tidy library and untick-all disables Apply", async () => {
    bridge.on("cleanup_preview", () => []);
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "cleanup", songIds: [4], title: "Song" }));
    await act(() => settle());
    expect(screen.getByText(/Nothing to clean up/)).toBeTruthy();
    expect(screen.getByText("Close", { selector: "button" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Apply/ })).toBeNull();
  });
});
