// A mixtape's saves go to the core one at a time per playlist, in the order they were made. Each
// save carries the whole value of its kind (the meta, or the arrangement of both sides), so a
// save still waiting when a newer one of the same kind arrives is dropped: the newest always
// lands last and a quick series of edits never lands out of order.

export type SaveKind = "meta" | "arrange";
type Save = () => Promise<void>;

interface Lane {
  waiting: Map<SaveKind, Save>;
  running: Promise<void> | null;
}

const lanes = new Map<number, Lane>();

async function drain(playlistId: number, lane: Lane): Promise<void> {
  for (;;) {
    const next = lane.waiting.entries().next();
    if (next.done) break;
    const [kind, save] = next.value;
    lane.waiting.delete(kind);
    try {
      await save();
    } catch {
      // Each save reports its own failure; the next one still goes.
    }
  }
  lane.running = null;
  lanes.delete(playlistId);
}

/** Queues a save of this playlist behind the ones already sent. */
export function queueSave(playlistId: number, kind: SaveKind, save: Save): void {
  let lane = lanes.get(playlistId);
  if (!lane) {
    lane = { waiting: new Map(), running: null };
    lanes.set(playlistId, lane);
  }
  // A replaced save moves to the end: it is the newest.
  lane.waiting.delete(kind);
  lane.waiting.set(kind, save);
  if (!lane.running) lane.running = drain(playlistId, lane);
}

/** Resolves once every save of this playlist queued so far has been made. */
export async function savesSettled(playlistId: number): Promise<void> {
  for (let lane = lanes.get(playlistId); lane?.running; lane = lanes.get(playlistId)) await lane.running;
}
