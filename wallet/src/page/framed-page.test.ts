// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { FRAMED_TEXT, refuseFraming } from "./framed-page";

describe("refuseFraming", () => {
  const page = () => {
    document.body.innerHTML = '<main><button id="start">Start</button></main>';
    return document;
  };
  it.each<[string, (doc: Document) => Window, boolean]>([
    ["the top of its window", (doc) => ({ get self() { return this; }, get top() { return this; }, document: doc }) as unknown as Window, false],
    ["inside another page's frame", (doc) => ({ self: {}, top: {}, document: doc }) as unknown as Window, true],
    [
      "where the top cannot be read",
      (doc) => ({ self: {}, get top(): Window { throw new Error("blocked"); }, document: doc }) as unknown as Window,
      true,
    ],
  ])("a page %s", (_name, windowOf, framed) => {
    const doc = page();
    expect(refuseFraming(windowOf(doc))).toBe(framed);
    if (framed) {
      expect(doc.body.children).toHaveLength(1);
      expect(doc.body.textContent).toBe(FRAMED_TEXT);
      expect(doc.getElementById("start")).toBeNull();
    } else {
      expect(doc.getElementById("start")).not.toBeNull();
    }
  });

  it("leaves the page of this test's own window alone", () => {
    const doc = page();
    expect(refuseFraming(window)).toBe(false);
    expect(doc.getElementById("start")).not.toBeNull();
  });
});
