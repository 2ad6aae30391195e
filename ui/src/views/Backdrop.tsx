// The song's picture behind the now-playing page: enlarged to 125 %, blurred by 64 px and at
// 25 % over the page's ground colour. It is blurred once per picture and page size, into a small
// opaque picture an eighth of the page's size that the browser stretches over the page, painted
// with the page rather than on a layer of its own: a layer holding nothing but a picture is kept
// at the picture's own size and stretched anew by the compositor on every frame anything on the
// page moves (30 a second under the spectrum), where the engine paints in software. A filter in
// the style sheet would blur it again on every such frame.
import { useEffect, useRef, useState } from "react";

/** The blur, in CSS pixels of the picture before it is enlarged. */
const BLUR = 64;
/** How much the picture is enlarged about the page's centre. */
const SCALE = 1.25;
/** How much of the picture shows over the page's ground colour. */
const OPACITY = 0.25;
/** The canvas's pixels per CSS pixel, inverted: the blur leaves nothing a finer canvas would show. */
const SHRINK = 8;

export interface DrawRect {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  dx: number;
  dy: number;
  dw: number;
  dh: number;
}

/**
 * Where the picture of `iw` × `ih` goes on a canvas of `w` × `h`: cropped about its centre to
 * cover the canvas's box, and that box enlarged by `SCALE` about the canvas's centre.
 */
export function backdropRect(iw: number, ih: number, w: number, h: number): DrawRect {
  const dw = w * SCALE;
  const dh = h * SCALE;
  const fit = Math.max(dw / iw, dh / ih);
  const sw = dw / fit;
  const sh = dh / fit;
  return { sx: (iw - sw) / 2, sy: (ih - sh) / 2, sw, sh, dx: (w - dw) / 2, dy: (h - dh) / 2, dw, dh };
}

/** The backdrop canvas's size for a page box of `width` × `height` CSS pixels. */
export function backdropSize(width: number, height: number): [number, number] {
  return [Math.max(1, Math.ceil(width / SHRINK)), Math.max(1, Math.ceil(height / SHRINK))];
}

/**
 * The picture blurred into a canvas of `w` × `h` pixels over the colour `ground`, as a PNG; null
 * when it cannot be drawn.
 */
function blurred(image: HTMLImageElement, w: number, h: number, ground: string): Promise<Blob | null> {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext?.("2d");
  if (!ctx) return Promise.resolve(null);
  const r = backdropRect(image.naturalWidth, image.naturalHeight, w, h);
  ctx.fillStyle = ground;
  ctx.fillRect(0, 0, w, h);
  ctx.globalAlpha = OPACITY;
  ctx.filter = `blur(${(BLUR * SCALE) / SHRINK}px)`;
  ctx.drawImage(image, r.sx, r.sy, r.sw, r.sh, r.dx, r.dy, r.dw, r.dh);
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve);
    } catch {
      resolve(null);
    }
  });
}

/**
 * The last blurred picture made, kept for the page's next visit. Each new picture URL is a new
 * picture for the web engine, decoded anew and kept decoded in memory it does not give back
 * while the page lives: a picture made afresh on every visit to the page grew the page's
 * process for good. So a visit that shows the same cover at the same size shows the same
 * picture, and only a different one lets the old one go.
 */
let kept: { key: string; url: string } | null = null;

/** The kept picture for `key`, or null. */
export function keptBackdrop(key: string): string | null {
  return kept?.key === key ? kept.url : null;
}

/** Keeps `url` as the picture for `key`, letting the one kept before go. */
export function keepBackdrop(key: string, url: string): void {
  if (kept && kept.url !== url) URL.revokeObjectURL(kept.url);
  kept = { key, url };
}

/** The blurred picture filling its positioned parent; nothing until the picture has loaded. */
export function Backdrop({ url }: { url: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<[number, number] | null>(null);
  const [picture, setPicture] = useState<string | null>(null);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () =>
      setSize((old) => {
        const next = backdropSize(el.clientWidth, el.clientHeight);
        return old && old[0] === next[0] && old[1] === next[1] ? old : next;
      });
    measure();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  useEffect(() => {
    if (!size) return;
    const ground = box.current ? getComputedStyle(box.current).backgroundColor : "";
    const key = `${url} ${size[0]}x${size[1]} ${ground}`;
    const ready = keptBackdrop(key);
    if (ready) {
      setPicture(ready);
      return;
    }
    let live = true;
    const img = new Image();
    // Read through CORS, so that the canvas it is drawn on may be read back.
    img.crossOrigin = "anonymous";
    img.onload = () => {
      if (!live || img.naturalWidth === 0) return;
      void blurred(img, size[0], size[1], ground).then((blob) => {
        if (!live || !blob) return;
        const made = URL.createObjectURL(blob);
        keepBackdrop(key, made);
        setPicture(made);
      });
    };
    img.src = url;
    return () => {
      live = false;
    };
  }, [url, size]);

  return (
    <div
      ref={box}
      data-testid="backdrop"
      aria-hidden
      className="absolute inset-0 bg-ink"
      style={{
        backgroundImage: picture ? `url("${picture}")` : undefined,
        backgroundSize: "100% 100%",
      }}
    />
  );
}
