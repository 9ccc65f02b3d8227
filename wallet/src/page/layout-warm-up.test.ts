// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { warmUpLayout } from "./layout-warm-up";

describe("warmUpLayout", () => {
  afterEach(() => vi.restoreAllMocks());

  it("lays out a shown, invisible copy without ids or names and leaves the page as it was", () => {
    document.body.innerHTML = `
      <main>
        <div id="wallet-panel" hidden>
          <h2 id="title">Guthaben</h2>
          <label><input type="radio" name="choice" value="a" checked /> A</label>
          <input id="amount" name="amount" form="send-form" value="1" />
        </div>
        <label><input type="radio" name="choice" value="b" /> B</label>
      </main>`;
    const before = document.body.innerHTML;
    const panel = document.getElementById("wallet-panel")!;
    const outside = document.querySelector<HTMLInputElement>('main > label input[value="b"]')!;
    outside.checked = true;
    const laidOut: { hidden: boolean; visibility: string; ids: number; names: number; inDocument: boolean; radioKept: boolean }[] = [];
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      laidOut.push({
        hidden: this.hidden,
        visibility: this.style.visibility,
        ids: (this.id ? 1 : 0) + this.querySelectorAll("[id]").length,
        names: this.querySelectorAll("[name], [form]").length,
        inDocument: this.isConnected,
        radioKept: outside.checked,
      });
      return new DOMRect();
    });
    warmUpLayout(panel);
    expect(laidOut).toEqual([{ hidden: false, visibility: "hidden", ids: 0, names: 0, inDocument: true, radioKept: true }]);
    expect(panel.hidden).toBe(true);
    expect(document.body.innerHTML).toBe(before);
    expect(document.querySelectorAll("#title")).toHaveLength(1);
  });

  it("opens a copy of a closed dialog as a plain one, leaving the dialog closed", () => {
    document.body.innerHTML = `<dialog id="recovery-dialog"><code id="recovery-phrase"></code></dialog>`;
    const dialog = document.getElementById("recovery-dialog") as HTMLDialogElement;
    const laidOut: boolean[] = [];
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      laidOut.push((this as HTMLDialogElement).open);
      return new DOMRect();
    });
    warmUpLayout(dialog);
    expect(laidOut).toEqual([true]);
    expect(dialog.open).toBe(false);
    expect(document.body.children).toHaveLength(1);
  });

  it("takes the copy away even when the layout fails", () => {
    document.body.innerHTML = `<div id="wallet-panel" hidden><p>x</p></div>`;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(() => {
      throw new Error("layout failed");
    });
    expect(() => warmUpLayout(document.getElementById("wallet-panel")!)).toThrow("layout failed");
    expect(document.body.children).toHaveLength(1);
  });
});
