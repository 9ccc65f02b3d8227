// The first layout of a hidden view costs the desktop webview tens of ms (font faces, glyph metrics
// and form controls met for the first time); the next one a few. A copy of the view laid out once
// while the page is idle moves that cost away from the moment the view appears (after create,
// and the recovery dialog it opens, or after unlock).

/**
 * Lays out an invisible copy of `view` (a hidden element or a closed dialog) beside it and removes it again, all in one
 * task: nothing is painted and the view itself is not touched. The copy carries no ids, and no names
 * a radio button of it could join the view's own group by.
 */
export function warmUpLayout(view: HTMLElement): void {
  const copy = view.cloneNode(true) as HTMLElement;
  for (const node of [copy, ...copy.querySelectorAll("[id], [name], [form]")]) {
    node.removeAttribute("id");
    node.removeAttribute("name");
    node.removeAttribute("form");
  }
  copy.hidden = false;
  // Opened as a plain, non-modal dialog: no top layer, no backdrop, no focus change.
  if (copy instanceof HTMLDialogElement) copy.setAttribute("open", "");
  copy.setAttribute("aria-hidden", "true");
  copy.inert = true;
  // Out of the flow and unseen.
  copy.style.cssText = "position: absolute; left: 0; right: 0; top: 0; visibility: hidden; pointer-events: none";
  view.after(copy);
  try {
    copy.getBoundingClientRect();
  } finally {
    copy.remove();
  }
}
