import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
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
  /** Takes the focus on its first item once placed: a menu opened from the keyboard. */
  autoFocus?: boolean;
  /** Left or Escape in a submenu: closes it and gives the focus back to its item. */
  onBack?: () => void;
}

interface SubmenuAnchor {
  index: number;
  x: number;
  y: number;
  flipX: number;
  keyboard: boolean;
}

/**
 * A menu at (x, y). The pointer opens submenus by hovering; the keyboard walks the enabled items
 * with Up and Down (wrapping), Home and End, chooses with Enter or Space and opens a submenu on
 * its first item with Right. The keys it uses go no further, so the page's shortcuts do not act
 * behind it; Escape and Tab are the host's.
 */
export function ContextMenu({ items, x, y, flipX, onDone, autoFocus = false, onBack }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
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

  const enabled = () => buttons.current.filter((b): b is HTMLButtonElement => b !== null && !b.disabled);

  // Once placed: an item cannot take the focus while the menu is still hidden.
  const placed = pos !== null;
  useEffect(() => {
    if (placed && autoFocus) enabled()[0]?.focus();
  }, [placed, autoFocus, items]);

  const openSub = (index: number, el: HTMLElement, keyboard: boolean) => {
    const box = el.getBoundingClientRect();
    setSub({ index, x: box.right + 4, y: box.top - 6, flipX: box.left - 6, keyboard });
  };

  const choose = (index: number, el: HTMLElement, keyboard: boolean) => {
    const item = items[index];
    if (item.submenu) {
      openSub(index, el, keyboard);
      return;
    }
    item.onSelect?.();
    onDone();
  };

  const closeSub = () => {
    if (!sub) return;
    buttons.current[sub.index]?.focus();
    setSub(null);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const list = enabled();
    const at = list.indexOf(document.activeElement as HTMLButtonElement);
    const focusAt = (i: number) => list[(i + list.length) % list.length]?.focus();
    const index = at < 0 ? -1 : buttons.current.indexOf(list[at]);
    switch (e.key) {
      case "ArrowDown":
        focusAt(at + 1);
        break;
      case "ArrowUp":
        focusAt(at < 0 ? -1 : at - 1);
        break;
      case "Home":
        focusAt(0);
        break;
      case "End":
        focusAt(-1);
        break;
      case "Enter":
      case " ":
        if (index >= 0) choose(index, list[at], true);
        break;
      case "ArrowRight":
        if (index >= 0 && items[index].submenu) openSub(index, list[at], true);
        break;
      case "ArrowLeft":
        onBack?.();
        break;
      case "Escape":
        if (!onBack) return;
        onBack();
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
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
        onKeyDown={onKeyDown}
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
              ref={(el) => {
                buttons.current[index] = el;
              }}
              type="button"
              role="menuitem"
              tabIndex={-1}
              disabled={item.disabled}
              aria-haspopup={item.submenu ? "menu" : undefined}
              aria-expanded={item.submenu ? sub?.index === index : undefined}
              onPointerEnter={(e) => {
                if (item.submenu) openSub(index, e.currentTarget, false);
                else setSub(null);
              }}
              onClick={(e) => choose(index, e.currentTarget, e.detail === 0)}
              className={joinClasses(
                "w-full flex items-center gap-2.5 px-2.5 py-1.5 rounded-lg text-left hover:bg-raised focus-visible:bg-raised",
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
          autoFocus={sub.keyboard}
          onBack={closeSub}
        />
      )}
    </>
  );
}
