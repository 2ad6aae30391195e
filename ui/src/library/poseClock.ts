// The slow clock of everything that moves with the playing song (the playing bars, the turning
// reels). Where the web engine paints in software, every frame that changes anything on screen
// costs the compositing of the whole window, however small the change: things that moved at the
// display's rate cost several times what the rest of the page does while a song plays. So they
// take a new pose only on the player's time updates (about four a second, when the seek bar
// moves and the window is redrawn anyway) and once between two of them, all on the same frames.
import { usePlayerStore } from "../player/playerStore";

/** The player's time updates come about this often while a song plays (the media element's rate). */
export const UPDATE_MS = 250;
/** Poses per time update: one on the update and the others evenly spaced before the next. */
export const POSES_PER_UPDATE = 2;
/** Milliseconds between two poses. */
export const POSE_MS = UPDATE_MS / POSES_PER_UPDATE;

/** Takes a pose for the song's time in milliseconds. */
export type Pose = (songMs: number) => void;

const poses = new Set<Pose>();
let stopListening: (() => void) | null = null;
let between: ReturnType<typeof setTimeout>[] = [];

function clearBetween() {
  for (const timer of between) clearTimeout(timer);
  between = [];
}

function poseAll(ms: number) {
  for (const pose of [...poses]) pose(ms);
}

/** A time update of the player: a pose now and the ones between it and the next update. */
function onTime(seconds: number) {
  clearBetween();
  const ms = seconds * 1000;
  poseAll(ms);
  for (let k = 1; k < POSES_PER_UPDATE; k++) between.push(setTimeout(() => poseAll(ms + k * POSE_MS), k * POSE_MS));
}

/**
 * Calls `pose` with the song's time at once and then on the slow clock, until the answered
 * function is called. The player is listened to only while someone takes poses.
 */
export function onPoses(pose: Pose): () => void {
  poses.add(pose);
  pose(usePlayerStore.getState().position * 1000);
  stopListening ??= usePlayerStore.subscribe((s, old) => {
    if (s.position !== old.position) onTime(s.position);
  });
  return () => {
    poses.delete(pose);
    if (poses.size > 0) return;
    clearBetween();
    stopListening?.();
    stopListening = null;
  };
}

/**
 * Calls `step` with the milliseconds since its previous call (0 on the first) and goes on while
 * it answers true; answers a function that stops it. The stage's display frames are one; the
 * slow clocks below are others.
 */
export type Ticker = (step: (elapsed: number) => boolean) => () => void;

/**
 * Steps on the playing song's poses, each with the song time since the previous one: a seek or
 * the next song counts as no more than one time update's worth.
 */
export const songTicker: Ticker = (step) => {
  let last: number | null = null;
  let done = false;
  let stop: (() => void) | null = null;
  stop = onPoses((ms) => {
    if (done) return;
    const elapsed = last === null ? 0 : Math.min(Math.max(0, ms - last), UPDATE_MS);
    last = ms;
    if (step(elapsed)) return;
    done = true;
    stop?.();
  });
  if (done) stop();
  return () => {
    done = true;
    stop?.();
  };
};

/** Steps every POSE_MS of wall time, whether a song plays or not. */
export const timerTicker: Ticker = (step) => {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const next = () => {
    timer = setTimeout(() => {
      timer = null;
      if (step(POSE_MS)) next();
    }, POSE_MS);
  };
  if (step(0)) next();
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
};
