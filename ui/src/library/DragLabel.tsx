import { useDragStore } from "./dragStore";

/** The label that follows the pointer during a song drag. */
export function DragLabel() {
  const active = useDragStore((s) => s.active);
  const target = useDragStore((s) => s.target);
  if (!active) return null;
  const hint = target?.kind === "playlist" ? "Add to playlist" : target?.kind === "row" ? "Move here" : null;
  return (
    <div
      data-testid="drag-label"
      className="fixed z-[90] max-w-64 rounded-lg bg-amber text-ink text-sm font-medium px-3 py-1.5 shadow-2xl pointer-events-none"
      style={{ left: active.x + 14, top: active.y + 10 }}
    >
      <div className="truncate">{active.label}</div>
      {hint && <div className="text-[11px] font-normal opacity-75">{hint}</div>}
    </div>
  );
}
