// The 5.1 speaker drawing: a screen, the listener, and six speakers to click for a test hiss.
import type { KeyboardEvent } from "react";
import { speakerList, type Speaker } from "../upmix";

type SpeakerId = Speaker["id"];

export const speakerPositions: Record<SpeakerId, [number, number]> = {
  FL: [58, 60],
  C: [150, 52],
  FR: [242, 60],
  LFE: [92, 104],
  SL: [38, 170],
  SR: [262, 170],
};

export interface SpeakerLayoutProps {
  active: SpeakerId | null;
  onTest: (id: SpeakerId) => void;
  disabled: boolean;
}

export function SpeakerLayout({ active, onTest, disabled }: SpeakerLayoutProps) {
  const onKey = (id: SpeakerId) => (e: KeyboardEvent<SVGGElement>) => {
    if (disabled || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    e.stopPropagation();
    onTest(id);
  };
  return (
    <svg role="img" aria-label="Speaker layout" viewBox="0 0 300 210" className="w-full max-w-[24rem]">
      <text x={150} y={12} textAnchor="middle" fontSize={8} letterSpacing={1.5} fill="var(--color-dim)">
        SCREEN
      </text>
      <rect x={70} y={18} width={160} height={6} rx={3} fill="var(--color-line)" />
      <circle cx={150} cy={140} r={32} fill="none" stroke="var(--color-line)" strokeDasharray="3 4" />
      <circle cx={150} cy={140} r={7} fill="var(--color-dim)" />
      <text x={150} y={160} textAnchor="middle" fontSize={9} fill="var(--color-dim)">
        you
      </text>
      {speakerList.map((sp) => {
        const [x, y] = speakerPositions[sp.id];
        const on = active === sp.id;
        return (
          <g
            key={sp.id}
            role="button"
            aria-label={`Test ${sp.name}`}
            aria-pressed={on}
            aria-disabled={disabled || undefined}
            tabIndex={disabled ? -1 : 0}
            onClick={() => !disabled && onTest(sp.id)}
            onKeyDown={onKey(sp.id)}
            className={`group outline-none ${disabled ? "" : "cursor-pointer"}`}
          >
            {on && <circle cx={x} cy={y} r={19} fill="var(--color-amber)" opacity={0.25} />}
            <rect
              x={x - 17}
              y={y - 15}
              width={34}
              height={30}
              rx={8}
              fill="none"
              stroke="var(--color-amber)"
              strokeWidth={2}
              className="opacity-0 group-focus-visible:opacity-100"
            />
            <rect
              x={x - 13}
              y={y - 11}
              width={26}
              height={22}
              rx={5}
              fill={on ? "var(--color-amber)" : "var(--color-raised)"}
              stroke={on ? "var(--color-amber)" : "var(--color-line)"}
            />
            <text
              x={x}
              y={y + 3.5}
              textAnchor="middle"
              fontSize={9}
              fontWeight="bold"
              fill={on ? "var(--color-ink)" : "var(--color-cream)"}
            >
              {sp.id === "LFE" ? "SUB" : sp.id}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
