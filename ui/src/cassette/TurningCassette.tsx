// The turning cassette of the library's pages, its reels on the playing song's slow clock by
// default (LayeredCassette.tsx draws it). The mini player's window, which has no player, draws
// LayeredCassette with a clock of its own.
import { songTicker } from "../library/poseClock";
import { timerTicker, type Ticker } from "../library/ticker";
import { LayeredCassette, type LayeredCassetteProps } from "./LayeredCassette";

export { progressStep, useShownProgress, useTurningReels } from "./LayeredCassette";

export interface TurningCassetteProps extends Omit<LayeredCassetteProps, "reelTicker" | "turnMs" | "progressSteps" | "slideTicker"> {
  /** The clock the reels turn and the packs slide on: by default the playing song's poses for the reels and a slow timer for the packs. */
  ticker?: Ticker;
}

/** The cassette as wide as its box, with a drop shadow, its reels turning on layers of their own. */
export function TurningCassette({ ticker, ...cassette }: TurningCassetteProps) {
  return <LayeredCassette {...cassette} reelTicker={ticker ?? songTicker} slideTicker={ticker ?? timerTicker} />;
}
