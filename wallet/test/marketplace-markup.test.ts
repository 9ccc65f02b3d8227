// @vitest-environment happy-dom
// The redirect page's markup: its own policy, the environment label its module reads, the status
// paragraph and the link it rewrites, and the way back to the wallet.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

const html = readFileSync(resolve(import.meta.dirname, "..", "marketplace.html"), "utf8");
const page = new DOMParser().parseFromString(html, "text/html");

describe("marketplace.html", () => {
  it("carries its title, language, policy and module", () => {
    expect(page.documentElement.lang).toBe("de");
    expect(page.title).toBe("QOR Marketplace weiterleiten");
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'",
    );
    expect(page.querySelector('script[type="module"]')?.getAttribute("src")).toBe("./src/marketplace.ts");
    expect(page.querySelectorAll("style, script:not([src])")).toHaveLength(0);
  });

  it("holds the heading, label, status, marketplace link and wallet link in its main region", () => {
    const main = page.querySelector("main")!;
    expect(main.querySelector("h1")?.textContent).toBe("QOR Marketplace");
    const label = main.querySelector("#environment-label")!;
    expect([label.className, label.getAttribute("data-environment"), label.textContent]).toEqual(["environment-label", "production", "Produktion"]);
    const status = main.querySelector("#marketplace-redirect-status")!;
    expect([status.hasAttribute("data-marketplace-status"), status.getAttribute("role"), status.textContent]).toEqual([true, "status", "Marketplace öffnen."]);
    const link = main.querySelector("#marketplace-link")!;
    expect([link.hasAttribute("data-marketplace-link"), link.textContent, link.getAttribute("href")]).toEqual([
      true,
      "Zum Marketplace",
      "https://marketplace.qorvane.network/",
    ]);
    const back = main.querySelector("p > a:not([data-marketplace-link])")!;
    expect([back.textContent, back.getAttribute("href")]).toEqual(["Zur Wallet", "./index.html"]);
  });
});
