// Pure helpers of the listening statistics page: bucket and hour labels, axis ticks, the bar
// chart's layout and the heat map's steps and colours.

export const statsPeriods = [
  { value: "month", label: "Last 30 days" },
  { value: "year", label: "Last 12 months" },
  { value: "all", label: "All time" },
] as const;
export type StatsPeriod = (typeof statsPeriods)[number]["value"];

/** A stored period, or the default for anything the page does not know. */
export function periodOf(stored: string): StatsPeriod {
  return statsPeriods.find((p) => p.value === stored)?.value ?? "month";
}

export const dayNames = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"] as const;
/** Rows of the heat map, Monday first: indexes into `dayNames` and the grid. */
export const dayRows = [1, 2, 3, 4, 5, 6, 0] as const;

/** "YYYY-MM" is that month's first day, anything else that day, at 00:00 local time. */
export function parseBucketLabel(label: string): Date {
  const [y, m, d] = label.split("-").map(Number);
  return label.length === 7 ? new Date(y, m - 1, 1) : new Date(y, m - 1, d);
}

export function formatBucketLabel(label: string, long: boolean): string {
  const date = parseBucketLabel(label);
  if (label.length === 7) return date.toLocaleDateString(undefined, { month: long ? "long" : "short", year: "numeric" });
  return date.toLocaleDateString(undefined, long ? { weekday: "short", day: "numeric", month: "short" } : { day: "numeric", month: "short" });
}

export function hourLabel(hour: number): string {
  const h = ((hour % 24) + 24) % 24;
  return `${h % 12 === 0 ? 12 : h % 12}${h < 12 ? "am" : "pm"}`;
}

/**
 * Round axis ticks from 0 up to at least `max`. Play counts are whole, so a step below 1 (a
 * maximum under 4) rounds some ticks onto the same number: each number is kept once.
 */
export function niceTicks(max: number): number[] {
  if (!(max > 0)) return [0];
  const rough = max / 4;
  const m = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((f) => f * m).find((s) => s >= rough) ?? 10 * m;
  const ticks: number[] = [];
  let last = 0;
  for (let v = 0; v <= max + step * 0.001; v += step) {
    ticks.push(Math.round(v));
    last = v;
  }
  if (ticks[ticks.length - 1] < max) ticks.push(Math.round(last + step));
  return ticks.filter((t, i) => i === 0 || t !== ticks[i - 1]);
}

/** A bar with rounded top corners and a square bottom, as an SVG path. */
export function barPath(x: number, y: number, w: number, h: number): string {
  const r = Math.min(4, w / 2, h);
  return `M${x},${y + h} V${y + r} Q${x},${y} ${x + r},${y} H${x + w - r} Q${x + w},${y} ${x + w},${y + r} V${y + h} Z`;
}

export const CHART_LEFT = 36;
export const CHART_BASE = 178;
export const CHART_SPAN = 170;

/** About the widest a character of the 11 px axis labels draws. */
const LABEL_CHAR_WIDTH = 7;

/**
 * Where an axis label meant to be centred on `centre` is drawn so that it stays inside a chart
 * `width` wide: centred when it fits, else held against the edge it would cross.
 */
export function axisLabelPlace(
  centre: number,
  text: string,
  width: number,
): { x: number; anchor: "start" | "middle" | "end" } {
  const half = (text.length * LABEL_CHAR_WIDTH) / 2;
  if (centre + half > width) return { x: width, anchor: "end" };
  if (centre - half < 0) return { x: 0, anchor: "start" };
  return { x: centre, anchor: "middle" };
}

/** Where the bars of `count` buckets go in a chart `width` wide. */
export function chartLayout(count: number, width: number): { slot: number; bar: number; labelEvery: number } {
  const slot = count > 0 ? (width - CHART_LEFT) / count : 0;
  const bar = Math.min(24, Math.max(1, slot - 2));
  return { slot, bar, labelEvery: Math.max(1, Math.ceil(56 / Math.max(slot, 1))) };
}

const compact = new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 });
export function compactNumber(n: number): string {
  return compact.format(n);
}

export const heatSteps = [0.16, 0.34, 0.55, 0.78, 1] as const;

/** The step of a count against the grid's largest: −1 for none, else 0 to 4 by fifths. */
export function heatLevel(value: number, max: number): number {
  if (value <= 0 || max <= 0) return -1;
  return Math.min(4, Math.floor((value / max) * 5 - 1e-9));
}

// The theme's amber and panel colours (styles.css). Chromium 102 has no color-mix(), so the mix
// is computed here, in the Oklab space as the style sheet would.
const AMBER = "#eaa53c";
const PANEL = "#1c1713";

type Lab = [number, number, number];

function toLinear(c: number): number {
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function fromLinear(c: number): number {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

function hexToOklab(hex: string): Lab {
  const [r, g, b] = [1, 3, 5].map((i) => toLinear(parseInt(hex.slice(i, i + 2), 16) / 255));
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

function oklabToHex([L, A, B]: Lab): string {
  const l = (L + 0.3963377774 * A + 0.2158037573 * B) ** 3;
  const m = (L - 0.1055613458 * A - 0.0638541728 * B) ** 3;
  const s = (L - 0.0894841775 * A - 1.291485548 * B) ** 3;
  const rgb = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  return (
    "#" +
    rgb
      .map((c) => Math.round(Math.min(1, Math.max(0, fromLinear(c))) * 255).toString(16).padStart(2, "0"))
      .join("")
  );
}

/** `first` at `share` (0 to 1) mixed with `second` in Oklab, as an sRGB hex colour. */
export function mixOklab(first: string, second: string, share: number): string {
  const a = hexToOklab(first);
  const b = hexToOklab(second);
  return oklabToHex([0, 1, 2].map((i) => a[i] * share + b[i] * (1 - share)) as Lab);
}

/** The colour of heat step `k`: amber at its step's share mixed with the panel colour. */
export function heatColor(k: number): string {
  return mixOklab(AMBER, PANEL, Math.round(heatSteps[k] * 100) / 100);
}
