import { createContext, useContext, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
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

/**
 * The sizes (device pixels of the shorter side) at which the desktop program serves a cover as a
 * thumbnail made once and kept: a grid tile or a small picture loads one of these instead of the
 * whole embedded picture. The engine keeps a picture decoded at the size served, so the steps
 * are close enough that a tile never decodes much more than it draws.
 */
export const THUMBNAIL_SIZES = [64, 128, 192, 256, 384, 512] as const;

/**
 * The URL of a cover shown in a box whose longer side is `box` CSS px, at `ratio` device pixels
 * per px: the smallest thumbnail that still fills the box, else (a large box, or one not
 * measured) the picture itself.
 */
export function coverUrl(path: string | null | undefined, box: number, ratio: number): string | undefined {
  const url = assetUrl(path);
  if (!url || !(box > 0)) return url;
  const needed = box * (ratio > 0 ? ratio : 1);
  const size = THUMBNAIL_SIZES.find((s) => s >= needed);
  return size ? `${url}?size=${size}` : url;
}

/**
 * The element's width and height, measured before it is painted and again when it resizes;
 * null until measured or while `active` is false.
 */
function useBoxSize(ref: RefObject<HTMLElement>, active: boolean): { width: number; height: number } | null {
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!active || !el) return;
    const measure = () =>
      setBox((old) =>
        old && old.width === el.clientWidth && old.height === el.clientHeight ? old : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, active]);
  return box;
}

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

/**
 * Whether the picture at `source` failed to load, and the handler that says so. The failure
 * belongs to the source that failed: a new source is tried at once, and nothing resets it in an
 * effect, which could run after an error that came early and bring the broken picture back.
 */
export function useLoadFailure(source: string | null | undefined): [failed: boolean, onError: () => void] {
  const [failedSource, setFailedSource] = useState<string | null>(null);
  if (failedSource !== null && failedSource !== source) setFailedSource(null);
  const failed = failedSource !== null && failedSource === source;
  return [failed, () => setFailedSource(source ?? null)];
}

/** A cover picture, or a coloured letter tile when there is none or it fails to load. */
export function Artwork({ path, seed, name, className }: ArtworkProps) {
  const loadable = useAfter(useContext(CoverDelay));
  const [failed, onError] = useLoadFailure(path);
  const showTile = !assetUrl(path) || failed;

  // The picture's box decides between a thumbnail and the whole picture; the letter tile's width
  // sizes its letter (40 % of it: Chromium 102 has no container units).
  const imgRef = useRef<HTMLImageElement>(null);
  const tileRef = useRef<HTMLDivElement>(null);
  const imgBox = useBoxSize(imgRef, !showTile);
  const tileBox = useBoxSize(tileRef, showTile);
  const width = tileBox?.width ?? 0;
  const url = imgBox ? coverUrl(path, Math.max(imgBox.width, imgBox.height), window.devicePixelRatio) : undefined;

  if (!showTile) {
    return (
      <img
        ref={imgRef}
        src={loadable ? url : undefined}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        onError={onError}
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
