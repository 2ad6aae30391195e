// The big cassette of the now-playing pages. Its reels are turned on the stage's frames (with
// the spectrum's, so that one redraw of the window serves both) instead of by the style sheet's
// animation, which runs at the display's full rate; they keep their angle when they stop and go
// on from there, and they stop while nobody can see them. Its tape packs follow the position in
// steps too small to see, and slide to a new place on the same frames rather than by the style
// sheet's transition. The cassette is a layer of its own over its deep shadow, so that a turn
// of the reels repaints the reels alone, not the blurred shadow and the backdrop under them.
import { useEffect, useRef, useState, type RefObject } from "react";
import { Cassette, type CassetteProps } from "../cassette/Cassette";
import { frameLoop, reducedMotion, useSeen, windowFrames, type FrameSource } from "./stageFrames";

/** One turn of a reel, in milliseconds. */
const TURN_MS = 2400;
/** How long the tape packs take to slide to a new place, in milliseconds. */
const SLIDE_MS = 600;
/** Steps of the side's progress shown: a step moves a pack by under a quarter pixel at the widest. */
const PROGRESS_STEPS = 256;

/**
 * The side's progress as the packs show it: `progress` in steps of 1/256, a step to the next
 * one taken at once, a longer way (a seek, another song) slid over 0.6 s on the stage's frames.
 */
export function useShownProgress(progress: number, frames: FrameSource = windowFrames): number {
  const target = Number.isFinite(progress) ? Math.round(progress * PROGRESS_STEPS) / PROGRESS_STEPS : 0;
  const [shown, setShown] = useState(target);
  const now = useRef(target);
  useEffect(() => {
    const from = now.current;
    if (Math.abs(target - from) * PROGRESS_STEPS <= 1.000001) {
      now.current = target;
      setShown(target);
      return;
    }
    let time = 0;
    return frameLoop((elapsed) => {
      time += elapsed;
      const f = Math.min(1, time / SLIDE_MS);
      now.current = from + (target - from) * f;
      setShown(now.current);
      return f < 1;
    }, frames);
  }, [target, frames]);
  return shown;
}

/**
 * Turns the reels (`.reel`) inside the element by the stage's frames while `spinning` and
 * while the element can be seen; the angle is kept between runs and given to reels drawn anew.
 */
export function useTurningReels(ref: RefObject<HTMLElement>, spinning: boolean, frames: FrameSource = windowFrames): void {
  const angle = useRef(0);
  const seen = useSeen(ref);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      for (const reel of el.querySelectorAll<SVGElement>(".reel")) reel.style.transform = `rotate(${angle.current}deg)`;
    };
    place();
    if (!spinning || !seen || reducedMotion()) return;
    return frameLoop((elapsed) => {
      angle.current = (angle.current + (360 * elapsed) / TURN_MS) % 360;
      place();
      return true;
    }, frames);
  }, [ref, spinning, seen, frames]);
}

/**
 * The cassette's outline, the shape its shadow is cast by: the shell, 2 to 398 across and 2 to
 * 254 down the drawing's 400 × 256, its corners rounded by 19 (the stroke included).
 */
function Outline() {
  return (
    <div
      aria-hidden
      className="absolute drop-shadow-2xl"
      style={{ inset: `${(2 / 256) * 100}% ${(2 / 400) * 100}%`, borderRadius: `${(19 / 400) * 100}% / ${(19 / 256) * 100}%`, background: "#1f1814" }}
    />
  );
}

export interface StageCassetteProps extends Omit<CassetteProps, "className" | "frame"> {
  /** The frames the reels turn on (tests give their own). */
  frames?: FrameSource;
}

/** The cassette as wide as its box, with a deep drop shadow, its reels turned by the stage. */
export function StageCassette({ frames, progress = 0, ...cassette }: StageCassetteProps) {
  const box = useRef<HTMLDivElement>(null);
  useTurningReels(box, cassette.spinning ?? false, frames);
  const shown = useShownProgress(progress, frames);
  return (
    <div ref={box} className="stage-reels relative">
      <Outline />
      <Cassette {...cassette} progress={shown} className="relative w-full" frame={{ style: { willChange: "transform" } }} />
    </div>
  );
}
