import { useEffect, useRef, useState } from "react";
import { ChevronLeft, Search, X } from "lucide-react";
import { useUiStore } from "../stores/uiStore";
import { IconButton } from "../ui/Button";
import { onDragRegionMouseDown } from "./dragRegion";

export const SEARCH_DEBOUNCE_MS = 140;
export const FOCUS_SEARCH_EVENT = "zuna:focus-search";

/** The bar above the page: back button and search box; the bar itself moves the window. */
export function TopBar() {
  const query = useUiStore((s) => s.query);
  const setQuery = useUiStore((s) => s.setQuery);
  const back = useUiStore((s) => s.back);
  const canGoBack = useUiStore((s) => s.history.length > 0);
  const [text, setText] = useState(query);
  const input = useRef<HTMLInputElement>(null);

  // Follow the store when the query changes from elsewhere.
  useEffect(() => setText(query), [query]);

  useEffect(() => {
    if (text === useUiStore.getState().query) return;
    const timer = setTimeout(() => setQuery(text), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text, setQuery]);

  useEffect(() => {
    const focus = () => input.current?.focus();
    window.addEventListener(FOCUS_SEARCH_EVENT, focus);
    return () => window.removeEventListener(FOCUS_SEARCH_EVENT, focus);
  }, []);

  const clear = () => {
    setText("");
    setQuery("");
  };

  return (
    <div className="h-14 shrink-0 flex items-center gap-3 px-6" onMouseDown={onDragRegionMouseDown} data-drag-region="">
      <IconButton label="Back" disabled={!canGoBack} onClick={back} className="bg-raised/60">
        <ChevronLeft size={18} />
      </IconButton>
      <div className="relative" style={{ width: "min(420px, 50%)" }} data-no-drag="">
        <Search size={16} className="absolute left-3 top-1/2 -translate-y-1/2 text-muted pointer-events-none" aria-hidden />
        <input
          ref={input}
          type="text"
          value={text}
          spellCheck={false}
          placeholder="Search your music"
          aria-label="Search your music"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              clear();
              e.currentTarget.blur();
            }
          }}
          className="w-full h-9 rounded-full bg-raised border border-transparent focus:border-amber/70 pl-9 pr-9 text-sm text-cream placeholder:text-dim outline-none"
        />
        {text !== "" && (
          <button
            type="button"
            aria-label="Clear search"
            title="Clear search"
            onClick={clear}
            className="absolute right-2 top-1/2 -translate-y-1/2 w-6 h-6 flex items-center justify-center rounded-full text-muted hover:text-cream"
          >
            <X size={14} />
          </button>
        )}
      </div>
    </div>
  );
}
