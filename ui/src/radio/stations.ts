// What the radio page says about a station, and how it tells two stations apart.
import type { Station } from "../types";

/** Search suggestions shown as buttons under the search field. */
export const quickTags = ["tamil", "carnatic", "devotional", "malayalam", "telugu", "hindi", "classical", "jazz", "lofi"];

/** Two stations are the same when their directory ids match, else when their links do. */
export function sameStation(a: Station, b: Station): boolean {
  if (a.uuid != null && b.uuid != null) return a.uuid === b.uuid;
  return a.url === b.url;
}

/** "India · MP3 128 kbps · a, b, c": country, format and the first three tags. */
export function stationLine(s: Station): string {
  const format = [s.codec, s.bitrate != null ? `${s.bitrate} kbps` : null].filter(Boolean).join(" ");
  const tags = s.tags ? s.tags.split(",").slice(0, 3).join(", ") : "";
  return [s.country ?? "", format, tags].filter((part) => part !== "").join(" · ");
}

/** The name a station added by its link gets: the typed name, else the link's host, else "Radio". */
export function nameForLink(name: string, link: string): string {
  const typed = name.trim();
  if (typed !== "") return typed;
  try {
    const host = new URL(link.trim()).hostname;
    if (host !== "") return host;
  } catch {
    // Not an address: the generic name.
  }
  return "Radio";
}

/** A station typed in by its link, as the core saves it. */
export function linkStation(name: string, link: string): Station {
  return {
    id: 0, uuid: null, name: nameForLink(name, link), url: link.trim(),
    homepage: null, favicon: null, country: null, codec: null, bitrate: null, tags: null,
  };
}

/** A search tag as its button shows it. */
export function capitalise(tag: string): string {
  return tag.charAt(0).toUpperCase() + tag.slice(1);
}
