// The page's player as the tests read it.
import { evaluate, waitFor } from "./app.mjs";

/** The player's state: the current song's title, its index in the queue, playing, position, queue. */
export const playerState = (page) =>
  evaluate(page, () => {
    const s = window.__zunavoAudio.player.getState();
    return { title: s.current?.title ?? null, index: s.index, isPlaying: s.isPlaying, position: s.position, queue: s.queue };
  });

/** Waits until the song `title` is current and paused (as a restored song is); gives the state. */
export const restoredSong = (page, title) =>
  waitFor(`"${title}" restored`, async () => {
    const s = await playerState(page);
    return s.title === title && !s.isPlaying ? s : null;
  });

/**
 * Starts recording each "Can't play" notice the page shows, once per text: in `window.__notices`,
 * a Map from the notice's text to what `window.__mediaErrors` counted when it came (0 where
 * nothing counts). `notices(page)` gives them as [text, count] pairs.
 */
export function watchNotices(page) {
  return evaluate(page, () => {
    window.__notices = new Map();
    const look = () =>
      document.body.innerText
        .split("\n")
        .filter((line) => line.startsWith("Can't play") && !window.__notices.has(line))
        .forEach((line) => window.__notices.set(line, window.__mediaErrors ?? 0));
    window.__noticeWatch = new MutationObserver(look);
    window.__noticeWatch.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
}

export const notices = (page) => evaluate(page, () => [...window.__notices]);
