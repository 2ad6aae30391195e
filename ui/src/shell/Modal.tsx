import { useEffect, useId, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { IconButton } from "../ui/Button";
import { joinClasses } from "../ui/format";

export interface ModalProps {
  title: ReactNode;
  children?: ReactNode;
  onClose: () => void;
  wide?: boolean;
}

/** The frame of every dialog: a blurred backdrop, a titled box, Escape and backdrop close it. */
export function Modal({ title, children, onClose, wide = false }: ModalProps) {
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (
    <div
      data-testid="modal-backdrop"
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 backdrop-blur p-6"
      onMouseDown={() => close.current()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onMouseDown={(e) => e.stopPropagation()}
        className={joinClasses(
          "w-full rounded-2xl border border-line bg-panel shadow-2xl",
          wide ? "max-w-2xl" : "max-w-md",
        )}
      >
        <div className="flex items-center justify-between px-6 pt-5 pb-3">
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
