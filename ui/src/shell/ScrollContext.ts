import { createContext, useContext } from "react";

/** The main scrolling element of the window (the page area), or null outside it. */
export const ScrollContext = createContext<HTMLElement | null>(null);

export function useScrollElement(): HTMLElement | null {
  return useContext(ScrollContext);
}

/** Calls `measure` now and whenever `el` scrolls or changes size; returns the function that stops it. */
export function watchScrollBox(el: HTMLElement, measure: () => void): () => void {
  measure();
  el.addEventListener("scroll", measure, { passive: true });
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
  observer?.observe(el);
  return () => {
    el.removeEventListener("scroll", measure);
    observer?.disconnect();
  };
}
