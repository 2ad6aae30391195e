import { createContext, useContext } from "react";

/** The main scrolling element of the window (the page area), or null outside it. */
export const ScrollContext = createContext<HTMLElement | null>(null);

export function useScrollElement(): HTMLElement | null {
  return useContext(ScrollContext);
}
