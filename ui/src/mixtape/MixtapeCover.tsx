// The printable cover of a mixtape: the cassette, the note and both sides' track lists, drawn in
// drawing units 1000 wide so that it prints the same at any size.
import { forwardRef } from "react";
import { Cassette, cut } from "../cassette/Cassette";
import { formatMinutes, formatTime, pluralize } from "../ui/format";
import { coverGeometry } from "./cover";
import { sidesDuration, tapeName, type MixtapeMeta, type SideEntry, type Sides } from "./tape";

export interface MixtapeCoverProps {
  meta: MixtapeMeta;
  sides: Sides;
  seed: number;
}

const INK = "#1d1612";
const SOFT = "#8a7a6b";
const two = (n: number) => String(n).padStart(2, "0");

function SideColumn({ x, top, side, entries, first, color }: {
  x: number;
  top: number;
  side: "A" | "B";
  entries: SideEntry[];
  first: number;
  color: string;
}) {
  return (
    <g data-side={side}>
      <text x={x} y={top - 30} fontFamily="var(--font-display)" fontWeight={700} fontSize={20} letterSpacing={3} fill={color}>
        SIDE {side}
      </text>
      <text x={x + 390} y={top - 30} textAnchor="end" fontFamily="var(--font-sans)" fontSize={15} fill={SOFT}>
        {formatTime(sidesDuration(entries))}
      </text>
      {entries.map((e, i) => {
        const y = top + 10 + i * 34;
        return (
          <g key={e.entryId} data-row="">
            <text x={x} y={y} fontFamily="var(--font-sans)" fontSize={15} fill={SOFT}>
              {two(first + i)}
            </text>
            <text x={x + 34} y={y} fontFamily="var(--font-hand)" fontSize={19} fill={INK}>
              {cut(e.song.title, 30)}
            </text>
            <text x={x + 390} y={y} textAnchor="end" fontFamily="var(--font-sans)" fontSize={14} fill={SOFT}>
              {formatTime(e.song.duration)}
            </text>
          </g>
        );
      })}
    </g>
  );
}

export const MixtapeCover = forwardRef<SVGSVGElement, MixtapeCoverProps>(function MixtapeCover({ meta, sides, seed }, ref) {
  const { top, height } = coverGeometry(meta.note, Math.max(sides.a.length, sides.b.length));
  const songs = sides.a.length + sides.b.length;
  const tape = tapeName(meta);
  const total = sidesDuration(sides.a) + sidesDuration(sides.b);
  return (
    <svg ref={ref} xmlns="http://www.w3.org/2000/svg" width={1000} height={height} viewBox={`0 0 1000 ${height}`}>
      <rect x={0} y={0} width={1000} height={height} fill="#f3e9d7" />
      <rect x={0} y={0} width={1000} height={16} fill={meta.color} />
      <rect x={0} y={height - 16} width={1000} height={16} fill={meta.color} />
      <Cassette
        title={meta.label !== "" ? meta.label : "Mixtape"}
        subtitle={meta.note === "" ? `${tape} · ${pluralize(songs, "song")}` : null}
        seed={seed}
        color={meta.color}
        tape={tape}
        frame={{ x: 150, y: 50, width: 700, height: 448 }}
      />
      {meta.note !== "" && (
        <text x={500} y={560} textAnchor="middle" fontFamily="var(--font-hand)" fontSize={24} fill="#5d4f43">
          {cut(meta.note, 60)}
        </text>
      )}
      <SideColumn x={80} top={top} side="A" entries={sides.a} first={1} color={meta.color} />
      <SideColumn x={530} top={top} side="B" entries={sides.b} first={sides.a.length + 1} color={meta.color} />
      <line x1={500} y1={top - 50} x2={500} y2={height - 70} stroke="#d8cab3" />
      <text x={500} y={height - 38} textAnchor="middle" fontFamily="var(--font-sans)" fontSize={14} fill={SOFT} letterSpacing={0.5}>
        {`${tape} · ${formatMinutes(total)} · made with Zunavo`}
      </text>
    </svg>
  );
});
