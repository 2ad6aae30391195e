import type { MouseEvent } from "react";
import { startDrag } from "../shell";
import { showError } from "../stores/uiStore";

/**
 * Mouse-down handler of a window drag region: a left press on the region itself (not on a
 * control inside it) moves the window.
 */
export function onDragRegionMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (target instanceof Element && target.closest("button, input, textarea, select, a, [role='slider'], [data-no-drag]")) return;
  void startDrag().catch(showError);
}
