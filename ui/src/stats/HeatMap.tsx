// Plays by weekday and hour: a grid of cells coloured by steps of the largest count.
import { useState } from "react";
import { pluralize } from "../ui/format";
import { dayNames, dayRows, heatColor, heatLevel, heatSteps, hourLabel } from "./chart";
import { ChartTooltip, TableToggle, tooltipHandlers, type Tip } from "./pieces";

const HOURS = Array.from({ length: 24 }, (_, h) => h);
const EMPTY = "var(--color-raised)";

export function cellColor(level: number): string {
  return level < 0 ? EMPTY : heatColor(level);
}

export function HeatMap({ grid }: { grid: number[][] }) {
  const [tip, setTip] = useState<Tip | null>(null);
  const count = (day: number, hour: number) => grid[day]?.[hour] ?? 0;
  const max = Math.max(0, ...grid.flat());
  const columns = { gridTemplateColumns: "36px repeat(24, minmax(0.75rem, 1fr))" };

  return (
    <div>
      <div data-tooltip-root="" className="relative">
        <div className="grid gap-[2px] text-[11px] text-dim" style={columns}>
          <span />
          {HOURS.map((h) => (
            <span key={h} className="whitespace-nowrap">
              {h % 6 === 0 ? hourLabel(h) : ""}
            </span>
          ))}
          {dayRows.map((day) => [
            <span key={`name-${day}`} className="self-center">
              {dayNames[day]}
            </span>,
            ...HOURS.map((h) => {
              const plays = pluralize(count(day, h), "play");
              const when = `${dayNames[day]} ${hourLabel(h)}`;
              return (
                <span
                  key={`${day}-${h}`}
                  tabIndex={0}
                  role="img"
                  aria-label={`${when}: ${plays}`}
                  data-level={heatLevel(count(day, h), max)}
                  className="aspect-square min-w-[0.75rem] rounded-[3px] outline-none focus-visible:ring-2 focus-visible:ring-cream"
                  style={{ background: cellColor(heatLevel(count(day, h), max)) }}
                  {...tooltipHandlers(setTip, plays, `${dayNames[day]} · ${hourLabel(h)}–${hourLabel((h + 1) % 24)}`)}
                />
              );
            }),
          ])}
        </div>
        <ChartTooltip tip={tip} />
      </div>
      <div className="mt-3 flex items-center justify-end gap-1 text-[11px] text-dim">
        <span className="mr-1">Fewer</span>
        <span className="w-3 h-3 rounded-[3px]" style={{ background: EMPTY }} />
        {heatSteps.map((_, k) => (
          <span key={k} className="w-3 h-3 rounded-[3px]" style={{ background: heatColor(k) }} />
        ))}
        <span className="ml-1">More</span>
      </div>
      <TableToggle>
        <table className="text-xs tabular-nums">
          <thead>
            <tr>
              <th className="text-left pr-2">Day</th>
              {HOURS.map((h) => (
                <th key={h} className="px-1 font-normal text-dim">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {dayRows.map((day) => (
              <tr key={day}>
                <th className="text-left pr-2 font-normal">{dayNames[day]}</th>
                {HOURS.map((h) => (
                  <td key={h} className="px-1 text-right text-muted">
                    {count(day, h) === 0 ? "" : count(day, h).toLocaleString()}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </TableToggle>
    </div>
  );
}
