// A deck that plays a song made of parts one after another on one audio element: a file whose
// format changes partway (recordings joined end to end, an Ogg chain of two codecs) is answered
// by the core as runs that the element plays each as a file of its own. Outwardly the deck is
// one song: its time and length are the song's, a seek lands in the part that holds the time,
// and the element's events between one part's end and the next part's start are not passed on
// (no pause, no end, no new header until the last part ends).
import type { PlaybackAnswer } from "../types";
import type { MediaDeck } from "./types";

/** One part: where it is read from and how long it plays, as the core measured it. */
export interface DeckPart {
  url: string;
  seconds: number;
}


const PARTS = "parts:";

/** The source to set on a deck for the core's answer. */
export function playableSource(answer: PlaybackAnswer, assetUrl: (path: string) => string): string {
  if (typeof answer === "string") return assetUrl(answer);
  const parts: DeckPart[] = answer.parts.map((p) => ({
    url: p.start !== undefined && p.end !== undefined ? `${assetUrl(p.path)}?part=${p.start}-${p.end}` : assetUrl(p.path),
    seconds: p.seconds,
  }));
  if (parts.length === 1) return parts[0].url;
  return PARTS + JSON.stringify(parts);
}

function partsOf(source: string): DeckPart[] | null {
  if (!source.startsWith(PARTS)) return null;
  try {
    const parts = JSON.parse(source.slice(PARTS.length)) as DeckPart[];
    return Array.isArray(parts) && parts.length > 0 ? parts : null;
  } catch {
    return null;
  }
}

const EVENTS = [
  "abort",
  "canplay",
  "canplaythrough",
  "durationchange",
  "emptied",
  "ended",
  "error",
  "loadeddata",
  "loadedmetadata",
  "loadstart",
  "pause",
  "play",
  "playing",
  "progress",
  "ratechange",
  "seeked",
  "seeking",
  "stalled",
  "suspend",
  "timeupdate",
  "volumechange",
  "waiting",
];

export class PartedDeck extends EventTarget implements MediaDeck {
  private parts: DeckPart[] | null = null;
  private starts: number[] = [];
  private source = "";
  private index = 0;
  /** Moving to another part: the element's events are the deck's own until it is there. */
  private moving = false;
  /** Whether the part being moved to plays once it is there, and from where in it. */
  private playOn = false;
  private startAt = 0;
  /** The first part's header has been read: the song's length is known. */
  private headerRead = false;

  constructor(readonly element: MediaDeck) {
    super();
    for (const type of EVENTS) element.addEventListener(type, () => this.relay(type));
  }

  get src(): string {
    return this.parts ? this.source : this.element.src;
  }
  set src(value: string) {
    const parts = partsOf(value);
    this.parts = parts;
    this.source = value;
    this.index = 0;
    this.moving = false;
    this.headerRead = false;
    this.starts = [];
    if (!parts) {
      this.element.src = value;
      return;
    }
    let at = 0;
    for (const p of parts) {
      this.starts.push(at);
      at += Math.max(0, p.seconds);
    }
    this.element.src = parts[0].url;
  }
  readingUrl(): string {
    return this.parts ? this.parts[this.index].url : this.element.src;
  }
  getAttribute(name: string): string | null {
    if (name === "src" && this.parts) return this.source;
    return this.element.getAttribute(name);
  }
  removeAttribute(name: string): void {
    if (name === "src") this.parts = null;
    this.element.removeAttribute(name);
  }

  get currentTime(): number {
    if (!this.parts) return this.element.currentTime;
    return this.starts[this.index] + (this.moving ? this.startAt : this.element.currentTime);
  }
  set currentTime(t: number) {
    if (!this.parts) {
      this.element.currentTime = t;
      return;
    }
    const k = this.partAt(t);
    const within = Math.max(0, t - this.starts[k]);
    if (k === this.index && !this.moving) {
      this.element.currentTime = within;
      return;
    }
    this.moveTo(k, within, this.moving ? this.playOn : !this.element.paused);
  }
  get duration(): number {
    if (!this.parts) return this.element.duration;
    if (!this.headerRead) return NaN;
    const last = this.parts.length - 1;
    return this.starts[last] + Math.max(0, this.parts[last].seconds);
  }
  get paused(): boolean {
    return this.moving ? !this.playOn : this.element.paused;
  }
  get readyState(): number {
    return this.element.readyState;
  }
  get error() {
    return this.element.error;
  }
  get volume(): number {
    return this.element.volume;
  }
  set volume(v: number) {
    this.element.volume = v;
  }
  get preload(): string {
    return this.element.preload;
  }
  set preload(v: string) {
    this.element.preload = v;
  }
  get crossOrigin(): string | null {
    return this.element.crossOrigin;
  }
  set crossOrigin(v: string | null) {
    this.element.crossOrigin = v;
  }

  play(): Promise<void> {
    if (this.moving) {
      this.playOn = true;
    }
    return this.element.play();
  }
  pause(): void {
    if (this.moving) this.playOn = false;
    this.element.pause();
  }
  load(): void {
    if (this.parts && this.index !== 0) {
      this.index = 0;
      this.moving = false;
      this.element.src = this.parts[0].url;
    }
    this.element.load();
  }

  /** The part that holds song time `t`: a time past the last part's end is in the last part. */
  private partAt(t: number): number {
    let k = 0;
    while (k + 1 < this.starts.length && t >= this.starts[k + 1]) k++;
    return k;
  }

  private moveTo(k: number, within: number, play: boolean) {
    if (!this.parts) return;
    this.index = k;
    this.moving = true;
    this.playOn = play;
    this.startAt = within;
    this.element.src = this.parts[k].url;
    if (play) this.element.play().catch(() => {});
  }

  private relay(type: string) {
    const parts = this.parts;
    if (!parts) {
      this.dispatchEvent(new Event(type));
      return;
    }
    const last = this.index === parts.length - 1;
    if (type === "pause" && !last && (this.element as { ended?: boolean }).ended) return;
    if (type === "ended" && !last) {
      // The next part goes on where this one stopped.
      this.moveTo(this.index + 1, 0, true);
      return;
    }
    if (this.moving) {
      if (type === "loadedmetadata") {
        if (this.startAt > 0) this.element.currentTime = this.startAt;
        if (!this.playOn) this.moving = false;
        else if (!this.element.paused) this.moving = false;
        return;
      }
      if (type === "playing") this.moving = false;
      else if (type === "error") this.moving = false;
      else return;
    }
    if (type === "loadedmetadata") {
      if (this.index !== 0) return;
      this.headerRead = true;
    }
    this.dispatchEvent(new Event(type));
  }
}
