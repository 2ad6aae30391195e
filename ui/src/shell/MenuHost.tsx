import { useEffect } from "react";
import { useUiStore } from "../stores/uiStore";
import { ContextMenu } from "./ContextMenu";

/** Shows the open context menu and closes it on Escape, an outside press or losing focus. */
export function MenuHost() {
  const menu = useUiStore((s) => s.menu);
  const closeMenu = useUiStore((s) => s.closeMenu);

  useEffect(() => {
    if (!menu) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") closeMenu();
    };
    const onDown = (e: MouseEvent) => {
      const target = e.target;
      if (target instanceof Element && target.closest('[role="menu"]')) return;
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
  return <ContextMenu key={`${menu.x},${menu.y}`} items={menu.items} x={menu.x} y={menu.y} onDone={closeMenu} />;
}
