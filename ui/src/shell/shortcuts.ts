// The main window's keyboard shortcuts.
import { useEffect } from "react";
import { useUiStore } from "../stores/uiStore";
import { toggleSongFavorite } from "../library/favorites";
import { usePlayerStore } from "../player/playerStore";
import { useSoundStore } from "../sound/soundStore";
import { FOCUS_SEARCH_EVENT } from "./TopBar";
import { anyDialogShown } from "./shownDialogs";

export interface KeyInfo {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export type ShortcutAction =
  | { kind: "toggle" }
  | { kind: "next" }
  | { kind: "prev" }
  | { kind: "seekBy"; seconds: number }
  | { kind: "volumeBy"; delta: number }
  | { kind: "focusSearch" }
  | { kind: "favorite" }
  | { kind: "back" }
  | { kind: "shuffle" }
  | { kind: "repeat" }
  | { kind: "mute" }
  | { kind: "equalizer" };

/** The action of a key press, or null when the key keeps its default. */
export function shortcutFor(e: KeyInfo): ShortcutAction | null {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === " ") return { kind: "toggle" };
  if (mod && key === "ArrowRight") return { kind: "next" };
  if (mod && key === "ArrowLeft") return { kind: "prev" };
  if (key === "ArrowRight") return { kind: "seekBy", seconds: e.shiftKey ? 30 : 5 };
  if (key === "ArrowLeft") return { kind: "seekBy", seconds: e.shiftKey ? -30 : -5 };
  if (mod && key === "ArrowUp") return { kind: "volumeBy", delta: 0.1 };
  if (mod && key === "ArrowDown") return { kind: "volumeBy", delta: -0.1 };
  if ((mod && key === "f") || (!mod && key === "/")) return { kind: "focusSearch" };
  if (mod && key === "l") return { kind: "favorite" };
  if (mod && key === "[") return { kind: "back" };
  if (!mod && key === "s") return { kind: "shuffle" };
  if (!mod && key === "r") return { kind: "repeat" };
  if (!mod && key === "m") return { kind: "mute" };
  if (!mod && key === "e") return { kind: "equalizer" };
  return null;
}

/** Runs an action against the stores; the player's own actions clamp seek and volume. */
export function runShortcut(action: ShortcutAction): void {
  const player = usePlayerStore.getState();
  switch (action.kind) {
    case "toggle":
      player.toggle();
      break;
    case "next":
      player.next();
      break;
    case "prev":
      player.prev();
      break;
    case "seekBy":
      player.seek(player.position + action.seconds);
      break;
    case "volumeBy":
      player.setVolume(player.volume + action.delta);
      break;
    case "focusSearch":
      window.dispatchEvent(new Event(FOCUS_SEARCH_EVENT));
      break;
    case "favorite":
      if (player.current) void toggleSongFavorite(player.current);
      break;
    case "back":
      useUiStore.getState().back();
      break;
    case "shuffle":
      player.toggleShuffle();
      break;
    case "repeat":
      player.cycleRepeat();
      break;
    case "mute":
      player.toggleMute();
      break;
    case "equalizer":
      useSoundStore.getState().toggle();
      break;
  }
}

function inField(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("input, textarea, select") !== null;
}

/** Installs the shortcuts on the window; called once by the root component. */
export function useShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Any dialog on screen counts, the dialog host's or one a page shows itself.
      if (anyDialogShown() || inField(e.target)) return;
      const action = shortcutFor(e);
      if (!action) return;
      e.preventDefault();
      runShortcut(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

