import { useEffect } from "react";
import { useUiStore } from "../stores/uiStore";
import { ContextMenu } from "./ContextMenu";
import { giveFocusBack } from "./focusTrap";

const inMenu = (el: Element) => el.closest('[role="menu"]') !== null;

/**
 * Closes the menu. When the focus was in it, it goes back to what the menu was opened on, before
 * anything else happens: an item's dialog then takes that for the control to return to, since
 * the item itself is gone.
 */
function closeMenuFrom(opener: HTMLElement | null): void {
  giveFocusBack(opener, inMenu);
  useUiStore.getState().closeMenu();
}

/**
 * Shows the open context menu. Escape closes it, and Tab too, moving on from the menu's opener;
 * an outside press or the window losing focus closes it where the focus is.
 */
export function MenuHost() {
  const menu = useUiStore((s) => s.menu);
  const closeMenu = useUiStore((s) => s.closeMenu);

  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => {
      // Tab keeps its default: the browser moves on from the opener the focus went back to.
      if (e.key === "Escape" || e.key === "Tab") closeMenuFrom(menu.opener);
    };
    const onDown = (e: MouseEvent) => {
      const target = e.target;
      if (target instanceof Element && inMenu(target)) return;
      closeMenu();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("blur", closeMenu);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("blur", closeMenu);
    };
  }, [menu, closeMenu]);

  if (!menu) return null;
  return (
    <ContextMenu
      key={`${menu.x},${menu.y}`}
      items={menu.items}
      x={menu.x}
      y={menu.y}
      autoFocus={menu.keyboard}
      onDone={() => closeMenuFrom(menu.opener)}
    />
  );
}
