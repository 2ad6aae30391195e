// The small pieces the statistics page is built from: cards, tiles, the chart tooltip and the
// disclosure that shows a chart's numbers as a table.
import type { FocusEvent, MouseEvent, ReactNode } from "react";
import { joinClasses } from "../ui/format";

export function StatsCard({ title, subtitle, action, className, children }: {
  title: string;
  subtitle?: string;
  action?: ReactNode;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section aria-label={title} className={joinClasses("rounded-2xl border border-line bg-panel p-5 min-w-0", className)}>
      <div className="flex items-start justify-between gap-4 mb-4">
        <div className="min-w-0">
          <h2 className="font-display font-semibold text-lg">{title}</h2>
          {subtitle && <p className="text-xs text-dim">{subtitle}</p>}
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}

export function StatTile({ label, value, wide = false }: { label: string; value: string; wide?: boolean }) {
  return (
    <div role="group" aria-label={label} className={joinClasses("rounded-2xl border border-line bg-panel px-5 py-4", wide && "col-span-2")}>
      <div className="text-xs text-muted">{label}</div>
      <div className={joinClasses("font-display font-bold tabular-nums", wide ? "text-4xl" : "text-2xl")}>{value}</div>
    </div>
  );
}

export function TableToggle({ children }: { children: ReactNode }) {
  return (
    <details className="mt-3 text-sm">
      <summary className="cursor-pointer text-xs text-dim hover:text-cream">Show as table</summary>
      <div className="mt-2 max-h-64 overflow-auto">{children}</div>
    </details>
  );
}

/** What a tooltip shows and where: x is its centre and y its bottom, in its root's coordinates. */
export interface Tip {
  value: string;
  label: string;
  x: number;
  y: number;
}

export function ChartTooltip({ tip }: { tip: Tip | null }) {
  if (!tip) return null;
  return (
    <div
      role="tooltip"
      className="absolute z-10 pointer-events-none -translate-x-1/2 -translate-y-full mb-2 rounded-lg border border-line bg-raised px-3 py-1.5 text-center shadow-lg whitespace-nowrap"
      style={{ left: tip.x, top: tip.y - 6 }}
    >
      <div className="text-sm font-semibold text-cream">{tip.value}</div>
      <div className="text-xs text-muted">{tip.label}</div>
    </div>
  );
}

/** Where an element's top centre is within the nearest tooltip root. */
function topCentre(el: Element): { x: number; y: number } {
  const root = el.closest("[data-tooltip-root]") ?? el.parentElement ?? el;
  const box = el.getBoundingClientRect();
  const origin = root.getBoundingClientRect();
  return { x: box.left + box.width / 2 - origin.left, y: box.top - origin.top };
}

/** Shows the tooltip while the element is hovered or focused: at `at`, else above the element. */
export function tooltipHandlers(
  set: (tip: Tip | null) => void,
  value: string,
  label: string,
  at?: { x: number; y: number },
) {
  const show = (e: MouseEvent<Element> | FocusEvent<Element>) => set({ value, label, ...(at ?? topCentre(e.currentTarget)) });
  const hide = () => set(null);
  return { onMouseEnter: show, onFocus: show, onMouseLeave: hide, onBlur: hide };
}
