// Layout check shared by the browser and desktop-window tests. It runs inside the page (passed as a
// function or as its source text), so it uses nothing from outside its own body: it lists controls
// that overlap one another or whose content is cut off.
export function findLayoutFaults(): string[] {
  const name = (element: Element) => `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""} "${(element.textContent ?? "").trim().slice(0, 24)}"`;
  // WebKit may lack checkVisibility; there a closed disclosure's content has no boxes at all.
  const visible = (element: Element) =>
    typeof element.checkVisibility === "function" ? element.checkVisibility() : element.getClientRects().length > 0;
  const shown = [...document.querySelectorAll("button, input, select, textarea, a[href], summary, h1, .badge")].filter(
    (element) => visible(element) && element.getClientRects().length > 0,
  );
  const faults: string[] = [];
  const boxes = shown.map((element) => [element, element.getBoundingClientRect()] as const);
  for (const [index, [a, boxA]] of boxes.entries()) {
    if (a instanceof HTMLElement && a.scrollWidth > a.clientWidth + 1 && !(a instanceof HTMLInputElement || a instanceof HTMLSelectElement)) {
      faults.push(`clipped ${name(a)}`);
    }
    for (const [b, boxB] of boxes.slice(index + 1)) {
      if (a.contains(b) || b.contains(a)) continue;
      const overlapX = Math.min(boxA.right, boxB.right) - Math.max(boxA.left, boxB.left);
      const overlapY = Math.min(boxA.bottom, boxB.bottom) - Math.max(boxA.top, boxB.top);
      if (overlapX > 1 && overlapY > 1) faults.push(`overlap ${name(a)} / ${name(b)}`);
    }
  }
  return faults;
}
