// Page scaffolding: the header of a page, titled blocks, empty states and the drop-down.
import type { ReactNode } from "react";

const present = (v: ReactNode) => v !== undefined && v !== null && v !== false && v !== "";

export interface PageHeaderProps {
  eyebrow?: ReactNode;
  title: ReactNode;
  meta?: ReactNode;
  actions?: ReactNode;
  art?: ReactNode;
}

export function PageHeader({ eyebrow, title, meta, actions, art }: PageHeaderProps) {
  return (
    <header className="flex items-end gap-6 px-8 pt-4 pb-6">
      {art}
      <div className="flex-1 min-w-0">
        {present(eyebrow) && (
          <div className="mb-1 text-[11px] font-semibold tracking-[0.18em] uppercase text-amber">{eyebrow}</div>
        )}
        <h1 className="font-display font-bold text-4xl leading-tight tracking-tight truncate">{title}</h1>
        {present(meta) && <div className="mt-1.5 text-sm text-muted truncate">{meta}</div>}
        {present(actions) && <div className="mt-4 flex flex-wrap gap-2">{actions}</div>}
      </div>
    </header>
  );
}

export interface EmptyStateProps {
  icon?: ReactNode;
  title: ReactNode;
  children?: ReactNode;
}

export function EmptyState({ icon, title, children }: EmptyStateProps) {
  return (
    <div className="flex flex-col items-center justify-center text-center py-24 px-8 text-muted">
      {icon && <div className="text-dim mb-4">{icon}</div>}
      <div className="text-cream font-display font-semibold text-lg">{title}</div>
      {present(children) && <div className="mt-2 text-sm max-w-sm">{children}</div>}
    </div>
  );
}

export interface SectionProps {
  title: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}

export function Section({ title, action, children }: SectionProps) {
  return (
    <section className="px-8 pb-8">
      <div className="flex items-center justify-between mb-3">
        <h2 className="font-display font-semibold text-lg">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectProps {
  value: string;
  onChange: (value: string) => void;
  options: SelectOption[];
  label: string;
}

export function Select({ value, onChange, options, label }: SelectProps) {
  return (
    <label className="inline-flex items-center gap-2 text-sm text-muted">
      <span className="sr-only">{label}</span>
      <select
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="h-9 rounded-full px-3 bg-raised border border-line focus:border-amber text-cream text-sm outline-none"
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}
