// The main window's sound starts with the page's script: output detection, the saved settings
// applied, and the graph following every later change. The mini player runs none of it.
import { windowLabel } from "../shell";
import { startSound } from "./soundStore";

if (typeof AudioContext !== "undefined" && windowLabel() === "main") startSound();
