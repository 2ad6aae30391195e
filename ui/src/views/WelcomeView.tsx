import { useState } from "react";
import { ChevronRight, FolderOpen } from "lucide-react";
import { api } from "../api";
import { openDialog } from "../shell";
import { showError, useUiStore } from "../stores/uiStore";
import { Button } from "../ui/Button";
import { TurningCassette } from "../cassette/TurningCassette";
import { timerTicker } from "../library/ticker";
import { onDragRegionMouseDown } from "../shell/dragRegion";
import { DISCOVERING } from "../library/folders";

/** Fills the window until a music folder is chosen or the user skips it. */
export function WelcomeView({ onSkip }: { onSkip: () => void }) {
  const [busy, setBusy] = useState(false);

  const pick = async () => {
    const answer = await openDialog({ directory: true, multiple: false, title: "Select your music folder" });
    const path = Array.isArray(answer) ? answer[0] : answer;
    if (!path) return;
    const ui = useUiStore.getState;
    setBusy(true);
    ui().setScan({ ...DISCOVERING });
    try {
      ui().setSettings(await api.setMusicFolder(path));
    } catch (err) {
      ui().setScan(null);
      showError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="h-full flex flex-col">
      <div className="h-4 shrink-0" onMouseDown={onDragRegionMouseDown} />
      <div className="flex-1 flex flex-col items-center justify-center px-8 text-center -mt-20">
        {/* Posed as the album page's cassette is: its reels on layers of their own, turned a few
            times a second on the slow clock (nothing plays yet), so that the screen waiting for a
            first folder does not redraw the whole picture on every display frame. */}
        <div style={{ width: "min(440px, 80vw)" }}>
          <TurningCassette
            title="Zunavo"
            subtitle="Your music, on tape"
            seed={1}
            spinning
            progress={0.35}
            ticker={timerTicker}
            shadowClass="drop-shadow-[0_24px_40px_rgba(0,0,0,0.55)]"
          />
        </div>
        <h1 className="mt-10 font-display font-bold text-4xl tracking-tight">Welcome to Zunavo</h1>
        <p className="mt-3 text-muted max-w-md">
          Select your music folder to start. Zunavo reads the tags in your MP3, M4A, AAC, FLAC, WAV and OGG files and
          builds your library.
        </p>
        <div className="mt-8 flex gap-3">
          <Button variant="primary" className="h-11 px-6 text-base" disabled={busy} onClick={() => void pick()}>
            <FolderOpen size={18} /> Select Music Folder
          </Button>
          <Button variant="primary" className="h-11 px-6 text-base" disabled={busy} onClick={onSkip}>
            Skip for now <ChevronRight size={18} />
          </Button>
        </div>
        <p className="mt-6 text-xs text-dim">Your files stay where they are. Nothing is moved, copied or uploaded.</p>
        <p className="text-xs text-dim">You can add a music folder later from Settings.</p>
      </div>
    </div>
  );
}
