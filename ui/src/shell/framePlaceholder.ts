/** The main window's frame that index.html draws before any script runs. */
const FRAME_PLACEHOLDER_ID = "frame-placeholder";

/** Removes the frame index.html drew, once the page shows its own (or needs none). */
export function removeFramePlaceholder(): void {
  document.getElementById(FRAME_PLACEHOLDER_ID)?.remove();
}
