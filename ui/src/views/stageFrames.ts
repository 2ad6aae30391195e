// The animation frames of the now-playing stage (its spectrum and turning reels). Where the web
// engine paints in software, every frame that changes anything on screen costs the whole
// window's compositing, so the stage draws at a fixed, lower rate than the display's, and
// every loop at that rate steps on the same display frames: the window is redrawn once for all
// of them. A loop runs only while the user can see the stage.
import { useEffect, useState, type RefObject } from "react";
import { useUiStore } from "../stores/uiStore";

/** Where frames come from: the window's animation frames, or a test's. */
export interface FrameSource {
  request(callback: (now: number) => void): number;
  cancel(handle: number): void;
}

export const windowFrames: FrameSource = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/** The stage's frames a second, at most. */
export const STAGE_FPS = 30;

/** One display frame at 60 Hz, in milliseconds: the unit of the spectrum's per-frame rates. */
export const DISPLAY_FRAME_MS = 1000 / 60;

/**
 * Calls `step` on frames of `source`, at most `fps` times a second: on the first frame in each
 * slot of 1/fps s, the slots counted from the clock's origin, so that loops at the same rate step
 * on the same frames. `step` gets the milliseconds since its previous call (0 on the first) and
 * answers whether to go on. Answers a function that stops the loop.
 */
export function frameLoop(
  step: (elapsed: number) => boolean,
  source: FrameSource = windowFrames,
  fps: number = STAGE_FPS,
): () => void {
  const slotMs = 1000 / fps;
  let handle = 0;
  let stopped = false;
  let lastSlot = -Infinity;
  let lastTime: number | null = null;
  const frame = (now: number) => {
    if (stopped) return;
    const slot = Math.floor(now / slotMs);
    if (slot !== lastSlot) {
      lastSlot = slot;
      const elapsed = lastTime === null ? 0 : Math.max(0, now - lastTime);
      lastTime = now;
      if (!step(elapsed)) {
        stopped = true;
        return;
      }
    }
    handle = source.request(frame);
  };
  handle = source.request(frame);
  return () => {
    stopped = true;
    source.cancel(handle);
  };
}

const documentShown = () => typeof document === "undefined" || document.visibilityState !== "hidden";

/**
 * Whether the user can see the element: the window is not hidden (minimised, on another
 * desktop, in the tray), the element lies within the window, and no dialog covers the page.
 */
export function useSeen(ref: RefObject<Element>): boolean {
  const [shown, setShown] = useState(documentShown);
  const [inView, setInView] = useState(true);
  const covered = useUiStore((s) => s.dialog !== null);

  useEffect(() => {
    const update = () => setShown(documentShown());
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);

  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      const last = entries[entries.length - 1];
      if (last) setInView(last.isIntersecting);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);

  return shown && inView && !covered;
}

/** Whether the user asks for reduced motion. */
export function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}
