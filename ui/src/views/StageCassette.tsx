// The big cassette of the now-playing pages. Its reels turn and its tape packs slide on the
// stage's frames, with the spectrum's, so that one redraw of the window serves both; the reels
// are layers of their own, so that a turn repaints nothing.
import { useMemo } from "react";
import { TurningCassette, type TurningCassetteProps } from "../cassette/TurningCassette";
import type { Ticker } from "../library/poseClock";
import { frameLoop, windowFrames, type FrameSource } from "./stageFrames";

export interface StageCassetteProps extends Omit<TurningCassetteProps, "ticker"> {
  /** The frames the reels turn on (tests give their own). */
  frames?: FrameSource;
}

/** The cassette as wide as its box, with a deep drop shadow, its reels turned by the stage. */
export function StageCassette({ frames = windowFrames, ...cassette }: StageCassetteProps) {
  const ticker = useMemo<Ticker>(() => (step) => frameLoop(step, frames), [frames]);
  return <TurningCassette {...cassette} ticker={ticker} />;
}
