// A button that opens a menu under itself, for the pointer and the keyboard alike.
import { useRef, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { MoreHorizontal } from "lucide-react";
import { showError, useUiStore, type MenuItem } from "../stores/uiStore";
import { IconButton } from "../ui/Button";

/** A menu's items as the button is pressed, or a promise of them; null opens nothing. */
export type MenuSource = () => MenuItem[] | null | Promise<MenuItem[] | null>;

/** Opens `items` as the menu of `button`: 4 px under it, its left edge moved by `dx`. */
export function openMenuUnder(button: HTMLElement, items: MenuItem[], keyboard: boolean, dx = 0): void {
  const box = button.getBoundingClientRect();
  useUiStore.getState().openMenu(box.left + dx, box.bottom + 4, items, { opener: button, keyboard });
}

export interface MenuButtonProps {
  ref: RefObject<HTMLButtonElement>;
  "aria-haspopup": "menu";
  "aria-expanded": boolean;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => void;
}

/**
 * The props of a button that opens the menu of `items` under itself. A click opens it and
 * leaves the focus on the button; from the keyboard (Enter, Space or Down, or a click no pointer
 * made) the menu takes the focus on its first item. Items that fail to load say why.
 */
export function useMenuButton(items: MenuSource, dx = 0): MenuButtonProps {
  const button = useRef<HTMLButtonElement>(null);
  // Read as the menu changes; a ref rather than state, so that a row's button costs no second draw.
  const expanded = useUiStore((s) => button.current !== null && s.menu?.opener === button.current);
  const open = (el: HTMLButtonElement, keyboard: boolean) => {
    const list = items();
    if (list instanceof Promise) {
      list.then((loaded) => {
        if (loaded && el.isConnected) openMenuUnder(el, loaded, keyboard, dx);
      }, showError);
    } else if (list) {
      openMenuUnder(el, list, keyboard, dx);
    }
  };
  return {
    ref: button,
    "aria-haspopup": "menu",
    "aria-expanded": expanded,
    onClick: (e) => open(e.currentTarget, e.detail === 0),
    onKeyDown: (e) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (e.key !== "Enter" && e.key !== " " && e.key !== "ArrowDown") return;
      // Taken here, so that Space opens the menu rather than play or pause behind it.
      e.preventDefault();
      e.stopPropagation();
      open(e.currentTarget, true);
    },
  };
}

/** The "More" icon button of a page or list entry, opening the menu of `items` under itself. */
export function MoreMenuButton({ items, className }: { items: MenuSource; className?: string }) {
  const menu = useMenuButton(items);
  return (
    <IconButton label="More" className={className} {...menu}>
      <MoreHorizontal size={16} />
    </IconButton>
  );
}
