import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { joinClasses } from "./format";

export type ButtonVariant = "primary" | "outline" | "ghost" | "danger";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-amber text-ink hover:bg-[#f3b558]",
  outline: "border border-line text-cream hover:bg-raised",
  ghost: "text-muted hover:text-cream hover:bg-raised",
  danger: "border border-tape/50 text-tape hover:bg-tape/10",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  children?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "outline", className, type = "button", children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={joinClasses(
        "inline-flex items-center justify-center gap-2 rounded-full px-4 h-9 text-sm font-medium transition-colors",
        "disabled:opacity-40 disabled:pointer-events-none focus-visible:outline focus-visible:outline-2 focus-visible:outline-amber",
        variants[variant],
        className,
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

export function IconButton({ label, active = false, className, type = "button", children, ...rest }: IconButtonProps) {
  return (
    <button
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
}
