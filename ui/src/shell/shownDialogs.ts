// The dialogs on screen, whoever opened them: the dialog host's or a page's own. Only the
// newest answers the keyboard, and while any is shown the page's shortcuts rest.

const shown: HTMLElement[] = [];

/** Counts the dialog as shown until the returned function is called. */
export function showDialog(dialog: HTMLElement): () => void {
  shown.push(dialog);
  return () => {
    const at = shown.indexOf(dialog);
    if (at >= 0) shown.splice(at, 1);
  };
}

export function isNewestDialog(dialog: HTMLElement): boolean {
  return shown[shown.length - 1] === dialog;
}

export function anyDialogShown(): boolean {
  return shown.length > 0;
}
