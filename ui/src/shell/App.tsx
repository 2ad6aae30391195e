import { useCallback, useEffect, useLayoutEffect, useState, type ReactNode } from "react";
import { api } from "../api";
import { useBackendEvents } from "../events";
import { showError, useUiStore } from "../stores/uiStore";
import { addFolders, DISCOVERING, startLibraryFrom } from "../library/folders";
import { takeFirstSettings } from "../library/firstView";
import { WelcomeView } from "../views/WelcomeView";
import { ScrollContext } from "./ScrollContext";
import { RouteView } from "./RouteView";
import { TopBar } from "./TopBar";
import { Sidebar } from "./Sidebar";
import { PlayerBar } from "./PlayerBar";
import { FolderDropZone } from "./FolderDropZone";
import { MenuHost } from "./MenuHost";
import { DialogHost } from "./DialogHost";
import { ErrorBoundary } from "./ErrorBoundary";
import { Toasts } from "./Toasts";
import { DragLabel } from "../library/DragLabel";
import { useShortcuts } from "./shortcuts";
import { usePlayerStore } from "../player/playerStore";
import { startPlayerSync } from "../player/startPlayerSync";
import { onDragRegionMouseDown } from "./dragRegion";
import { rememberLibraryFrame, removeFramePlaceholder } from "./framePlaceholder";
// The main window's sound: output detection, saved settings and the graph that follows them.
import "../sound/start";

export const WELCOME_SKIPPED_KEY = "zunavo.welcomeSkipped";

function readSkipped(): boolean {
  try {
    return localStorage.getItem(WELCOME_SKIPPED_KEY) === "1";
  } catch {
    return false;
  }
}

/** The hosts drawn above the layout (menus, notices, drops); a fault there leaves a notice. */
function Overlays({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary
      part="menus and notices"
      className="fixed right-5 bottom-28 z-[70] rounded-xl border border-line bg-raised/95 shadow-2xl"
    >
      {children}
    </ErrorBoundary>
  );
}

/** The main window's root: start-up, the layout, and the hosts above it. */
export default function App() {
  const settings = useUiStore((s) => s.settings);
  const route = useUiStore((s) => s.route);
  const [skipped, setSkipped] = useState(readSkipped);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);

  useBackendEvents();
  useShortcuts();
  useEffect(() => startPlayerSync(), []);
  useEffect(() => {
    const ui = useUiStore.getState;
    // Asked for as the channel connected; the scan's events since then are the newer word.
    const first = takeFirstSettings();
    if (first?.scan !== undefined) ui().setScan(first.scan);
    (first?.answer ?? api.getSettings()).then(
      (answer) => {
        performance.mark("zunavo:settings");
        ui().setSettings(answer);
        if (answer.scanning && first?.scan === undefined) ui().setScan({ ...DISCOVERING });
        if (answer.musicFolder || readSkipped()) {
          void ui().refreshPlaylists();
          void usePlayerStore.getState().restore();
        }
      },
      (err: unknown) => {
        removeFramePlaceholder();
        showError(err);
      },
    );
  }, []);

  useLayoutEffect(() => {
    if (scroller) scroller.scrollTop = 0;
  }, [route, scroller]);

  // The frame index.html drew stays until this one's first paint: the frame or the welcome.
  const known = settings !== null;
  useLayoutEffect(() => {
    if (known) removeFramePlaceholder();
  }, [known]);
  const hasMusicFolder = Boolean(settings?.musicFolder);
  useEffect(() => {
    if (known) rememberLibraryFrame(hasMusicFolder);
  }, [known, hasMusicFolder]);

  // Without a music folder, another program (zunavo-cli) may set one up: each change of the
  // library it makes asks the settings again, and a folder found there opens the library.
  const libraryVersion = useUiStore((s) => s.libraryVersion);
  useEffect(() => {
    if (!known || hasMusicFolder || libraryVersion === 0) return;
    let current = true;
    api.getSettings().then(
      (answer) => {
        if (!current || !answer.musicFolder) return;
        const ui = useUiStore.getState();
        ui.setSettings(answer);
        // The change's reload brings the playlists; the player comes back as at a start.
        if (!readSkipped()) void usePlayerStore.getState().restore();
      },
      // The next change asks again.
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [known, hasMusicFolder, libraryVersion]);

  const skip = useCallback(() => {
    try {
      localStorage.setItem(WELCOME_SKIPPED_KEY, "1");
    } catch {
      // Storage may be unavailable; the skip still holds for this run.
    }
    setSkipped(true);
    const ui = useUiStore.getState();
    void ui.refreshPlaylists();
    ui.go({ name: "folder", path: null });
  }, []);

  if (settings === null) {
    return (
      <>
        <div className="h-full" onMouseDown={onDragRegionMouseDown} data-drag-region="" />
        <Overlays>
          <Toasts />
        </Overlays>
      </>
    );
  }

  const setUp = Boolean(settings.musicFolder) || skipped;
  return (
    <>
      {setUp ? (
        <div className="h-full flex flex-col">
          <div className="flex-1 min-h-0 flex">
            <ErrorBoundary part="sidebar" className="w-60 shrink-0 bg-panel border-r border-line">
              <Sidebar />
            </ErrorBoundary>
            <div className="flex-1 min-w-0 flex flex-col">
              <ErrorBoundary part="top bar" className="h-14 shrink-0">
                <TopBar />
              </ErrorBoundary>
              <main ref={setScroller} className="flex-1 min-h-0 overflow-y-auto overflow-x-hidden">
                <ScrollContext.Provider value={scroller}>
                  {/* A windowed list draws only what the scroller shows: it waits for the scroller. */}
                  {scroller && (
                    <ErrorBoundary part="view" resetKey={route} className="py-24">
                      <RouteView route={route} />
                    </ErrorBoundary>
                  )}
                </ScrollContext.Provider>
              </main>
            </div>
          </div>
          <ErrorBoundary part="player bar" className="h-[88px] shrink-0 border-t border-line bg-panel">
            <PlayerBar />
          </ErrorBoundary>
        </div>
      ) : (
        <WelcomeView onSkip={skip} />
      )}
      <Overlays>
        <FolderDropZone
          label={setUp ? "Drop folders to add them to your library" : "Drop your music folder to start"}
          onDropPaths={(paths) => void (setUp ? addFolders(paths) : startLibraryFrom(paths))}
        />
        <MenuHost />
        <Toasts />
        <DragLabel />
      </Overlays>
      <DialogHost />
    </>
  );
}
