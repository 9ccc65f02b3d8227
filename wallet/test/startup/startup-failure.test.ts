// @vitest-environment happy-dom
// @vitest-environment-options {"url": "http://127.0.0.1/index.html"}
// A page whose start-up fails says why on its status line.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each case loads the page's modules afresh, while the library stays the one the set-up locked.
vi.mock("../../src/core/key-derivation.ts", () => ({ registerWalletKeyDerivation: () => {}, warmUpKeyDerivation: () => {} }));

const markup = readFileSync(resolve(import.meta.dirname, "../../index.html"), "utf8");
const bodyStart = markup.indexOf(">", markup.indexOf("<body")) + 1;
const body = markup.slice(bodyStart, markup.lastIndexOf("</body>")).replace(/<script[\s\S]*?<\/script>/g, "");

const storageDenied = () => {
  // Some browsers refuse storage access (blocked site data) by throwing from the getter.
  for (const target of [globalThis, window]) {
    Object.defineProperty(target, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("The operation is insecure.", "SecurityError");
      },
    });
  }
};

afterEach(() => {
  vi.resetModules();
});

describe("a failed start-up", () => {
  it.each([
    {
      name: "markup without the navigation",
      page: '<output id="status"></output>',
      prepare: () => {},
      shown: "Incomplete wallet navigation",
    },
    {
      name: "a browser that refuses local storage",
      page: body,
      prepare: storageDenied,
      shown: "localStorage is not available; provide a storage adapter",
    },
  ])("shows why on the status line: $name", async ({ page, prepare, shown }) => {
    document.body.innerHTML = page;
    prepare();
    await import("../../src/main.ts");
    const status = document.getElementById("status")!;
    await vi.waitFor(() => expect(status.textContent).toBe(shown));
    expect(status.classList.contains("error")).toBe(true);
  });
});
