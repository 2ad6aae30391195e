import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { settle } from "../test/fakeBridge";
import { useUiStore } from "../stores/uiStore";
import { DialogHost } from "../shell/DialogHost";
import type { ExportSummary } from "../types";
import { exportSummaryLine, shortFolder } from "./ExportDoneDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ui = () => useUiStore.getState();

const summary = (over: Partial<ExportSummary> = {}): ExportSummary => ({
  copied: 12,
  skipped: 0,
  failed: [],
  cancelled: false,
  folder: "/media/me/STICK/Night Drive",
  volume: "STICK (/media/me/STICK)",
  ...over,
});

afterEach(() => {
  globalThis.bridge.reset();
  useUiStore.setState({ dialog: null, toasts: [] });
});

describe("export summary texts", () => {
  it.each([
    [summary(), "12 songs copied"],
    [summary({ copied: 1 }), "1 song copied"],
    [summary({ copied: 0, skipped: 12 }), "0 songs copied · 12 already there"],
    [
      summary({ skipped: 3, failed: [{ file: "05 - x.mp3", error: "gone" }] }),
      "12 songs copied · 3 already there · 1 failed",
    ],
  ])("%j reads %j", (s, line) => {
    expect(exportSummaryLine(s)).toBe(line);
  });

  it.each([
    ["D:\\Music\\Road Trip", "Music › Road Trip"],
    ["/media/me/STICK/Night Drive/", "STICK › Night Drive"],
    ["/Top", "Top"],
  ])("folder %j is shown as %j", (folder, shown) => {
    expect(shortFolder(folder)).toBe(shown);
  });
});

describe("export done dialog", () => {
  const open = (s: ExportSummary) => {
    render(<DialogHost />);
    act(() => ui().openDialog({ kind: "exportDone", summary: s }));
  };

  it("titles a stopped export and lists the failures with a warning icon", () => {
    open(summary({ cancelled: true, copied: 0, failed: [{ file: "05 - x.mp3", error: "No such file" }] }));
    expect(screen.getByRole("dialog").textContent).toContain("Export Stopped");
    expect(screen.getByText("0 songs copied · 1 failed")).toBeTruthy();
    expect(screen.getByRole("list", { name: "Failed songs" }).textContent).toBe("05 - x.mp3 — No such file");
    expect(document.querySelector("[data-icon=warning]")).not.toBeNull();
    expect(screen.getByTitle("/media/me/STICK/Night Drive").textContent).toBe("STICK › Night Drive");
  });

  it("shows no eject button for a folder on a fixed disk", () => {
    open(summary({ volume: null }));
    expect(screen.getByRole("dialog").textContent).toContain("Export Finished");
    expect(document.querySelector("[data-icon=done]")).not.toBeNull();
    expect(screen.queryByRole("button", { name: /Eject/ })).toBeNull();
  });

  it("ejects: the button waits, then a toast and the dialog closes", async () => {
    let answer: (v: string) => void = () => undefined;
    globalThis.bridge.on("eject_export_drive", () => new Promise<string>((r) => (answer = r)));
    open(summary());
    const button = screen.getByRole("button", { name: "Eject STICK (/media/me/STICK)" }) as HTMLButtonElement;
    fireEvent.click(button);
    await act(() => settle());
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("Ejecting…");
    answer("STICK (/media/me/STICK)");
    await act(() => settle());
    expect(ui().dialog).toBeNull();
    expect(ui().toasts.map((t) => [t.text, t.kind])).toEqual([
      ["STICK (/media/me/STICK) ejected. You can unplug it now.", "info"],
    ]);
  });

  it("a failed eject or reveal is an error toast and the dialog stays", async () => {
    const still = "Couldn't eject STICK: it's still in use. Close any windows or files open on it and try again.";
    globalThis.bridge
      .on("eject_export_drive", () => Promise.reject(still))
      .on("reveal_export", () => Promise.reject("Nothing exported yet"));
    open(summary());
    fireEvent.click(screen.getByRole("button", { name: "Eject STICK (/media/me/STICK)" }));
    await act(() => settle());
    fireEvent.click(screen.getByRole("button", { name: "Show in Files" }));
    await act(() => settle());
    expect(ui().dialog).not.toBeNull();
    expect((screen.getByRole("button", { name: /Eject/ }) as HTMLButtonElement).disabled).toBe(false);
    expect(ui().toasts.map((t) => [t.text, t.kind])).toEqual([
      [still, "error"],
      ["Nothing exported yet", "error"],
    ]);
    expect(globalThis.bridge.callsOf("reveal_export")).toHaveLength(1);
  });

  it("Done closes", () => {
    open(summary());
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(ui().dialog).toBeNull();
  });
});
