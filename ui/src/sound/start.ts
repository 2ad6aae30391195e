// The main window's sound starts with the page's script: output detection, the saved settings
// applied, and the graph following every later change. The mini player runs none of it.
import { windowLabel } from "../shell";
import { usePlayerStore } from "../player/playerStore";
import { audioContext, getAnalyser } from "./graph";
import { startSound, useSoundStore } from "./soundStore";

if (typeof AudioContext !== "undefined" && windowLabel() === "main") {
  startSound();
  // The end-to-end harness listens to what the graph plays through the same objects.
  (window as unknown as { __zunavoAudio: unknown }).__zunavoAudio = {
    player: usePlayerStore,
    sound: useSoundStore,
    audioContext,
    getAnalyser,
  };
}
