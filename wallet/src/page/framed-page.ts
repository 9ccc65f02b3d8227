// A wallet page inside another page's frame shows a short notice and wires nothing, so a deployment
// that forgets the framing headers still leaves no working wallet under another site's decoy.

export const FRAMED_TEXT = "Die QOR Wallet läuft nur in einem eigenen Fenster. Öffne sie direkt über ihre Adresse.";

/** True, after replacing the page by the notice, when the page is not the top of its window. */
export function refuseFraming(win: Window): boolean {
  let framed: boolean;
  try {
    framed = win.self !== win.top;
  } catch {
    framed = true;
  }
  if (!framed) return false;
  const doc = win.document;
  const notice = doc.createElement("p");
  notice.className = "framed-notice";
  notice.setAttribute("role", "alert");
  notice.textContent = FRAMED_TEXT;
  doc.body.replaceChildren(notice);
  return true;
}
