// The equaliser's frequency response, computed from the same filters the sound graph uses.
import { eqFrequencies } from "../presets";
import { eqResponse } from "../graph";
import { useSoundStore } from "../soundStore";
import { CURVE_HEIGHT, CURVE_WIDTH, curveFrequencies, curvePath, curveX, curveY } from "./format";

const gridDb = [-12, -6, 6, 12];

/** The response in dB, or null where the web view has no Web Audio to compute it with. */
function response(levels: Parameters<typeof eqResponse>[0]): number[] | null {
  try {
    return eqResponse(levels, curveFrequencies);
  } catch {
    return null;
  }
}

export function EqCurve() {
  const enabled = useSoundStore((s) => s.enabled);
  const bands = useSoundStore((s) => s.bands);
  const bass = useSoundStore((s) => s.bass);
  const preamp = useSoundStore((s) => s.preamp);
  const db = response({ enabled, bands, bass, preamp });
  const line = db && curvePath(curveFrequencies, db);
  const area = `${line} L${CURVE_WIDTH} ${CURVE_HEIGHT} L0 ${CURVE_HEIGHT} Z`;
  const stroke = enabled ? "var(--color-amber)" : "var(--color-dim)";
  return (
    <svg
      role="img"
      aria-label="Equalizer frequency response"
      viewBox={`0 0 ${CURVE_WIDTH} ${CURVE_HEIGHT}`}
      preserveAspectRatio="none"
      className="block w-full h-28"
    >
      <defs>
        <linearGradient id="eq-fill" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--color-amber)" stopOpacity={0.35} />
          <stop offset="1" stopColor="var(--color-amber)" stopOpacity={0} />
        </linearGradient>
      </defs>
      {gridDb.map((v) => (
        <line
          key={v}
          x1={0}
          x2={CURVE_WIDTH}
          y1={curveY(v)}
          y2={curveY(v)}
          stroke="var(--color-line)"
          strokeDasharray="3 5"
          vectorEffect="non-scaling-stroke"
        />
      ))}
      <line x1={0} x2={CURVE_WIDTH} y1={curveY(0)} y2={curveY(0)} stroke="var(--color-dim)" vectorEffect="non-scaling-stroke" />
      {eqFrequencies.map((f) => (
        <line
          key={f}
          x1={curveX(f)}
          x2={curveX(f)}
          y1={0}
          y2={CURVE_HEIGHT}
          stroke="var(--color-line)"
          strokeOpacity={0.5}
          vectorEffect="non-scaling-stroke"
        />
      ))}
      {line && (
        <>
          <path data-part="fill" d={area} fill={enabled ? "url(#eq-fill)" : "none"} stroke="none" />
          <path
            data-part="curve"
            d={line}
            fill="none"
            stroke={stroke}
            strokeWidth={2.5}
            strokeLinejoin="round"
            vectorEffect="non-scaling-stroke"
          />
        </>
      )}
    </svg>
  );
}
