// The now-playing page while a station plays: the station as a live cassette, the spectrum, the
// stream's current title, and the way back to the station on the radio page.
import { Radio } from "lucide-react";
import { usePlayerStore } from "../player/playerStore";
import { useUiStore } from "../stores/uiStore";
import { Button } from "../ui";
import { stageWidth } from "../views/stage";
import { StageCassette } from "../views/StageCassette";
import { Visualizer } from "../views/Visualizer";

// Under the cassette: 24 px above it, the spectrum (32 + 112), the title (24 + 36), the button
// back to the station (16 + 36), and the page's 48 px bottom padding.
const STAGE_WIDTH = stageWidth(24 + 32 + 112 + 24 + 36 + 16 + 36 + 48);

export function RadioNowPlaying() {
  const radio = usePlayerStore((s) => s.radio);
  const isPlaying = usePlayerStore((s) => s.isPlaying);
  const go = useUiStore((s) => s.go);
  if (!radio) return null;
  const { station } = radio;
  const title = radio.title || station.name;
  return (
    <div className="flex flex-col items-center px-8 pt-6 pb-12">
      <div style={{ width: STAGE_WIDTH }}>
        <StageCassette
          title={station.name}
          subtitle={radio.status === "connecting" ? "Tuning in…" : "Live radio"}
          seed={station.name.length}
          tape="LIVE"
          spinning={isPlaying}
          progress={0.5}
        />
      </div>
      <Visualizer className="mt-8 h-28 shrink-0" width={STAGE_WIDTH} />
      <h1 className="mt-6 w-full max-w-2xl text-center font-display font-bold text-3xl tracking-tight truncate" title={title}>
        {title}
      </h1>
      <Button className="mt-4 max-w-full" onClick={() => go({ name: "radio" })}>
        <Radio size={16} className="shrink-0" />
        <span className="truncate">{station.name}</span>
      </Button>
    </div>
  );
}
