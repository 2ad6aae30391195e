// Timed lyrics: reading LRC text (or plain text) and finding the line sung at a moment.
export interface LyricLine {
  time: number | null;
  text: string;
}

export interface ParsedLyrics {
  synced: boolean;
  lines: LyricLine[];
}

const ID_TAG = /^\s*\[(ti|ar|al|by|re|ve|length|offset|au|la):(.*)\]\s*$/i;
const TIME_TAG = /\[(\d{1,3}):(\d{1,2})(?:[.:](\d{1,3}))?\]/g;

export function parseLrc(text: string): ParsedLyrics {
  let offset = 0;
  const synced: LyricLine[] = [];
  const plain: LyricLine[] = [];
  for (const line of text.replace(/\r/g, "").split("\n")) {
    const id = ID_TAG.exec(line);
    if (id) {
      if (id[1].toLowerCase() === "offset") {
        const n = /^\s*([+-]?\d+)/.exec(id[2]);
        offset = (n ? parseInt(n[1], 10) : 0) / 1000;
      }
      continue;
    }
    const tags = [...line.matchAll(TIME_TAG)];
    if (tags.length > 0) {
      const body = line.replace(TIME_TAG, "").trim();
      for (const t of tags) {
        const fraction = t[3] ? parseInt(t[3], 10) / 10 ** t[3].length : 0;
        synced.push({ time: parseInt(t[1], 10) * 60 + parseInt(t[2], 10) + fraction, text: body });
      }
    } else {
      const body = line.trim();
      if (body === "" && plain.length === 0) continue;
      plain.push({ time: null, text: body });
    }
  }
  if (synced.length > 0) {
    const lines = synced
      .map((l, i) => ({ line: { time: Math.max(0, (l.time as number) - offset), text: l.text }, i }))
      .sort((a, b) => (a.line.time as number) - (b.line.time as number) || a.i - b.i)
      .map((x) => x.line);
    return { synced: true, lines };
  }
  while (plain.length > 0 && plain[plain.length - 1].text === "") plain.pop();
  return { synced: false, lines: plain };
}

/** The last line whose time is at or before `t` (the later one among equal times), or −1. */
export function findLyricLine(lines: readonly LyricLine[], t: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  let answer = -1;
  while (lo <= hi) {
    const mid = Math.floor((lo + hi) / 2);
    const time = lines[mid].time ?? Infinity;
    if (time <= t) {
      answer = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return answer;
}

/** The side panel's default when none is stored: lyrics only when the older switch said so. */
export function defaultNowPlayingPanel(): "lyrics" | "queue" {
  try {
    return window.localStorage.getItem("zuna.showLyrics") === "on" ? "lyrics" : "queue";
  } catch {
    return "queue";
  }
}

/** "Song 3 of 10 · 7 songs left (26 min)". */
export function queuePanelMeta(index: number, length: number, remainingSeconds: number): string {
  if (length === 0) return "Nothing queued";
  const remaining = Math.max(0, length - index - 1);
  let text = `Song ${index + 1} of ${length}`;
  if (remaining > 0) {
    text += ` · ${remaining.toLocaleString()} song${remaining === 1 ? "" : "s"} left`;
    if (remainingSeconds > 60) text += ` (${Math.round(remainingSeconds / 60)} min)`;
  }
  return text;
}
