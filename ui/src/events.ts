// The main window's listeners for the core's scan, library and export events.
import { useEffect } from "react";
import { listen, type Unlisten } from "./shell";
import { useUiStore } from "./stores/uiStore";
import { followLibraryMarks } from "./library/favorites";
import { pluralize } from "./ui/format";
import type { ExportProgress, ExportSummary, ScanFinished, ScanStatus } from "./types";

/** Library views reload at most this often while a scan reads files. */
export const SCAN_BUMP_INTERVAL_MS = 4000;

/** The notice after a scan, or null when it found nothing new and nothing missing. */
export function scanFinishedText(result: ScanFinished): string | null {
  const parts: string[] = [];
  if (result.added !== 0) parts.push(pluralize(result.added, "new song"));
  if (result.missing !== 0) parts.push(`${pluralize(result.missing, "file")} missing`);
  if (parts.length === 0) return null;
  return `Library updated: ${parts.join(", ")} · ${pluralize(result.total, "song")} in total`;
}

/**
 * Registers the seven listeners in one go; the returned function removes them all once their
 * registration has completed. `now` is the clock of the reading-phase bumps.
 */
export function registerBackendEvents(now: () => number = Date.now): () => void {
  const ui = useUiStore.getState;
  let lastBump: number | null = null;
  const pending: Promise<Unlisten>[] = [
    listen<ScanStatus>("scan-progress", ({ payload }) => {
      ui().setScan(payload);
      if (payload?.phase !== "reading") return;
      const t = now();
      if (lastBump === null || t - lastBump > SCAN_BUMP_INTERVAL_MS) {
        lastBump = t;
        ui().bumpLibrary();
      }
    }),
    listen<ScanFinished>("scan-finished", ({ payload }) => {
      ui().endScan();
      const text = payload ? scanFinishedText(payload) : null;
      if (text) ui().toast(text, "info");
    }),
    listen<string>("scan-error", ({ payload }) => {
      ui().endScan();
      ui().toast(String(payload), "error");
    }),
    listen("library-changed", () => {
      ui().bumpLibrary();
      void followLibraryMarks();
    }),
    listen<ExportProgress>("export-progress", ({ payload }) => {
      const name = ui().exportJob?.name ?? "";
      ui().setExportJob({ done: payload.done, total: payload.total, current: payload.current, name });
    }),
    listen<ExportSummary>("export-finished", ({ payload }) => {
      ui().setExportJob(null);
      ui().openDialog({ kind: "exportDone", summary: payload });
    }),
    listen<string>("export-error", ({ payload }) => {
      ui().setExportJob(null);
      ui().toast(String(payload), "error");
    }),
  ];
  return () => {
    for (const p of pending) void p.then((unlisten) => unlisten());
  };
}

/** Called once by the root component; the listeners live as long as it does. */
export function useBackendEvents(): void {
  useEffect(() => registerBackendEvents(), []);
}
