// What the keyboard can reach inside a dialog or menu, keeping Tab there, and giving the focus
// back to the control that opened it.

/** Elements that can take the focus; those with a negative tab index are filtered out later. */
const FOCUSABLE = [
  "a[href]",
  "area[href]",
  "button",
  "input:not([type='hidden'])",
  "select",
  "textarea",
  "iframe",
  "summary",
  "audio[controls]",
  "video[controls]",
  "[contenteditable]:not([contenteditable='false'])",
  "[tabindex]",
].join(",");

/** Whether the element is drawn and live: under no inert or undisplayed ancestor, and not invisible. */
function isDrawn(el: HTMLElement): boolean {
  if (el.closest("[inert]")) return false;
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (getComputedStyle(node).display === "none") return false;
  }
  const { visibility } = getComputedStyle(el);
  return visibility !== "hidden" && visibility !== "collapse";
}

/** Whether Tab can land on the element: focusable, enabled and drawn. */
export function isTabbable(el: HTMLElement): boolean {
  return el.matches(FOCUSABLE) && el.tabIndex >= 0 && !el.matches(":disabled") && isDrawn(el);
}

function candidates(root: HTMLElement, skip?: HTMLElement | null): HTMLElement[] {
  const all = Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE));
  return skip ? all.filter((el) => !skip.contains(el)) : all;
}

/** The first control Tab reaches inside `root`, leaving out those inside `skip`. */
export function firstTabbable(root: HTMLElement, skip?: HTMLElement | null): HTMLElement | null {
  return candidates(root, skip).find(isTabbable) ?? null;
}

/**
 * Keeps Tab and Shift+Tab inside `root`: from its last control to its first and back, and from
 * anywhere outside it to its first (or, with Shift, its last). Moves between two controls inside
 * are left to the browser.
 */
export function keepTabInside(root: HTMLElement, event: KeyboardEvent): void {
  if (event.key !== "Tab" || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  const reachable = candidates(root);
  const first = reachable.find(isTabbable);
  let last: HTMLElement | undefined;
  for (let i = reachable.length - 1; i >= 0 && !last; i--) if (isTabbable(reachable[i])) last = reachable[i];
  if (!first || !last) {
    // Nothing inside to go to: the focus stays where it is rather than leave.
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  let next: HTMLElement | null = null;
  if (!(active instanceof Node) || !root.contains(active)) {
    next = event.shiftKey ? last : first;
  } else if (event.shiftKey) {
    // The dialog's own box, or a spot before its first control, is where Shift+Tab would leave it.
    const before = active === first || first.compareDocumentPosition(active) & Node.DOCUMENT_POSITION_PRECEDING;
    if (before) next = last;
  } else {
    const after = active === last || last.compareDocumentPosition(active) & Node.DOCUMENT_POSITION_FOLLOWING;
    if (after) next = first;
  }
  if (next) {
    event.preventDefault();
    next.focus();
  }
}

/**
 * Gives the focus back to `opener` as a dialog or menu goes, unless the focus already went
 * somewhere else on purpose: only from nowhere, or from an element `inside` the one going.
 * An opener no longer in the page is left alone.
 */
export function giveFocusBack(opener: Element | null, inside: (active: Element) => boolean): void {
  const active = document.activeElement;
  const ours = active === null || active === document.body || inside(active);
  if (ours && opener instanceof HTMLElement && opener.isConnected) opener.focus();
}
