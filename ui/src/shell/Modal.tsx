import { useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { X } from "lucide-react";
import { IconButton } from "../ui/Button";
import { joinClasses } from "../ui/format";
import { firstTabbable, giveFocusBack, isTabbable, keepTabInside } from "./focusTrap";
import { isNewestDialog, showDialog } from "./shownDialogs";

export interface ModalProps {
  title: ReactNode;
  children?: ReactNode;
  onClose: () => void;
  wide?: boolean;
  /** The control that takes the focus when the dialog opens; without one, the first control of its content. */
  initialFocus?: RefObject<HTMLElement>;
}

/**
 * The frame of every dialog: a blurred backdrop and a titled box. The focus moves into the box
 * when it opens, Tab and Shift+Tab cycle inside it, Escape and the backdrop close it, and the
 * focus goes back to the control that opened it.
 */
export function Modal({ title, children, onClose, wide = false, initialFocus }: ModalProps) {
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;
  const box = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const firstFocus = useRef(initialFocus);
  // Read as the dialog is first drawn, before any control of its own can take the focus.
  const [opener] = useState(() => document.activeElement);

  // Before the dialog's own effects run, so that one may refine the focus (select a field's text).
  useLayoutEffect(() => {
    const dialog = box.current;
    if (!dialog) return;
    const hide = showDialog(dialog);
    if (!dialog.contains(document.activeElement)) {
      const named = firstFocus.current?.current;
      const target =
        named && isTabbable(named) ? named : (firstTabbable(dialog, header.current) ?? firstTabbable(dialog));
      target?.focus();
    }
    const onKey = (e: KeyboardEvent) => {
      if (!isNewestDialog(dialog)) return;
      // A control that used Escape itself (or an input method composing text) keeps it.
      if (e.key === "Escape" && !e.defaultPrevented && !e.isComposing) close.current();
      else keepTabInside(dialog, e);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      hide();
      giveFocusBack(opener, (active) => dialog.contains(active));
    };
  }, [opener]);

  return (
    <div
      data-testid="modal-backdrop"
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 backdrop-blur p-6"
      onMouseDown={() => close.current()}
    >
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onMouseDown={(e) => e.stopPropagation()}
        className={joinClasses(
          "w-full rounded-2xl border border-line bg-panel shadow-2xl",
          wide ? "max-w-2xl" : "max-w-md",
        )}
      >
        <div ref={header} className="flex items-center justify-between px-6 pt-5 pb-3">
          <h2 id={titleId} className="font-display font-semibold text-lg">
            {title}
          </h2>
          <IconButton label="Close" onClick={() => close.current()}>
            <X size={18} />
          </IconButton>
        </div>
        {children}
      </div>
    </div>
  );
}
