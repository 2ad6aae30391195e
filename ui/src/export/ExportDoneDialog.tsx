import { useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, FolderOpen, Usb } from "lucide-react";
import { api } from "../api";
import { showInFileManager } from "../platform";
import { Modal } from "../shell/Modal";
import { showError, useUiStore } from "../stores/uiStore";
import type { ExportSummary } from "../types";
import { Button } from "../ui/Button";
import { pluralize } from "../ui/format";

export interface ExportDoneDialogProps {
  summary: ExportSummary;
  onClose: () => void;
}

/** The first line of the summary: "12 songs copied · 3 already there · 1 failed". */
export function exportSummaryLine(summary: ExportSummary): string {
  const parts = [`${pluralize(summary.copied, "song")} copied`];
  if (summary.skipped !== 0) parts.push(`${summary.skipped} already there`);
  if (summary.failed.length > 0) parts.push(`${summary.failed.length} failed`);
  return parts.join(" · ");
}

/** The last two parts of a folder's path, split at both kinds of slash: "Music › Road Trip". */
export function shortFolder(folder: string): string {
  return folder
    .split(/[\\/]/)
    .filter((part) => part !== "")
    .slice(-2)
    .join(" › ");
}

/** Sums up a finished or stopped export, with buttons to show its folder and eject its drive. */
export function ExportDoneDialog({ summary, onClose }: ExportDoneDialogProps) {
  const [ejecting, setEjecting] = useState(false);
  // The dialog opens on Done: a stray Enter closes it rather than starting the file manager.
  const done = useRef<HTMLButtonElement>(null);
  const hasFailures = summary.failed.length > 0;

  const reveal = async () => {
    try {
      await api.revealExport();
    } catch (err) {
      showError(err);
    }
  };

  const eject = async () => {
    setEjecting(true);
    try {
      const name = await api.ejectExportDrive();
      useUiStore.getState().toast(`${name} ejected. You can unplug it now.`, "info");
      onClose();
    } catch (err) {
      showError(err);
    } finally {
      setEjecting(false);
    }
  };

  const Icon = hasFailures ? AlertTriangle : CheckCircle2;
  return (
    <Modal title={summary.cancelled ? "Export Stopped" : "Export Finished"} onClose={onClose} initialFocus={done}>
      <div className="px-6 pb-6">
        <p className="flex items-center gap-2 text-sm">
          <Icon size={18} className="shrink-0 text-amber" aria-hidden="true" data-icon={hasFailures ? "warning" : "done"} />
          <span>{exportSummaryLine(summary)}</span>
        </p>
        <p className="mt-1 truncate text-xs text-muted" title={summary.folder}>
          {shortFolder(summary.folder)}
        </p>
        {hasFailures && (
          <ul aria-label="Failed songs" className="mt-3 max-h-60 overflow-y-auto rounded-lg border border-line p-2 text-xs">
            {summary.failed.map((f, i) => (
              <li key={i} className="py-0.5">
                {f.file} <span className="text-muted">— {f.error}</span>
              </li>
            ))}
          </ul>
        )}
        <div className="mt-5 flex flex-wrap justify-end gap-2">
          <Button variant="ghost" onClick={() => void reveal()}>
            <FolderOpen size={16} aria-hidden="true" />
            {showInFileManager}
          </Button>
          {summary.volume && (
            <Button variant="ghost" disabled={ejecting} onClick={() => void eject()}>
              <Usb size={16} aria-hidden="true" />
              {ejecting ? "Ejecting…" : `Eject ${summary.volume}`}
            </Button>
          )}
          <Button ref={done} variant="primary" onClick={onClose}>
            Done
          </Button>
        </div>
      </div>
    </Modal>
  );
}
