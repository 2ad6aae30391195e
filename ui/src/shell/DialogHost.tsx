import { useUiStore, type Dialog } from "../stores/uiStore";
import { PromptDialog, type PromptDialogProps } from "../dialogs/PromptDialog";
import { ConfirmDialog, type ConfirmDialogProps } from "../dialogs/ConfirmDialog";
import { SmartPlaylistDialog } from "../dialogs/SmartPlaylistDialog";

type Fields<P> = Omit<P, "onClose">;

/** Shows the open dialog by its kind; one dialog at a time. */
export function DialogHost() {
  const dialog = useUiStore((s) => s.dialog);
  const closeDialog = useUiStore((s) => s.closeDialog);
  if (!dialog) return null;
  return renderDialog(dialog, closeDialog);
}

function renderDialog(dialog: Dialog, onClose: () => void) {
  // A changed record opens a fresh dialog, so its fields start from the new record.
  switch (dialog.kind) {
    case "prompt":
      return <PromptDialog key={dialogKey(dialog)} {...(dialog as unknown as Fields<PromptDialogProps>)} onClose={onClose} />;
    case "confirm":
      return <ConfirmDialog key={dialogKey(dialog)} {...(dialog as unknown as Fields<ConfirmDialogProps>)} onClose={onClose} />;
    case "smart": {
      const playlist = (dialog as { playlist?: { id: number } }).playlist;
      return <SmartPlaylistDialog key={dialogKey(dialog)} id={playlist?.id} onClose={onClose} />;
    }
    // "tags", "cleanup" and "exportDone" are drawn by their own dialogs; until a
    // dialog of that kind exists here, the kind shows nothing, like any unknown kind.
    default:
      return null;
  }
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
