/** The shape of one-line text inputs in dialogs and forms, without the colour of the border. */
export const inputShape =
  "h-10 rounded-lg bg-raised border px-3 text-sm text-cream placeholder:text-dim outline-none focus:border-amber";

/** The look of one-line text inputs in dialogs and forms. */
export const inputClass = `${inputShape} border-line`;
