// The three bars that mark the playing song. They take a new pose on the playing song's slow
// clock (poseClock.ts) rather than at the display's rate, and they stand still where no one sees
// them: scrolled out of view (a windowed list keeps a few rows out of view), under a dialog or in
// a hidden window.
import { useEffect, useRef } from "react";
import { joinClasses } from "../ui/format";
import { reducedMotion, useSeen } from "../views/stageFrames";
import { onPoses } from "./poseClock";

/** One turn of a bar: from 30 % of its height up to the full height and back, in ms. */
const BAR_CYCLE_MS = 900;
/** How far into the turn each bar is, in ms: the second and third follow the first by a third of it. */
const BAR_OFFSETS_MS = [0, 300, 600];

/** A bar's height scale `ms` into its turn: 0.3 at the start and the end, 1 halfway, eased in and out. */
function barScale(ms: number): number {
  const phase = (((ms % BAR_CYCLE_MS) + BAR_CYCLE_MS) % BAR_CYCLE_MS) / BAR_CYCLE_MS;
  const rise = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  return 0.3 + 0.7 * rise * rise * (3 - 2 * rise);
}

/** Makes the bars in `box` move with the song's own clock; answers the function that stops them. */
function startMoving(box: HTMLElement): () => void {
  const stop = onPoses((ms) => {
    Array.from(box.children).forEach((bar, k) => {
      (bar as HTMLElement).style.transform = `scaleY(${barScale(ms + (BAR_OFFSETS_MS[k] ?? 0)).toFixed(3)})`;
    });
  });
  return () => {
    stop();
    // Back at rest (the style sheet's pose) until they move again.
    for (const bar of Array.from(box.children)) (bar as HTMLElement).style.transform = "";
  };
}

/** Three bars that dance while the song plays, where they can be seen. */
export function PlayingBars({ playing, className }: { playing: boolean; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const seen = useSeen(ref);
  const moves = playing && seen && !reducedMotion();
  useEffect(() => {
    const box = ref.current;
    return moves && box ? startMoving(box) : undefined;
  }, [moves]);
  return (
    <span
      ref={ref}
      role="img"
      aria-label="Now playing"
      className={joinClasses("eq inline-flex items-end gap-[2px] h-3", playing && "running", className)}
    >
      <i />
      <i />
      <i />
    </span>
  );
}
