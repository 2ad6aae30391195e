// Keeps the mini player and the tray in step with the main window's player, and carries out the
// transport commands they send back.
import type { StoreApi } from "zustand";
import type { PlayerStore } from "./engine";

/** The player as other windows see it (keys in this order). */
export interface PlayerState {
  songId: number | null;
  title: string | null;
  artist: string | null;
  album: string | null;
  albumId: number | null;
  artworkPath: string | null;
  isPlaying: boolean;
  position: number;
  duration: number;
  hasQueue: boolean;
  radio: boolean;
}

export interface PlayerCommand {
  action: string;
  value?: unknown;
}

type SnapshotSource = Pick<PlayerStore, "current" | "radio" | "isPlaying" | "position" | "duration" | "queue">;

export function playerSnapshot(s: SnapshotSource): PlayerState {
  if (s.radio) {
    const name = s.radio.station.name;
    return {
      songId: null,
      title: s.radio.title ?? name,
      artist: name,
      album: name,
      albumId: null,
      artworkPath: null,
      isPlaying: s.isPlaying,
      position: s.position,
      duration: 0,
      hasQueue: true,
      radio: true,
    };
  }
  const song = s.current;
  return {
    songId: song?.id ?? null,
    title: song?.title ?? null,
    artist: song?.artist ?? null,
    album: song?.album ?? null,
    albumId: song?.albumId ?? null,
    artworkPath: song?.artworkPath ?? null,
    isPlaying: s.isPlaying,
    position: s.position,
    duration: s.duration,
    hasQueue: s.queue.length > 0,
    radio: false,
  };
}

export interface SyncDeps {
  store: StoreApi<PlayerStore>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(name: string, payload: unknown): Promise<unknown> | void;
  listen(name: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
  now?: () => number;
}

const THROTTLE_MS = 500;

/** Runs a transport command from the tray or the mini player. */
export function runPlayerCommand(store: StoreApi<PlayerStore>, command: unknown): void {
  if (!command || typeof command !== "object") return;
  const { action, value } = command as PlayerCommand;
  const player = store.getState();
  switch (action) {
    case "toggle":
      player.toggle();
      break;
    case "next":
      player.next();
      break;
    case "prev":
      player.prev();
      break;
    case "seek":
      if (typeof value === "number" && Number.isFinite(value)) player.seek(value);
      break;
  }
}

/**
 * Starts publishing `player-state` and hearing `player-command`; returns the stop function.
 * Snapshots that only move the position go out at most every 500 ms; the last one held back is
 * sent once that interval has passed, so the other windows end on the player's latest state.
 */
export function startPlayerSyncWith(deps: SyncDeps): () => void {
  const now = deps.now ?? Date.now;
  let lastSent = 0;
  let lastKey = "";
  let stopped = false;
  let trailing: ReturnType<typeof setTimeout> | null = null;

  const send = (snap: PlayerState) => {
    if (trailing !== null) clearTimeout(trailing);
    trailing = null;
    lastSent = now();
    void Promise.resolve(deps.emit("player-state", snap)).catch(() => {});
  };

  const publish = (forced: boolean) => {
    const snap = playerSnapshot(deps.store.getState());
    const key = [snap.songId, snap.title, snap.isPlaying, snap.hasQueue].map(String).join("|");
    if (key !== lastKey) {
      lastKey = key;
      deps.invoke("now_playing", { title: snap.title, artist: snap.artist, playing: snap.isPlaying }).catch(() => {});
    } else if (!forced) {
      const wait = THROTTLE_MS - (now() - lastSent);
      if (wait > 0) {
        // Held back: the store as it is when the interval ends goes out then.
        trailing ??= setTimeout(() => {
          trailing = null;
          if (!stopped) publish(false);
        }, wait);
        return;
      }
    }
    send(snap);
  };

  const unsubscribe = deps.store.subscribe(() => publish(false));
  const unlisteners: Promise<() => void>[] = [
    deps.listen("player-command", ({ payload }) => runPlayerCommand(deps.store, payload)),
    deps.listen("player-state-request", () => publish(true)),
  ];
  publish(true);

  return () => {
    if (stopped) return;
    stopped = true;
    if (trailing !== null) clearTimeout(trailing);
    trailing = null;
    unsubscribe();
    for (const pending of unlisteners) pending.then((stop) => stop(), () => {});
  };
}
