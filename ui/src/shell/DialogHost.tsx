import type { ReactElement } from "react";
import { setDialogDrawable, useUiStore, type Dialog } from "../stores/uiStore";
import { PromptDialog, type PromptDialogProps } from "../dialogs/PromptDialog";
import { ConfirmDialog, type ConfirmDialogProps } from "../dialogs/ConfirmDialog";
import { SmartPlaylistDialog } from "../dialogs/SmartPlaylistDialog";
import { ExportDoneDialog } from "../export/ExportDoneDialog";
import type { ExportSummary } from "../types";
import { TagEditorDialog, type TagEditorDialogProps } from "../tags/TagEditorDialog";
import { CleanupDialog, type CleanupDialogProps } from "../tags/CleanupDialog";
import { ErrorBoundary } from "./ErrorBoundary";
import { Modal } from "./Modal";

type Fields<P> = Omit<P, "onClose">;
type Drawer = (dialog: Dialog, onClose: () => void, key: number) => ReactElement;

/**
 * The one table of dialogs the host can draw, by kind. A kind missing here never opens: the
 * store refuses it.
 */
const drawers = new Map<string, Drawer>([
  ["prompt", (d, onClose, key) => <PromptDialog key={key} {...(d as unknown as Fields<PromptDialogProps>)} onClose={onClose} />],
  ["confirm", (d, onClose, key) => <ConfirmDialog key={key} {...(d as unknown as Fields<ConfirmDialogProps>)} onClose={onClose} />],
  ["tags", (d, onClose, key) => <TagEditorDialog key={key} {...(d as unknown as Fields<TagEditorDialogProps>)} onClose={onClose} />],
  ["cleanup", (d, onClose, key) => <CleanupDialog key={key} {...(d as unknown as Fields<CleanupDialogProps>)} onClose={onClose} />],
  [
    "smart",
    (d, onClose, key) => (
      <SmartPlaylistDialog key={key} id={(d as { playlist?: { id: number } }).playlist?.id} onClose={onClose} />
    ),
  ],
  [
    "exportDone",
    (d, onClose, key) => (
      <ExportDoneDialog key={key} summary={(d as { summary: ExportSummary }).summary} onClose={onClose} />
    ),
  ],
]);

setDialogDrawable((kind) => drawers.has(kind));

/** Shows the open dialog by its kind; one dialog at a time. */
export function DialogHost() {
  const dialog = useUiStore((s) => s.dialog);
  const closeDialog = useUiStore((s) => s.closeDialog);
  const draw = dialog && drawers.get(dialog.kind);
  if (!dialog || !draw) return null;
  // A changed record opens a fresh dialog, so its fields start from the new record.
  const key = dialogKey(dialog);
  return (
    <ErrorBoundary
      key={key}
      part={`${dialog.kind} dialog`}
      message="This dialog could not be shown."
      frame={(notice) => (
        <Modal title="Something went wrong" onClose={closeDialog}>
          {notice}
        </Modal>
      )}
    >
      {draw(dialog, closeDialog, key)}
    </ErrorBoundary>
  );
}

const keys = new WeakMap<object, number>();
let nextKey = 1;
function dialogKey(dialog: object): number {
  let key = keys.get(dialog);
  if (key === undefined) {
    key = nextKey++;
    keys.set(dialog, key);
  }
  return key;
}
