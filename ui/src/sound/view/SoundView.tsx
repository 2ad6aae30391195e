// The Sound page: presets, the ten-band equaliser with its response curve, the bass booster,
// echo and space, playback, 5.1 surround and the AV receiver. Everything reads and writes the sound store.
import { Plus, RotateCcw, Save } from "lucide-react";
import { Button, PageHeader } from "../../ui";
import { Slider } from "../../ui/Slider";
import { joinClasses } from "../../ui/format";
import { useUiStore } from "../../stores/uiStore";
import { eqFrequencies, eqPresets } from "../presets";
import { useSoundStore } from "../soundStore";
import { EchoSpacePanel } from "./EchoSpacePanel";
import { EqCurve } from "./EqCurve";
import { EqSlider } from "./EqSlider";
import { PlaybackPanel } from "./PlaybackPanel";
import { ReceiverPanel } from "./ReceiverPanel";
import { SurroundPanel } from "./SurroundPanel";
import { bassStepLabel, bassSteps, bassText, formatBandFrequency, formatGain, headerMeta } from "./format";
import { focusRing, PresetChip, SoundCard, ToggleSwitch } from "./pieces";

function askPresetName(): void {
  useUiStore.getState().openDialog({
    kind: "prompt",
    title: "Save Equalizer Preset",
    initial: "My Sound",
    confirm: "Save",
    onSubmit: (name) => useSoundStore.getState().savePreset(name),
  });
}

function PresetsCard() {
  const enabled = useSoundStore((s) => s.enabled);
  const presetId = useSoundStore((s) => s.presetId);
  const custom = useSoundStore((s) => s.customPresets);
  const applyPreset = useSoundStore((s) => s.applyPreset);
  const deletePreset = useSoundStore((s) => s.deletePreset);
  return (
    <SoundCard title="Presets">
      <div className="flex flex-wrap gap-2">
        {eqPresets.map((p) => (
          <PresetChip key={p.id} preset={p} active={enabled && presetId === p.id} onSelect={() => applyPreset(p)} />
        ))}
        {custom.map((p) => (
          <PresetChip
            key={p.id}
            preset={p}
            active={enabled && presetId === p.id}
            onSelect={() => applyPreset(p)}
            onDelete={() => deletePreset(p.id)}
          />
        ))}
        <button
          type="button"
          onClick={askPresetName}
          className={joinClasses(
            "inline-flex items-center gap-1 h-8 px-3.5 rounded-full border border-dashed border-line text-sm text-muted",
            "hover:text-cream hover:bg-raised",
            focusRing,
          )}
        >
          <Plus size={14} /> Save current
        </button>
      </div>
    </SoundCard>
  );
}

function EqColumn({ value, caption, label, onChange, disabled }: {
  value: number;
  caption: string;
  label: string;
  onChange: (v: number) => void;
  disabled: boolean;
}) {
  return (
    <div className="flex flex-col items-center gap-2 min-w-0">
      <span className="text-xs tabular-nums text-muted">{formatGain(value)}</span>
      <EqSlider value={value} onChange={onChange} label={label} disabled={disabled} />
      <span className="text-[11px] text-dim">{caption}</span>
    </div>
  );
}

function EqualizerCard() {
  const enabled = useSoundStore((s) => s.enabled);
  const bands = useSoundStore((s) => s.bands);
  const preamp = useSoundStore((s) => s.preamp);
  const setBand = useSoundStore((s) => s.setBand);
  const setPreamp = useSoundStore((s) => s.setPreamp);
  return (
    <section
      aria-label="Equalizer"
      className={joinClasses("rounded-2xl border border-line bg-panel p-6", !enabled && "opacity-80")}
    >
      <EqCurve />
      <div className="mt-5 flex items-stretch">
        <div className="pr-4 mr-4 border-r border-line">
          <EqColumn value={preamp} caption="Preamp" label="Preamp" onChange={setPreamp} disabled={!enabled} />
        </div>
        <div className="flex-1 flex justify-between">
          {eqFrequencies.map((f, n) => (
            <EqColumn
              key={f}
              value={bands[n] ?? 0}
              caption={formatBandFrequency(f)}
              label={`${formatBandFrequency(f)}Hz`}
              onChange={(v) => setBand(n, v)}
              disabled={!enabled}
            />
          ))}
        </div>
      </div>
      <p className="mt-4 text-xs text-dim">
        Drag a band to shape the sound, double-click a band to reset it, or use ↑/↓ while it's focused.
      </p>
    </section>
  );
}

function BassCard() {
  const bass = useSoundStore((s) => s.bass);
  const setBass = useSoundStore((s) => s.setBass);
  const [percent, below] = bassText(bass);
  return (
    <SoundCard
      title="Bass Booster"
      aside={
        <span className="text-sm tabular-nums">
          {percent}
          <span className="text-dim">{below}</span>
        </span>
      }
    >
      <Slider value={bass} max={100} label="Bass boost" step={1} valueText={() => percent} onChange={setBass} onCommit={setBass} />
      <div className="mt-4 flex flex-wrap gap-2">
        {bassSteps.map((v) => (
          <Button
            key={v}
            variant={Math.round(bass) === v ? "primary" : "outline"}
            aria-pressed={Math.round(bass) === v}
            onClick={() => setBass(v)}
          >
            {bassStepLabel(v)}
          </Button>
        ))}
      </div>
      <p className="mt-4 text-xs text-dim">
        Boosting lowers the overall level a little so loud passages don&apos;t distort. A limiter catches any peaks that
        are left.
      </p>
    </SoundCard>
  );
}

export function SoundView() {
  const enabled = useSoundStore((s) => s.enabled);
  const presetId = useSoundStore((s) => s.presetId);
  const custom = useSoundStore((s) => s.customPresets);
  const toggle = useSoundStore((s) => s.toggle);
  const applyPreset = useSoundStore((s) => s.applyPreset);
  return (
    <div>
      <PageHeader
        eyebrow="Equalizer · Echo · Surround"
        title="Sound"
        meta={headerMeta(enabled, presetId, custom)}
        actions={
          <>
            <span className="inline-flex items-center gap-2 text-sm text-muted mr-2">
              Equalizer
              <ToggleSwitch on={enabled} onChange={toggle} label="Equalizer on/off" />
            </span>
            <Button variant="ghost" onClick={() => applyPreset(eqPresets[0])}>
              <RotateCcw size={16} />
              Reset
            </Button>
            <Button variant="outline" onClick={askPresetName}>
              <Save size={16} />
              Save as Preset…
            </Button>
          </>
        }
      />
      <div className="max-w-4xl px-8 pb-10 flex flex-col gap-6">
        <PresetsCard />
        <EqualizerCard />
        <BassCard />
        <EchoSpacePanel />
        <PlaybackPanel />
        <SurroundPanel />
        <ReceiverPanel />
      </div>
    </div>
  );
}
