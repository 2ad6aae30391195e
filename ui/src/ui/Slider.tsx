import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { joinClasses } from "./format";

export interface SliderProps {
  value: number;
  max: number;
  onChange?: (value: number) => void;
  onCommit?: (value: number) => void;
  label: string;
  /** How assistive technology reads the shown value (e.g. "30%" or "1:15"). */
  valueText?: (value: number) => string;
  className?: string;
  /** With a step the slider takes focus and moves by it with the arrow keys (ten with Page Up/Down). */
  step?: number;
}

/** The value at a pointer's window x over a track of this box. */
export function valueAt(x: number, box: { left: number; width: number }, max: number): number {
  if (box.width <= 0) return 0;
  return (Math.min(Math.max(x - box.left, 0), box.width) / box.width) * max;
}

/**
 * The value reported to assistive technology: the shown value itself, to a hundredth, so a
 * 0..1 volume at 0.3 reads 0.3 rather than a rounded 0.
 */
function reportedValue(value: number): number {
  return Math.round(value * 100) / 100;
}

export function fillPercent(value: number, max: number): number {
  if (max <= 0) return 0;
  return Math.min(Math.max((value / max) * 100, 0), 100);
}

/** A horizontal pointer slider; the thumb follows the pointer while dragging. */
/** The value after a key press on a slider with this step, or null for a key it leaves alone. */
export function keyValue(key: string, value: number, max: number, step: number): number | null {
  const moves: Record<string, number> = {
    ArrowRight: step, ArrowUp: step, ArrowLeft: -step, ArrowDown: -step, PageUp: step * 10, PageDown: -step * 10,
  };
  if (key === "Home") return 0;
  if (key === "End") return max;
  if (!(key in moves)) return null;
  return Math.min(Math.max(value + moves[key], 0), max);
}

export function Slider({ value, max, onChange, onCommit, label, className, step, valueText }: SliderProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const dragging = useRef(false);
  const shown = drag ?? value;
  const fill = fillPercent(shown, max);
  const disabled = max <= 0;

  const at = (e: PointerEvent<HTMLDivElement>) => {
    const box = (ref.current as HTMLDivElement).getBoundingClientRect();
    return valueAt(e.clientX, box, max);
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    dragging.current = true;
    const v = at(e);
    setDrag(v);
    onChange?.(v);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    const v = at(e);
    setDrag(v);
    onChange?.(v);
  };
  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    const v = at(e);
    setDrag(null);
    onCommit?.(v);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (step === undefined || disabled) return;
    const v = keyValue(e.key, value, max, step);
    if (v === null) return;
    e.preventDefault();
    e.stopPropagation();
    onChange?.(v);
    onCommit?.(v);
  };

  return (
    <div
      ref={ref}
      role="slider"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={reportedValue(shown)}
      aria-valuetext={valueText?.(shown)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      tabIndex={step !== undefined && !disabled ? 0 : undefined}
      onKeyDown={step !== undefined ? onKeyDown : undefined}
      className={joinClasses(
        step !== undefined && "rounded-sm focus-visible:outline focus-visible:outline-2 focus-visible:outline-amber",
        "group relative h-4 flex items-center cursor-pointer",
        disabled && "opacity-50 pointer-events-none",
        className,
      )}
    >
      {/* The fill and the thumb follow the value by transforms alone: a seek bar moves four
          times a second while a song plays, and a move that laid out the page would cost a
          layout pass each time (and a hover test under a resting pointer). */}
      <div className="relative w-full h-1 rounded-full bg-line">
        {/* A fill as wide as the track, moved left until its rounded end meets the value; the
            track's rounded box clips what lies left of it. */}
        <div className="absolute inset-0 rounded-full overflow-hidden">
          <div
            data-testid="slider-fill"
            className="absolute inset-0 rounded-full bg-cream group-hover:bg-amber"
            style={{ transform: `translateX(${fill - 100}%)` }}
          />
        </div>
        {/* The same for the thumb: a rail as wide as the track, its right edge at the value, the
            thumb on that edge. What the rail covers left of the track is no scrollable overflow. */}
        <div
          className={joinClasses(
            "absolute inset-0 pointer-events-none transition-opacity",
            drag !== null ? "opacity-100" : "opacity-0 reveal:opacity-100",
          )}
          style={{ transform: `translateX(${fill - 100}%)` }}
        >
          <div className="absolute top-1/2 right-0 w-3 h-3 -mt-1.5 -mr-1.5 rounded-full bg-cream shadow" />
        </div>
      </div>
    </div>
  );
}
