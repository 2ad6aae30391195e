/** The main window's frame that index.html draws before any script runs. */
const FRAME_PLACEHOLDER_ID = "frame-placeholder";

/**
 * "1" while the library has a music folder: the next start's first script (public/frame.js)
 * then draws the library's frame, and otherwise the plain background.
 */
export const LIBRARY_FRAME_KEY = "zunavo.libraryFrame";

/** Removes the frame index.html drew, once the page shows its own (or needs none). */
export function removeFramePlaceholder(): void {
  document.getElementById(FRAME_PLACEHOLDER_ID)?.remove();
}

/** Remembers for the next start whether the library has a music folder, so which frame to draw first. */
export function rememberLibraryFrame(hasMusicFolder: boolean): void {
  try {
    if (hasMusicFolder) localStorage.setItem(LIBRARY_FRAME_KEY, "1");
    else localStorage.removeItem(LIBRARY_FRAME_KEY);
  } catch {
    // Storage may be unavailable: the next start then draws the plain background.
  }
}
