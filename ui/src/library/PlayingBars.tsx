import { joinClasses } from "../ui/format";

/** Three bars that dance while the song plays. */
export function PlayingBars({ playing, className }: { playing: boolean; className?: string }) {
  return (
    <span role="img" aria-label="Now playing" className={joinClasses("eq inline-flex items-end gap-[2px] h-3", playing && "running", className)}>
      <i />
      <i />
      <i />
    </span>
  );
}
