import { useRef } from "react";
import { Modal } from "../shell/Modal";
import { Button } from "../ui/Button";

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirm?: string;
  onConfirm: () => void | Promise<void>;
  onClose: () => void;
}

/** Asks to confirm a destructive step. */
export function ConfirmDialog({ title, message, confirm = "OK", onConfirm, onClose }: ConfirmDialogProps) {
  const button = useRef<HTMLButtonElement>(null);
  return (
    <Modal title={title} onClose={onClose} initialFocus={button}>
      <div className="px-6 pb-6">
        <p className="text-sm text-muted">{message}</p>
        <div className="mt-5 flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button
            ref={button}
            variant="danger"
            onClick={() => {
              void onConfirm();
              onClose();
            }}
          >
            {confirm}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
