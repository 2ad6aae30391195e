// One vertical equaliser slider: drag (0.5 dB steps), double-click for 0 dB, ↑/↓ by 0.5 dB or
// 3 dB with Shift. "Disabled" only greys it; it still takes input.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { joinClasses } from "../../ui/format";
import { EQ_RANGE, eqKeyValue, eqPosition, eqValueAt, formatGain } from "./format";
import { focusRing } from "./pieces";

export interface EqSliderProps {
  value: number;
  onChange: (value: number) => void;
  label: string;
  disabled: boolean;
}

export function EqSlider({ value, onChange, label, disabled }: EqSliderProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const p = eqPosition(value);

  const fromPointer = (e: PointerEvent<HTMLDivElement>) => {
    const box = (ref.current as HTMLDivElement).getBoundingClientRect();
    onChange(eqValueAt(e.clientY, box));
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragging(true);
    fromPointer(e);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging) fromPointer(e);
  };
  const stop = () => setDragging(false);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = eqKeyValue(e.key, e.shiftKey, value);
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    onChange(next);
  };

  const bar = value >= 0 ? { bottom: "50%", height: `${p - 50}%` } : { top: "50%", height: `${50 - p}%` };
  return (
    <div
      ref={ref}
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-orientation="vertical"
      aria-valuemin={-EQ_RANGE}
      aria-valuemax={EQ_RANGE}
      aria-valuenow={value}
      aria-valuetext={`${formatGain(value)} dB`}
      data-dragging={dragging || undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={stop}
      onPointerCancel={stop}
      onDoubleClick={() => onChange(0)}
      onKeyDown={onKeyDown}
      className={joinClasses("relative h-40 w-8 touch-none rounded-md outline-none", focusRing)}
    >
      <div className="absolute inset-y-0 left-1/2 w-0.5 -ml-px rounded-full bg-line" />
      <div className="absolute top-1/2 left-1/2 w-3 h-px -ml-1.5 bg-dim" />
      <div
        className={joinClasses("absolute left-1/2 w-1 -ml-0.5 rounded-full", disabled ? "bg-dim" : "bg-amber")}
        style={bar}
      />
      <div
        className={joinClasses(
          "absolute left-1/2 w-3 h-6 -ml-1.5 -mb-3 rounded-full border-2 transition-transform",
          disabled ? "bg-muted border-dim" : "bg-cream border-amber",
          dragging && "scale-110",
        )}
        style={{ bottom: `${p}%` }}
      />
    </div>
  );
}
