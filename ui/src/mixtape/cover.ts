// The printable cover: its size, drawn to PNG bytes off screen and saved where the user chooses.
import { api } from "../api";
import { saveDialog } from "../shell";

/** The cover's height in drawing units for a note (or none) and the longer side's song count. */
export function coverGeometry(note: string, longestSide: number): { top: number; height: number } {
  const top = note !== "" ? 640 : 590;
  const rows = Math.max(1, longestSide);
  return { top, height: top + rows * 34 + 110 };
}

const FONT_PROPERTIES = ["--font-hand", "--font-sans", "--font-display"] as const;

/**
 * Writes the theme's font families into serialised SVG text, which an image loaded from a data
 * URL draws without the page's style sheet.
 */
export function inlineFonts(svgText: string, property: (name: string) => string): string {
  let text = svgText;
  for (const name of FONT_PROPERTIES) {
    const value = property(name).trim().replace(/"/g, "'");
    text = text.split(`var(${name})`).join(value);
  }
  return text;
}

/** The file name the save dialog offers for a cover of this label. */
export function coverFileName(name: string): string {
  const safe = name.replace(/[/\\:*?"<>|]/g, "_").trim();
  return `${safe === "" ? "Mixtape" : safe} cover.png`;
}

function svgSize(svg: SVGSVGElement): { width: number; height: number } {
  const box = svg.viewBox?.baseVal;
  if (box && box.width > 0 && box.height > 0) return { width: box.width, height: box.height };
  const rect = svg.getBoundingClientRect();
  return { width: rect.width, height: rect.height };
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Couldn't draw the cover"));
    image.src = url;
  });
}

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

/** The SVG element drawn to PNG bytes at `scale` times its size. */
export async function svgToPng(svg: SVGSVGElement, scale = 2): Promise<Uint8Array> {
  const style = getComputedStyle(document.documentElement);
  const text = inlineFonts(new XMLSerializer().serializeToString(svg), (name) => style.getPropertyValue(name));
  const image = await loadImage("data:image/svg+xml;charset=utf-8," + encodeURIComponent(text));
  const { width, height } = svgSize(svg);
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  const context = canvas.getContext("2d");
  if (!context) throw new Error("Couldn't draw the cover");
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const blob = await canvasPng(canvas);
  if (!blob || blob.size === 0) throw new Error("Couldn't draw the cover");
  return new Uint8Array(await blob.arrayBuffer());
}

/** Renders the cover and saves it where the user chooses: true when saved, false when cancelled. */
export async function saveMixtapeCover(svg: SVGSVGElement, name: string): Promise<boolean> {
  const bytes = await svgToPng(svg, 2);
  const chosen = await saveDialog({
    title: "Save Mixtape Cover",
    defaultPath: coverFileName(name),
    filters: [{ name: "PNG image", extensions: ["png"] }],
  });
  if (!chosen) return false;
  const path = chosen.toLowerCase().endsWith(".png") ? chosen : `${chosen}.png`;
  await api.savePng(path, bytes);
  return true;
}
