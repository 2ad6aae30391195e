// The card that edits what is written on the cassette: label, note, tape length and colour.
import { inputClass } from "../shell/inputClass";
import { joinClasses, labelColors } from "../ui/format";
import { LABEL_MAX, mixtapeTapes, NOTE_MAX, type MixtapeMeta } from "./tape";

export interface LabelEditorProps {
  meta: MixtapeMeta;
  onChange: (meta: MixtapeMeta) => void;
}

const caption = "block mb-2 text-[11px] font-semibold tracking-[0.18em] uppercase text-dim";

export function LabelEditor({ meta, onChange }: LabelEditorProps) {
  const set = (patch: Partial<MixtapeMeta>) => onChange({ ...meta, ...patch });
  return (
    <section aria-label="Label editor" className="mx-8 mb-6 grid gap-6 rounded-2xl border border-line bg-panel p-6 md:grid-cols-2">
      <div className="flex flex-col gap-4">
        <label>
          <span className={caption}>Label</span>
          <input
            className={joinClasses(inputClass, "w-full font-hand text-base")}
            value={meta.label}
            maxLength={LABEL_MAX}
            onChange={(e) => set({ label: e.target.value })}
          />
        </label>
        <label>
          <span className={caption}>Note (printed on the cover)</span>
          <input
            className={joinClasses(inputClass, "w-full")}
            value={meta.note}
            maxLength={NOTE_MAX}
            placeholder="For the drive to Ooty…"
            onChange={(e) => set({ note: e.target.value })}
          />
        </label>
      </div>
      <div className="flex flex-col gap-4">
        <div role="group" aria-label="Tape">
          <span className={caption}>Tape</span>
          <div className="flex gap-2">
            {mixtapeTapes.map((tape) => (
              <button
                key={tape}
                type="button"
                title={`${tape / 2} minutes per side`}
                aria-pressed={meta.tape === tape}
                onClick={() => set({ tape })}
                className={joinClasses(
                  "h-9 px-4 rounded-full border text-sm font-medium",
                  meta.tape === tape ? "border-amber bg-amber/15 text-amber" : "border-line text-muted hover:text-cream",
                )}
              >
                C-{tape}
              </button>
            ))}
          </div>
        </div>
        <div role="group" aria-label="Colour">
          <span className={caption}>Colour</span>
          <div className="flex flex-wrap gap-2">
            {labelColors.map((color) => (
              <button
                key={color}
                type="button"
                aria-label={`Label colour ${color}`}
                aria-pressed={meta.color.toLowerCase() === color}
                onClick={() => set({ color })}
                className={joinClasses(
                  "w-8 h-8 rounded-full ring-offset-2 ring-offset-panel",
                  meta.color.toLowerCase() === color && "ring-2 ring-cream",
                )}
                style={{ background: color }}
              />
            ))}
          </div>
        </div>
      </div>
    </section>
  );
}
