import { createContext, useContext, useEffect, useRef, useState } from "react";
import { assetUrl, joinClasses, seedColor } from "./format";

export interface ArtworkProps {
  path?: string | null;
  seed: number;
  name?: string | null;
  className?: string;
}

/** The first character of the trimmed name, upper-cased, or a note when there is none. */
export function tileLetter(name: string | null | undefined): string {
  const trimmed = (name ?? "").trim();
  if (trimmed === "") return "♪";
  return String.fromCodePoint(trimmed.codePointAt(0) as number).toUpperCase();
}

/**
 * How long a cover waits on screen before it loads, in ms. Windowed lists and grids set it, so
 * the tiles that only pass by while the list scrolls fast never fetch or decode their pictures.
 */
export const CoverDelay = createContext(0);

/** The delay of the windowed lists and grids: a tile passing by during a fast scroll loads nothing. */
export const COVER_DELAY_MS = 150;

/** Whether `ms` have passed since the component mounted (at once for 0). */
function useAfter(ms: number): boolean {
  const [passed, setPassed] = useState(ms <= 0);
  useEffect(() => {
    if (passed) return;
    const timer = setTimeout(() => setPassed(true), ms);
    return () => clearTimeout(timer);
  }, [ms, passed]);
  return passed;
}

/** A cover picture, or a coloured letter tile when there is none or it fails to load. */
export function Artwork({ path, seed, name, className }: ArtworkProps) {
  const loadable = useAfter(useContext(CoverDelay));
  // The failure belongs to the path that failed, so a new path is tried at once.
  const [failedPath, setFailedPath] = useState<string | null>(null);
  if (failedPath !== null && failedPath !== path) setFailedPath(null);
  const failed = failedPath !== null && failedPath === path;
  const url = assetUrl(path);
  const showTile = !url || failed;

  // The letter is 40 % of the tile's width. Chromium 102 has no container units, so the tile
  // measures itself.
  const tileRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const tile = tileRef.current;
    if (!showTile || !tile) return;
    setWidth(tile.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(tile.clientWidth));
    observer.observe(tile);
    return () => observer.disconnect();
  }, [showTile]);

  if (!showTile) {
    return (
      <img
        src={loadable ? url : undefined}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onError={() => setFailedPath(path ?? null)}
        className={joinClasses("object-cover bg-raised", className)}
      />
    );
  }
  return (
    <div
      ref={tileRef}
      data-testid="artwork-tile"
      className={joinClasses("flex items-center justify-center select-none overflow-hidden", className)}
      style={{
        background: `linear-gradient(140deg, ${seedColor(seed)} 0%, #2a211b 110%)`,
      }}
    >
      <span className="font-hand text-cream/90 leading-none" style={width > 0 ? { fontSize: width * 0.4 } : undefined}>
        {tileLetter(name)}
      </span>
    </div>
  );
}
