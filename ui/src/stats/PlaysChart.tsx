// Plays per day or month as bars over round ticks, drawn as SVG as wide as its container.
import { useRef, useState } from "react";
import { useWidth } from "../ui/WindowedGrid";
import { formatMinutes, pluralize } from "../ui/format";
import type { StatsBucket } from "../types";
import {
  axisLabelPlace, barPath, CHART_BASE, CHART_LEFT, CHART_SPAN, chartLayout, compactNumber, formatBucketLabel,
  niceTicks,
} from "./chart";
import { ChartTooltip, tooltipHandlers, type Tip } from "./pieces";

export const HEIGHT = 200;

/** The tooltip's second line for a bucket. */
export function bucketTipLabel(bucket: StatsBucket): string {
  const when = formatBucketLabel(bucket.label, true);
  return bucket.seconds ? `${when} · ${formatMinutes(bucket.seconds)}` : `${when} · nothing played`;
}

/** A bucket's label under the bars, kept inside the chart at either end. */
function AxisLabel({ text, centre, width }: { text: string; centre: number; width: number }) {
  const { x, anchor } = axisLabelPlace(centre, text, width);
  return (
    <text x={x} y={194} textAnchor={anchor} fontSize={11} style={{ fill: "var(--color-dim)" }}>
      {text}
    </text>
  );
}

export function PlaysChart({ buckets, bucket }: { buckets: StatsBucket[]; bucket: "day" | "month" }) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const [tip, setTip] = useState<Tip | null>(null);
  const [active, setActive] = useState<number | null>(null);
  const ticks = niceTicks(Math.max(0, ...buckets.map((b) => b.plays)));
  const top = ticks[ticks.length - 1] || 1;
  const { slot, bar, labelEvery } = chartLayout(buckets.length, width);
  const y = (v: number) => CHART_BASE - (v / top) * CHART_SPAN;

  return (
    <div ref={box} data-tooltip-root="" className="relative w-full" style={{ height: HEIGHT }}>
      {width > 0 && (
        <svg width={width} height={HEIGHT} role="img" aria-label={bucket === "day" ? "Plays per day" : "Plays per month"}>
          {ticks.map((t) => (
            <g key={t}>
              <line x1={CHART_LEFT} x2={width} y1={y(t)} y2={y(t)} style={{ stroke: "var(--color-line)" }} />
              <text x={28} y={y(t) + 4} textAnchor="end" fontSize={11} style={{ fill: "var(--color-dim)" }}>
                {compactNumber(t)}
              </text>
            </g>
          ))}
          {buckets.map((b, i) => {
            const centre = CHART_LEFT + slot * i + slot / 2;
            const long = formatBucketLabel(b.label, true);
            const plays = pluralize(b.plays, "play");
            return (
              <g key={b.label} data-bucket={b.label}>
                {b.plays > 0 && (
                  <path
                    d={barPath(centre - bar / 2, y(b.plays), bar, CHART_BASE - y(b.plays))}
                    style={{ fill: "var(--color-amber)" }}
                    opacity={active !== null && active !== i ? 0.55 : 1}
                  />
                )}
                {i % labelEvery === 0 && <AxisLabel text={formatBucketLabel(b.label, false)} centre={centre} width={width} />}
                <rect
                  x={CHART_LEFT + slot * i}
                  y={0}
                  width={slot}
                  height={CHART_BASE}
                  fill="transparent"
                  tabIndex={0}
                  aria-label={`${long}: ${plays}`}
                  {...tooltipHandlers(
                    (t) => {
                      setTip(t);
                      setActive(t ? i : null);
                    },
                    plays,
                    bucketTipLabel(b),
                    { x: centre, y: y(b.plays) },
                  )}
                />
              </g>
            );
          })}
        </svg>
      )}
      <ChartTooltip tip={tip} />
    </div>
  );
}
