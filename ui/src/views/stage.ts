// The big cassette of the now-playing pages: as wide as its column allows, at most 640 px, and no
// taller than the page area leaves once the rest of the stage under it is placed, so that the
// whole stage stays in view above the player bar without scrolling.

/** The window's height outside the page's scroll box: the top bar and the player bar, and 2 px against rounding. */
const FRAME_HEIGHT = 56 + 88 + 2;
/** The smallest cassette width, kept however short the window gets (the page scrolls then). */
const MIN_WIDTH = 240;

/**
 * The CSS width of the big cassette (and of the spectrum under it) when `beside` pixels of the
 * page area's height go to everything above and below the cassette.
 */
export function stageWidth(beside: number): string {
  const fit = `calc((100vh - ${FRAME_HEIGHT + beside}px) * 400 / 256)`;
  return `min(640px, 90%, max(${MIN_WIDTH}px, ${fit}))`;
}

/** Steps of the tape's progress the big cassette shows: finer ones move a tape pack by less than a quarter pixel. */
const PROGRESS_STEPS = 256;

/**
 * The share of the side the big cassette shows: the position's share in steps too fine to see,
 * so that the tape packs are redrawn (and slide) every few seconds instead of on every position
 * update.
 */
export function shownProgress(progress: number): number {
  return Math.round(progress * PROGRESS_STEPS) / PROGRESS_STEPS;
}
