import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { joinClasses } from "./format";

export type ButtonVariant = "primary" | "outline" | "ghost" | "danger";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-amber text-ink hover:bg-[#f3b558]",
  outline: "border border-line text-cream hover:bg-raised",
  ghost: "text-muted hover:text-cream hover:bg-raised",
  danger: "border border-tape/50 text-tape hover:bg-tape/10",
};

const SIZE_CLASS = /^(h|px)-(\d+(?:\.\d+)?)$|^text-(xs|sm|base|lg|[2-9]?xl)$/;

/**
 * Settles a button's size against the caller's classes: a caller's larger height or side padding
 * and its 12 px text replace the base's (36 px high, 16 px padding, 14 px text); a smaller
 * height or padding, or larger text, leaves the base in place. Returns the size classes and the
 * caller's other classes.
 */
export function buttonClasses(className: string | undefined): { size: string; rest: string } {
  let height = { value: 9, cls: "h-9" };
  let padding = { value: 4, cls: "px-4" };
  let text = "text-sm";
  const rest: string[] = [];
  for (const c of (className ?? "").split(/\s+/).filter(Boolean)) {
    const m = SIZE_CLASS.exec(c);
    if (!m) rest.push(c);
    else if (m[1] === "h" && Number(m[2]) > height.value) height = { value: Number(m[2]), cls: c };
    else if (m[1] === "px" && Number(m[2]) > padding.value) padding = { value: Number(m[2]), cls: c };
    else if (m[3] === "xs") text = c;
  }
  return { size: `${height.cls} ${padding.cls} ${text}`, rest: rest.join(" ") };
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  children?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "outline", className, type = "button", children, ...rest },
  ref,
) {
  const { size, rest: callerClasses } = buttonClasses(className);
  return (
    <button
      ref={ref}
      type={type}
      className={joinClasses(
        "inline-flex items-center justify-center gap-2 rounded-full font-medium transition-colors",
        size,
        "disabled:opacity-40 disabled:pointer-events-none focus-visible:outline focus-visible:outline-2 focus-visible:outline-amber",
        variants[variant],
        callerClasses,
      )}
      {...rest}
    >
      {children}
    </button>
  );
});

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  active?: boolean;
  children?: ReactNode;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, active = false, className, type = "button", children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      title={label}
      aria-label={label}
      className={joinClasses(
        "inline-flex items-center justify-center rounded-full w-8 h-8 shrink-0 transition-colors",
        "disabled:opacity-30 disabled:pointer-events-none focus-visible:outline focus-visible:outline-2 focus-visible:outline-amber",
        active ? "text-amber" : "text-muted hover:text-cream",
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
});
