import { AlertTriangle } from "lucide-react";
import { useUiStore } from "../stores/uiStore";
import { joinClasses } from "../ui/format";

/** The notices, floating above the player bar's right end. */
export function Toasts() {
  const toasts = useUiStore((s) => s.toasts);
  return (
    <div
      aria-live="polite"
      className="fixed right-5 bottom-28 z-[70] flex flex-col items-end gap-2 pointer-events-none"
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          role={t.kind === "error" ? "alert" : "status"}
          data-kind={t.kind}
          className={joinClasses(
            "toast-in max-w-sm rounded-xl border px-4 py-2.5 text-sm text-cream shadow-2xl backdrop-blur flex items-start gap-2",
            t.kind === "error" ? "bg-[#3a1d1b]/95 border-tape/40" : "bg-raised/95 border-line",
          )}
        >
          {t.kind === "error" && <AlertTriangle size={16} className="text-tape shrink-0 mt-0.5" aria-hidden />}
          <span className="break-words min-w-0">{t.text}</span>
        </div>
      ))}
    </div>
  );
}
