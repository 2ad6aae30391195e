/** The look of one-line text inputs in dialogs and forms. */
export const inputClass =
  "h-10 rounded-lg bg-raised border border-line px-3 text-sm text-cream placeholder:text-dim outline-none focus:border-amber";
