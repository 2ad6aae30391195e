// The small controls every card of the Sound page is built from.
import type { ReactNode } from "react";
import { X } from "lucide-react";
import { Slider } from "../../ui/Slider";
import { joinClasses } from "../../ui/format";
import type { EqPreset } from "../presets";

/** The amber ring a control shows when the keyboard brings focus to it. */
export const focusRing =
  "focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-amber";

export interface SoundCardProps {
  title: string;
  aside?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export function SoundCard({ title, aside, className, children }: SoundCardProps) {
  return (
    <section aria-label={title} className={joinClasses("rounded-2xl border border-line bg-panel p-6", className)}>
      <div className="flex items-center justify-between gap-4 mb-4">
        <h2 className="text-[11px] font-semibold tracking-[0.18em] uppercase text-dim">{title}</h2>
        {aside}
      </div>
      {children}
    </section>
  );
}

export interface ToggleSwitchProps {
  on: boolean;
  onChange: () => void;
  label: string;
}

export function ToggleSwitch({ on, onChange, label }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onChange}
      className={joinClasses(
        "relative inline-flex shrink-0 items-center h-7 w-12 rounded-full transition-colors",
        on ? "bg-amber" : "bg-line",
        focusRing,
      )}
    >
      <span
        className={joinClasses(
          "absolute top-1 h-5 w-5 rounded-full bg-cream shadow transition-transform",
          on ? "translate-x-6" : "translate-x-1",
        )}
      />
    </button>
  );
}

const chipLook = (active: boolean) =>
  active ? "bg-amber text-ink border-amber" : "border-line text-cream hover:bg-raised";

export interface ChoiceChipProps {
  active: boolean;
  onClick: () => void;
  children?: ReactNode;
}

export function ChoiceChip({ active, onClick, children }: ChoiceChipProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={joinClasses("h-8 px-3.5 rounded-full border text-sm transition-colors", chipLook(active), focusRing)}
    >
      {children}
    </button>
  );
}

export interface LabeledSliderProps {
  label: string;
  value: number;
  display: string;
  min: number;
  max: number;
  onChange: (value: number) => void;
  /** Keyboard step in the slider's own unit; 1 % of the range when absent. */
  step?: number;
}

export function LabeledSlider({ label, value, display, min, max, onChange, step }: LabeledSliderProps) {
  const to = (v: number) => onChange(v + min);
  return (
    <div className="grid grid-cols-[7rem_1fr_4.5rem] items-center gap-3 text-sm">
      <span className="text-muted">{label}</span>
      <Slider
        value={value - min}
        max={max - min}
        label={label}
        valueText={() => display}
        step={step ?? (max - min) / 100}
        onChange={to}
        onCommit={to}
      />
      <span className="text-right tabular-nums">{display}</span>
    </div>
  );
}

export interface PresetChipProps {
  preset: EqPreset;
  active: boolean;
  onSelect: () => void;
  onDelete?: () => void;
}

export function PresetChip({ preset, active, onSelect, onDelete }: PresetChipProps) {
  return (
    <span
      className={joinClasses(
        "inline-flex items-center h-8 rounded-full border text-sm transition-colors",
        chipLook(active),
      )}
    >
      <button
        type="button"
        aria-pressed={active}
        onClick={onSelect}
        className={joinClasses("h-full rounded-full", onDelete ? "pl-3.5 pr-1.5" : "px-3.5", focusRing)}
      >
        {preset.name}
      </button>
      {onDelete && (
        <button
          type="button"
          aria-label={`Delete preset ${preset.name}`}
          title={`Delete preset ${preset.name}`}
          onClick={onDelete}
          className={joinClasses(
            "mr-1.5 inline-flex items-center justify-center w-5 h-5 rounded-full opacity-70 hover:opacity-100",
            focusRing,
          )}
        >
          <X size={12} />
        </button>
      )}
    </span>
  );
}
