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
