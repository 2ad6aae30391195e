import { useState, type MouseEvent } from "react";
import { Star } from "lucide-react";
import { joinClasses } from "../ui/format";

export interface StarRatingProps {
  value: number;
  onChange?: (stars: number) => void;
  size?: number;
  className?: string;
}

export function starsName(n: number): string {
  if (n === 0) return "Not rated";
  return n === 1 ? "1 star" : `${n} stars`;
}

/** Five stars; clicking the current value clears it. Without `onChange` they are read-only. */
export function StarRating({ value, onChange, size = 16, className }: StarRatingProps) {
  const [hover, setHover] = useState<number | null>(null);
  const editable = !!onChange;
  const shown = hover ?? value;
  const click = (r: number) => (e: MouseEvent) => {
    e.stopPropagation();
    onChange?.(r === value ? 0 : r);
  };
  return (
    <div
      role={editable ? "radiogroup" : "img"}
      aria-label={starsName(value)}
      className={joinClasses("inline-flex items-center gap-0.5", className)}
      onMouseLeave={() => setHover(null)}
    >
      {[1, 2, 3, 4, 5].map((r) => (
        <button
          key={r}
          type="button"
          role={editable ? "radio" : undefined}
          aria-checked={editable ? r === value : undefined}
          aria-label={r === 1 ? "1 star" : `${r} stars`}
          disabled={!editable}
          onMouseEnter={editable ? () => setHover(r) : undefined}
          onClick={click(r)}
          className={joinClasses("transition-transform", editable && "hover:scale-110")}
        >
          <Star
            size={size}
            className={r <= shown ? "text-amber fill-amber" : "text-dim"}
            aria-hidden
          />
        </button>
      ))}
    </div>
  );
}
