// Playback: crossfade or gapless, and volume levelling with the loudness measurement's progress.
import { usePlayerStore, type Levelling } from "../../player/playerStore";
import { ChoiceChip, LabeledSlider, SoundCard, focusRing } from "./pieces";
import { loudnessText } from "./format";
import { useLoudnessStatus } from "./useLoudnessStatus";

export const levellingModes: { value: Levelling; label: string; hint: string }[] = [
  { value: "off", label: "Off", hint: "Songs play at their own volume." },
  { value: "track", label: "Track", hint: "Every song is brought to a similar loudness." },
  {
    value: "album",
    label: "Album",
    hint: "Whole albums are levelled together, so quiet songs within an album stay quiet.",
  },
];

function LoudnessProgress() {
  const levelling = usePlayerStore((s) => s.levelling);
  const status = useLoudnessStatus();
  const hint = levellingModes.find((m) => m.value === levelling)?.hint ?? "";
  const text = loudnessText(status);
  const unmeasured = status ? status.total - status.measured : 0;
  return (
    <>
      <p className="mt-3 text-xs text-dim">
        {hint} {text}
      </p>
      {status && unmeasured > 0 && (
        <div
          role="progressbar"
          aria-label="Loudness measured"
          aria-valuenow={status.measured}
          aria-valuemin={0}
          aria-valuemax={status.total}
          className="mt-2 h-1 rounded-full bg-line overflow-hidden"
        >
          <div
            className="h-full bg-amber"
            style={{ width: `${(status.measured / Math.max(1, status.total)) * 100}%` }}
          />
        </div>
      )}
    </>
  );
}

export function PlaybackPanel() {
  const crossfade = usePlayerStore((s) => s.crossfade);
  const crossfadeAlbums = usePlayerStore((s) => s.crossfadeAlbums);
  const levelling = usePlayerStore((s) => s.levelling);
  const setCrossfade = usePlayerStore((s) => s.setCrossfade);
  const setCrossfadeAlbums = usePlayerStore((s) => s.setCrossfadeAlbums);
  const setLevelling = usePlayerStore((s) => s.setLevelling);
  return (
    <SoundCard title="Playback">
      <LabeledSlider
        label="Crossfade"
        value={crossfade}
        min={0}
        max={12}
        step={0.5}
        display={crossfade === 0 ? "Gapless" : `${crossfade.toFixed(1)} s`}
        onChange={setCrossfade}
      />
      <p className="mt-2 text-xs text-dim">
        {crossfade > 0
          ? "The next song fades in while the current one fades out."
          : "Songs follow each other with no pause in between (almost: MP3s can still have a few milliseconds)."}
      </p>
      <label className="mt-3 inline-flex items-center gap-2 text-sm">
        <input
          type="checkbox"
          checked={crossfadeAlbums}
          disabled={crossfade === 0}
          onChange={(e) => setCrossfadeAlbums(e.target.checked)}
          className={`accent-amber disabled:opacity-40 ${focusRing}`}
        />
        <span className={crossfade === 0 ? "opacity-40" : undefined}>
          Also crossfade songs from the same album <span className="text-dim">(off: albums play straight through)</span>
        </span>
      </label>
      <div className="mt-5 flex flex-wrap items-center gap-2">
        <span className="w-36 text-sm text-muted">Volume levelling</span>
        {levellingModes.map((m) => (
          <ChoiceChip key={m.value} active={levelling === m.value} onClick={() => setLevelling(m.value)}>
            {m.label}
          </ChoiceChip>
        ))}
      </div>
      <LoudnessProgress />
    </SoundCard>
  );
}
