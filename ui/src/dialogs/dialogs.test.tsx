import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { useUiStore } from "../stores/uiStore";
import type { PlaylistSummary, SmartRules } from "../types";
import { DialogHost } from "../shell/DialogHost";
import { PromptDialog } from "./PromptDialog";
import { ConfirmDialog } from "./ConfirmDialog";
import { newSmartRule, operatorsFor, rulesFromText, rulesToSave } from "./smartRules";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  useUiStore.setState({ dialog: null, playlists: [], toasts: [], route: { name: "albums" }, history: [] });
});

const smart = (id: number, name: string, rules: SmartRules | string): PlaylistSummary => ({
  id, name, kind: "smart", rules: typeof rules === "string" ? rules : JSON.stringify(rules), meta: null, songCount: 0,
});

describe("name dialog", () => {
  it.each([
    ["   ", null],
    ["  Road Trip  ", "Road Trip"],
  ])("Enter with %j submits %j", (typed, submitted) => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    render(<PromptDialog title="New Playlist" confirm="Create" onSubmit={onSubmit} onClose={onClose} />);
    const box = screen.getByPlaceholderText("Name");
    fireEvent.change(box, { target: { value: typed } });
    expect((screen.getByRole("button", { name: "Create" }) as HTMLButtonElement).disabled).toBe(submitted === null);
    fireEvent.submit(box);
    if (submitted === null) {
      expect(onSubmit).not.toHaveBeenCalled();
      expect(onClose).not.toHaveBeenCalled();
    } else {
      expect(onSubmit).toHaveBeenCalledWith(submitted);
      expect(onClose).toHaveBeenCalledTimes(1);
    }
  });

  it("opens focused with its initial text selected", () => {
    render(<PromptDialog title="Rename Playlist" initial="Gym" confirm="Rename" onSubmit={vi.fn()} onClose={vi.fn()} />);
    const box = screen.getByPlaceholderText("Name") as HTMLInputElement;
    expect(document.activeElement).toBe(box);
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 3]);
  });

  it("closes at once even when the callback never settles", () => {
    const onClose = vi.fn();
    render(<PromptDialog title="T" confirm="OK" onSubmit={() => new Promise(() => undefined)} onClose={onClose} />);
    fireEvent.change(screen.getByPlaceholderText("Name"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("confirm dialog", () => {
  it("focuses the danger button; it confirms and closes, Cancel only closes", () => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    render(<ConfirmDialog title="Delete Playlist" message="Sure?" confirm="Delete" onConfirm={onConfirm} onClose={onClose} />);
    const danger = screen.getByRole("button", { name: "Delete" });
    expect(document.activeElement).toBe(danger);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect([onConfirm.mock.calls.length, onClose.mock.calls.length]).toEqual([0, 1]);
    fireEvent.click(danger);
    expect([onConfirm.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 2]);
  });
});

describe("smart rule helpers", () => {
  it.each([
    ["year", { op: "eq", value: 1990 }, ["=", "≠", "≥", "≤", ">", "<"]],
    ["genre", { op: "is", value: "" }, ["is", "is not", "contains", "does not contain", "starts with"]],
    ["favorite", { op: "is", value: true }, ["is"]],
    ["date_added", { op: "within_days", value: 30 }, ["in the last (days)"]],
    ["last_played", { op: "within_days", value: 30 }, ["in the last (days)", "not in the last (days)"]],
    ["mood", { op: "is", value: "" }, ["is", "is not", "contains", "does not contain", "starts with"]],
  ])("a new %s rule", (field, start, labels) => {
    expect(newSmartRule(field)).toEqual({ field, ...start });
    expect(operatorsFor(field).map((o) => o.label)).toEqual(labels);
  });

  it("drops blank text rules, keeps kept values untrimmed and counts a limit only above 0", () => {
    const rules: SmartRules = {
      match: "any",
      rules: [
        { field: "genre", op: "is", value: "  " },
        { field: "artist", op: "contains", value: " Raja " },
        { field: "play_count", op: "gte", value: 0 },
      ],
      sort: "random",
      limit: 0,
    };
    expect(rulesToSave(rules)).toEqual({
      match: "any",
      rules: [
        { field: "artist", op: "contains", value: " Raja " },
        { field: "play_count", op: "gte", value: 0 },
      ],
      sort: "random",
      limit: null,
    });
    expect(rulesToSave({ ...rules, limit: 25 }).limit).toBe(25);
  });

  it.each([
    ["not JSON", "{", { match: "all", rules: [{ field: "year", op: "gte", value: 1990 }, { field: "year", op: "lte", value: 1999 }], sort: "album", limit: null }],
    ["an empty object", "{}", { match: "all", rules: [], limit: null }],
    ["a full set", '{"match":"any","rules":[{"field":"rating","op":"gte","value":4}],"sort":"rating","limit":50}',
      { match: "any", rules: [{ field: "rating", op: "gte", value: 4 }], sort: "rating", limit: 50 }],
  ])("reads stored rules from %s", (_what, text, expected) => {
    expect(rulesFromText(text)).toEqual(expected);
  });
});

async function openSmart(playlist?: PlaylistSummary) {
  if (playlist) useUiStore.setState({ playlists: [playlist] });
  bridge.on("genre_names", () => ["Carnatic", "Film"]);
  render(<DialogHost />);
  act(() => useUiStore.getState().openDialog(playlist ? { kind: "smart", playlist } : { kind: "smart" }));
  await act(() => settle());
  return screen.getByRole("dialog");
}

const rows = () => screen.getAllByTestId("smart-rule");
const sentRules = (command: string) => JSON.parse(bridge.callsOf(command)[0].args.rules as string) as SmartRules;

describe("smart playlist dialog", () => {
  it("saves a new playlist untouched as the 1990s in album order, then opens it", async () => {
    bridge.on("new_playlist", (a) => ({ id: 12, name: a.name, kind: "smart", rules: a.rules, meta: null, songCount: 0 }));
    bridge.on("playlists", () => []);
    const dialog = await openSmart();
    expect(within(dialog).getByRole("heading").textContent).toBe("New Smart Playlist");
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Name, e.g. 1990s Tamil"));
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await act(() => settle());
    const call = bridge.callsOf("new_playlist")[0].args;
    expect([call.name, call.kind]).toEqual(["Smart Playlist", "smart"]);
    expect(sentRules("new_playlist")).toEqual({
      match: "all",
      rules: [{ field: "year", op: "gte", value: 1990 }, { field: "year", op: "lte", value: 1999 }],
      sort: "album",
      limit: null,
    });
    expect(useUiStore.getState().route).toEqual({ name: "playlist", id: 12 });
    expect(useUiStore.getState().dialog).toBeNull();
  });

  it("builds rules by editing rows: field change resets, operator keeps the value, emptied numbers are 0", async () => {
    bridge.on("new_playlist", (a) => ({ id: 3, name: a.name, kind: "smart", rules: a.rules, meta: null, songCount: 0 }));
    bridge.on("playlists", () => []);
    await openSmart();
    // First row: year ≥ 1990 becomes play count ≥ (emptied) = 0.
    fireEvent.change(within(rows()[0]).getByLabelText("Field"), { target: { value: "play_count" } });
    expect((within(rows()[0]).getByLabelText("Operator") as HTMLSelectElement).value).toBe("eq");
    fireEvent.change(within(rows()[0]).getByLabelText("Operator"), { target: { value: "gte" } });
    expect((within(rows()[0]).getByLabelText("Value") as HTMLInputElement).value).toBe("1990");
    fireEvent.change(within(rows()[0]).getByLabelText("Value"), { target: { value: "" } });
    // Second row: removed.
    fireEvent.click(within(rows()[1]).getByRole("button", { name: "Remove rule" }));
    // An added genre rule left empty is dropped; a second one typed is kept as typed.
    fireEvent.click(screen.getByRole("button", { name: /Add rule/ }));
    fireEvent.click(screen.getByRole("button", { name: /Add rule/ }));
    expect(within(rows()[2]).getByLabelText("Value").getAttribute("list")).toBe("zv-genres");
    fireEvent.change(within(rows()[2]).getByLabelText("Value"), { target: { value: "Film " } });
    expect([...document.querySelectorAll("#zv-genres option")].map((o) => o.getAttribute("value"))).toEqual(["Carnatic", "Film"]);
    // Date added offers one operator and starts at 30 days; favourite is a yes/no choice.
    fireEvent.click(screen.getByRole("button", { name: /Add rule/ }));
    fireEvent.change(within(rows()[3]).getByLabelText("Field"), { target: { value: "date_added" } });
    expect(within(rows()[3]).getAllByRole("option").filter((o) => o.parentElement?.getAttribute("aria-label") === "Operator").map((o) => o.textContent))
      .toEqual(["in the last (days)"]);
    fireEvent.click(screen.getByRole("button", { name: /Add rule/ }));
    fireEvent.change(within(rows()[4]).getByLabelText("Field"), { target: { value: "favorite" } });
    fireEvent.change(within(rows()[4]).getByLabelText("Value"), { target: { value: "no" } });
    fireEvent.change(screen.getByLabelText("Match"), { target: { value: "any" } });
    fireEvent.change(screen.getByLabelText("Order by"), { target: { value: "play_count" } });
    fireEvent.change(screen.getByLabelText("Limit to"), { target: { value: "25" } });
    fireEvent.change(screen.getByPlaceholderText("Name, e.g. 1990s Tamil"), { target: { value: "  Film hits " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await act(() => settle());
    expect(bridge.callsOf("new_playlist")[0].args.name).toBe("Film hits");
    expect(sentRules("new_playlist")).toEqual({
      match: "any",
      rules: [
        { field: "play_count", op: "gte", value: 0 },
        { field: "genre", op: "is", value: "Film " },
        { field: "date_added", op: "within_days", value: 30 },
        { field: "favorite", op: "is", value: false },
      ],
      sort: "play_count",
      limit: 25,
    });
  });

  it("edits an existing playlist: its rules load, an emptied name keeps the old one, an emptied limit is none", async () => {
    const stored: SmartRules = { match: "all", rules: [{ field: "rating", op: "gte", value: 4 }], sort: "rating", limit: 50 };
    bridge.on("edit_playlist", (a) => ({ id: a.id, name: a.name, kind: "smart", rules: a.rules, meta: null, songCount: 0 }));
    bridge.on("playlists", () => []);
    const dialog = await openSmart(smart(8, "Top Rated", stored));
    expect(within(dialog).getByRole("heading").textContent).toBe("Edit Smart Playlist");
    expect((screen.getByLabelText("Limit to") as HTMLInputElement).value).toBe("50");
    fireEvent.change(screen.getByPlaceholderText("Name, e.g. 1990s Tamil"), { target: { value: "   " } });
    fireEvent.change(screen.getByLabelText("Limit to"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await act(() => settle());
    const call = bridge.callsOf("edit_playlist")[0].args;
    expect([call.id, call.name]).toEqual([8, "Top Rated"]);
    expect(sentRules("edit_playlist")).toEqual({ ...stored, limit: null });
  });

  it("keeps the dialog and its edits open with the core's text when saving fails", async () => {
    bridge.on("genre_names", () => {
      throw "no genres";
    });
    bridge.on("new_playlist", () => {
      throw "Invalid rules: limit must be an integer";
    });
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "smart" }));
    await act(() => settle());
    fireEvent.change(screen.getByPlaceholderText("Name, e.g. 1990s Tamil"), { target: { value: "Mine" } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await act(() => settle());
    expect(useUiStore.getState().toasts.map((t) => [t.text, t.kind])).toEqual([["Invalid rules: limit must be an integer", "error"]]);
    expect(useUiStore.getState().dialog).not.toBeNull();
    expect((screen.getByPlaceholderText("Name, e.g. 1990s Tamil") as HTMLInputElement).value).toBe("Mine");
    expect(document.querySelectorAll("#zv-genres option")).toHaveLength(0);
  });

  it("acts as a new playlist when the given id is not among the playlists", async () => {
    render(<DialogHost />);
    act(() => useUiStore.getState().openDialog({ kind: "smart", playlist: { id: 99 } }));
    await act(() => settle());
    expect(screen.getByRole("heading").textContent).toBe("New Smart Playlist");
    expect(rows()).toHaveLength(2);
  });
});
