// A big cassette whose reels turn and whose tape winds while a song plays, cheap to watch where
// the web engine paints in software. A style-sheet animation inside the picture would redraw the
// whole picture (its label, gradients and text) on every display frame, and a transition of the
// tape packs on every time update another 0.6 s of such frames. Here the picture is a layer of
// its own over its deep shadow, drawn without its reels; each reel is a small picture on a layer
// of its own over it, turned by a transform on the ticks of a clock the caller chooses, so that a
// turn is only composited. The reels keep their angle when they stop, go on from there, and stand
// still while nobody can see them. The tape packs follow the position in steps too small to see
// and slide to a new place on a slow clock rather than by the style sheet's transition.
import { memo, useEffect, useRef, useState, type RefObject } from "react";
import { reducedMotion, useSeen } from "../views/stageFrames";
import { timerTicker, type Ticker } from "../library/ticker";
import { Cassette, REEL_RADIUS, REEL_XS, REEL_Y, ReelParts, type CassetteProps } from "./Cassette";

/** One turn of a reel, in milliseconds. */
const TURN_MS = 2400;
/** How long the tape packs take to slide to a new place, in milliseconds. */
const SLIDE_MS = 600;
/** Steps of the side's progress shown: a step moves a pack by under a quarter pixel at the widest. */
const PROGRESS_STEPS = 256;

/** `progress` as the packs show it, in `steps` steps (1/256 by default; 0 for no number). */
export function progressStep(progress: number, steps = PROGRESS_STEPS): number {
  return Number.isFinite(progress) ? Math.round(progress * steps) / steps : 0;
}

/**
 * The side's progress as the packs show it: `progress` in `steps` steps, a step to the next
 * one taken at once, a longer way (a seek, another song) slid linearly over 0.6 s on `ticker`.
 */
export function useShownProgress(progress: number, ticker: Ticker, steps = PROGRESS_STEPS): number {
  const target = progressStep(progress, steps);
  const [shown, setShown] = useState(target);
  const now = useRef(target);
  useEffect(() => {
    const from = now.current;
    if (Math.abs(target - from) * steps <= 1.000001) {
      now.current = target;
      setShown(target);
      return;
    }
    let time = 0;
    return ticker((elapsed) => {
      time += elapsed;
      const f = Math.min(1, time / SLIDE_MS);
      now.current = from + (target - from) * f;
      setShown(now.current);
      return f < 1;
    });
  }, [target, ticker, steps]);
  return shown;
}

/**
 * Turns the reels (`[data-reel]`) inside the element on `ticker` while `spinning` and while the
 * element can be seen; the angle is kept between runs and given to reels drawn anew.
 */
export function useTurningReels(ref: RefObject<HTMLElement>, spinning: boolean, ticker: Ticker, turnMs = TURN_MS): void {
  const angle = useRef(0);
  const seen = useSeen(ref);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      for (const reel of el.querySelectorAll<SVGElement>("[data-reel]")) reel.style.transform = `rotate(${angle.current}deg)`;
    };
    place();
    if (!spinning || !seen || reducedMotion()) return;
    return ticker((elapsed) => {
      angle.current = (angle.current + (360 * elapsed) / turnMs) % 360;
      place();
      return true;
    });
  }, [ref, spinning, seen, ticker, turnMs]);
}

/**
 * The cassette's outline, the shape its shadow is cast by: the shell, 2 to 398 across and 2 to
 * 254 down the drawing's 400 × 256, its corners rounded by 19 (the stroke included).
 */
function Outline({ shadowClass }: { shadowClass: string }) {
  return (
    <div
      aria-hidden
      className={`absolute ${shadowClass}`}
      style={{ inset: `${(2 / 256) * 100}% ${(2 / 400) * 100}%`, borderRadius: `${(19 / 400) * 100}% / ${(19 / 256) * 100}%`, background: "#1f1814" }}
    />
  );
}

const pct = (v: number, of: number) => `${(v / of) * 100}%`;

/** A reel as a picture of its own, placed over where the cassette would draw it. */
function ReelLayer({ cx, spinning }: { cx: number; spinning: boolean }) {
  const left = cx - REEL_RADIUS;
  const top = REEL_Y - REEL_RADIUS;
  const size = 2 * REEL_RADIUS;
  return (
    <svg
      aria-hidden
      data-reel=""
      className={spinning ? "reel running" : "reel"}
      viewBox={`${left} ${top} ${size} ${size}`}
      style={{
        position: "absolute",
        left: pct(left, 400),
        top: pct(top, 256),
        width: pct(size, 400),
        height: pct(size, 256),
        willChange: "transform",
      }}
    >
      <ReelParts cx={cx} />
    </svg>
  );
}

/** The picture redrawn only when what it shows changes, on a layer of its own. */
const Picture = memo(Cassette);
const LAYER = { style: { willChange: "transform" } } as const;

/**
 * The deep shadow under a big cassette, as a box shadow of its outline. A drop-shadow filter
 * draws the same shadow of the opaque outline, but the web engine keeps a filter's blurred result
 * for each element it was drawn for, and does not give it back while the page lives: a cassette
 * drawn anew at every visit to a page grew the page's process at every visit. A box shadow's blur
 * is kept for its shape and size, and the next visit's cassette finds it there.
 */
export const DEEP_SHADOW = "shadow-[0_25px_25px_rgb(0_0_0/0.15)]";
/** A lighter one, for a cassette among others. */
export const LIGHT_SHADOW = "shadow-[0_20px_13px_rgb(0_0_0/0.03),0_8px_5px_rgb(0_0_0/0.08)]";

/**
 * A still cassette as wide as its box, over the box shadow of its outline (see `DEEP_SHADOW`),
 * for the pages that draw it anew at every visit: the album grid, a mixtape's page.
 */
export function ShadowedCassette({ shadowClass, ...cassette }: Omit<CassetteProps, "className"> & { shadowClass: string }) {
  return (
    <div className="relative">
      <Outline shadowClass={shadowClass} />
      <Cassette {...cassette} className="relative block w-full" />
    </div>
  );
}

export interface LayeredCassetteProps extends Omit<CassetteProps, "className" | "frame" | "reelsApart"> {
  /** The clock the reels turn on. */
  reelTicker: Ticker;
  /** One turn of the reels in milliseconds of that clock (2.4 s by default). */
  turnMs?: number;
  /** Steps of the side's progress the packs show (256 by default): fewer for a small cassette. */
  progressSteps?: number;
  /** The clock the packs slide on: a slow timer by default. */
  slideTicker?: Ticker;
  /** The class of the outline's shadow, a box shadow (see `DEEP_SHADOW`): a deep one by default; null for none. */
  shadowClass?: string | null;
}

/** The cassette as wide as its box, with a shadow, its reels turning on layers of their own. */
export function LayeredCassette({
  reelTicker, turnMs = TURN_MS, progressSteps = PROGRESS_STEPS, slideTicker = timerTicker, progress = 0, spinning = false,
  shadowClass = DEEP_SHADOW, ...cassette
}: LayeredCassetteProps) {
  const box = useRef<HTMLDivElement>(null);
  useTurningReels(box, spinning, reelTicker, turnMs);
  const shown = useShownProgress(progress, slideTicker, progressSteps);
  return (
    <div ref={box} className="turning-cassette relative">
      {shadowClass !== null && <Outline shadowClass={shadowClass} />}
      <Picture {...cassette} spinning={spinning} progress={shown} reelsApart className="relative block w-full" frame={LAYER} />
      {REEL_XS.map((cx) => (
        <ReelLayer key={cx} cx={cx} spinning={spinning} />
      ))}
    </div>
  );
}
