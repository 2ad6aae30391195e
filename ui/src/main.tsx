import { createRoot } from "react-dom/client";
import type { ComponentType } from "react";
import * as shell from "./shell";
import { removeFramePlaceholder } from "./shell/framePlaceholder";
import { askFirstView } from "./library/firstView";
import "./styles.css";

// The web view's own context menu never shows; text fields keep the system's edit menu.
window.addEventListener("contextmenu", (event) => {
  const target = event.target;
  if (target instanceof Element && target.closest("input, textarea")) return;
  event.preventDefault();
});

// The end-to-end harness drives the page through the same module the views use.
(window as unknown as { __zunavoShell: typeof shell }).__zunavoShell = shell;

function chooseRoot(hash: string): Promise<ComponentType> {
  if (hash === "#mini") {
    // The mini player's window shows the panel colour behind the page.
    document.body.classList.add("mini");
    removeFramePlaceholder();
    return import("./MiniPlayer").then((m) => m.MiniPlayer);
  }
  return import("./shell/App").then((m) => m.default);
}

async function start(): Promise<void> {
  // Connect first so the window label and platform are known when the view modules load (the
  // main view's files are already being fetched: see the build's modulepreload links).
  const connected = await shell.ready().then(
    () => true,
    (err: unknown) => {
      console.error(err);
      return false;
    },
  );
  performance.mark("zunavo:connected");
  // The main window's first view: its answer travels while the view's modules load.
  if (connected && window.location.hash !== "#mini") askFirstView().catch((err: unknown) => console.error(err));
  const Root = await chooseRoot(window.location.hash);
  performance.mark("zunavo:root-loaded");
  const element = document.getElementById("root");
  if (element) createRoot(element).render(<Root />);
}

void start();
