import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { ChevronRight } from "lucide-react";
import type { MenuItem } from "../stores/uiStore";
import { joinClasses } from "../ui/format";

export const MENU_MARGIN = 8;

/**
 * Where a menu of this size goes: at x, or to the left of `flipX` when it would pass the
 * window's right edge; then kept inside the window with a margin.
 */
export function placeMenu(
  anchor: { x: number; y: number; flipX?: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  let left = anchor.x;
  if (anchor.flipX !== undefined && anchor.x + size.width > view.width - MENU_MARGIN) {
    left = anchor.flipX - size.width - 4;
  }
  const clamp = (v: number, room: number) => Math.max(MENU_MARGIN, Math.min(v, room - MENU_MARGIN));
  return {
    left: clamp(left, view.width - size.width),
    top: clamp(anchor.y, view.height - size.height),
  };
}

export interface ContextMenuProps {
  items: MenuItem[];
  x: number;
  y: number;
  flipX?: number;
  onDone: () => void;
}

interface SubmenuAnchor {
  index: number;
  x: number;
  y: number;
  flipX: number;
}

export function ContextMenu({ items, x, y, flipX, onDone }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [sub, setSub] = useState<SubmenuAnchor | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    setPos(
      placeMenu(
        { x, y, flipX },
        { width: box.width, height: box.height },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [x, y, flipX]);

  const openSub = (index: number, el: HTMLElement) => {
    const box = el.getBoundingClientRect();
    setSub({ index, x: box.right + 4, y: box.top - 6, flipX: box.left - 6 });
  };

  const style: CSSProperties = pos
    ? { left: pos.left, top: pos.top }
    : { left: x, top: y, visibility: "hidden" };

  return (
    <>
      <div
        ref={ref}
        role="menu"
        style={{ ...style, maxHeight: "70vh" }}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
        }}
        className="fixed z-50 min-w-[208px] overflow-y-auto rounded-xl border border-line bg-[#231c17]/95 backdrop-blur p-1.5 text-sm shadow-2xl"
      >
        {items.map((item, index) =>
          item.separator ? (
            <div key={index} role="separator" className="my-1 h-px bg-line" />
          ) : (
            <button
              key={index}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              aria-haspopup={item.submenu ? "menu" : undefined}
              aria-expanded={item.submenu ? sub?.index === index : undefined}
              onPointerEnter={(e) => {
                if (item.submenu) openSub(index, e.currentTarget);
                else setSub(null);
              }}
              onClick={(e) => {
                if (item.submenu) {
                  openSub(index, e.currentTarget);
                  return;
                }
                item.onSelect?.();
                onDone();
              }}
              className={joinClasses(
                "w-full flex items-center gap-2.5 px-2.5 py-1.5 rounded-lg text-left hover:bg-raised",
                item.danger ? "text-tape" : "text-cream",
                item.disabled && "opacity-40 pointer-events-none",
                sub?.index === index && "bg-raised",
              )}
            >
              <span className="w-4 h-4 flex items-center justify-center text-muted shrink-0">{item.icon}</span>
              <span className="flex-1 min-w-0 truncate">{item.label}</span>
              {item.submenu && <ChevronRight size={14} className="text-dim shrink-0" aria-hidden />}
            </button>
          ),
        )}
      </div>
      {sub && items[sub.index]?.submenu && (
        <ContextMenu
          key={`${sub.index}-${sub.x}-${sub.y}`}
          items={items[sub.index].submenu as MenuItem[]}
          x={sub.x}
          y={sub.y}
          flipX={sub.flipX}
          onDone={onDone}
        />
      )}
    </>
  );
}
