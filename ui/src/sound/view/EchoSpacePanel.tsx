// Echo & Space: one effect at a time, chosen from presets and fine-tuned with sliders.
import { effectPresets, echoTimeRange, spaceSizeRange, type EffectPreset } from "../presets";
import { useSoundStore } from "../soundStore";
import { ChoiceChip, LabeledSlider, SoundCard, ToggleSwitch } from "./pieces";

const byId = (id: string) => effectPresets.find((p) => p.id === id) as EffectPreset;
const echoPresets = effectPresets.filter((p) => p.mode === "echo");
const spacePresets = effectPresets.filter((p) => p.mode === "space");

function PresetRow({ label, presets }: { label: string; presets: EffectPreset[] }) {
  const presetId = useSoundStore((s) => s.effects.presetId);
  const apply = useSoundStore((s) => s.applyEffectPreset);
  return (
    <div className="flex flex-wrap items-center gap-2">
      <span className="w-14 text-[11px] font-semibold tracking-[0.18em] uppercase text-dim">{label}</span>
      {presets.map((p) => (
        <ChoiceChip key={p.id} active={presetId === p.id} onClick={() => apply(p)}>
          {p.name}
        </ChoiceChip>
      ))}
    </div>
  );
}

export function EchoSpacePanel() {
  const effects = useSoundStore((s) => s.effects);
  const apply = useSoundStore((s) => s.applyEffectPreset);
  const setEffect = useSoundStore((s) => s.setEffect);
  const on = effects.mode !== "off";
  return (
    <SoundCard
      title="Echo & Space"
      aside={<ToggleSwitch on={on} label="Echo & Space on/off" onChange={() => apply(byId(on ? "off" : "tape"))} />}
    >
      <div className="flex flex-col gap-3">
        <PresetRow label="Echo" presets={echoPresets} />
        <PresetRow label="Space" presets={spacePresets} />
      </div>
      {on && (
        <div className="mt-5 flex flex-col gap-3">
          <LabeledSlider
            label="Mix"
            value={effects.mix}
            min={0}
            max={100}
            step={1}
            display={`${Math.round(effects.mix)}%`}
            onChange={(mix) => setEffect({ mix })}
          />
          {effects.mode === "echo" && (
            <>
              <LabeledSlider
                label="Time"
                value={effects.timeMs}
                min={echoTimeRange.min}
                max={echoTimeRange.max}
                step={10}
                display={`${Math.round(effects.timeMs)} ms`}
                onChange={(timeMs) => setEffect({ timeMs })}
              />
              <LabeledSlider
                label="Repeats"
                value={effects.feedback}
                min={0}
                max={85}
                step={1}
                display={`${Math.round(effects.feedback)}%`}
                onChange={(feedback) => setEffect({ feedback })}
              />
            </>
          )}
          {effects.mode === "space" && (
            <LabeledSlider
              label="Size"
              value={effects.size}
              min={spaceSizeRange.min}
              max={spaceSizeRange.max}
              step={0.1}
              display={`${effects.size.toFixed(1)} s`}
              onChange={(size) => setEffect({ size })}
            />
          )}
        </div>
      )}
      <p className="mt-4 text-xs text-dim">
        Echo repeats the sound as it fades, like a tape-echo machine or a valley. Space adds the reflections of a room,
        hall or stadium.
      </p>
    </SoundCard>
  );
}
