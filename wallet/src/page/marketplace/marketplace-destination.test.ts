// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { initMarketplaceLinks, isLoopbackHost, resolveMarketplaceDestination, validateWebUrl } from "./marketplace-destination";

const PRODUCTION = "https://marketplace.qorvane.network/";

describe("resolveMarketplaceDestination", () => {
  it.each([
    ["production by default", {}, { url: PRODUCTION, replacedLocalUrl: false }],
    ["a configured https address", { configuredUrl: "https://shop.example/market" }, { url: "https://shop.example/market", replacedLocalUrl: false }],
    ["a configured 127.0.0.1 address outside development", { configuredUrl: "http://127.0.0.1:9000/" }, { url: PRODUCTION, replacedLocalUrl: true }],
    ["a configured https loopback name outside development", { configuredUrl: "https://shop.localhost/" }, { url: PRODUCTION, replacedLocalUrl: true }],
    ["the same address in development on a loopback page", { configuredUrl: "http://127.0.0.1:9000/", development: true, hostname: "127.0.0.1" }, { url: "http://127.0.0.1:9000/", replacedLocalUrl: false }],
    ["development on a loopback page without an address", { development: true, hostname: "localhost" }, { url: "http://127.0.0.1:5174/", replacedLocalUrl: false }],
    ["development on a remote page", { development: true, hostname: "wallet.example" }, { url: PRODUCTION, replacedLocalUrl: false }],
    ["the development flag as a text", { configuredUrl: "http://127.0.0.1:9000/", development: "true" as unknown as boolean, hostname: "127.0.0.1" }, { url: PRODUCTION, replacedLocalUrl: true }],
  ])("gives %s", (_name, options, expected) => {
    expect(resolveMarketplaceDestination(options)).toEqual(expected);
  });

  it.each([
    ["an unknown environment", { environment: "test" }, "Unknown Marketplace environment"],
    ["an inherited member as environment", { environment: "toString" }, "Unknown Marketplace environment"],
    ["plain http on a remote host", { configuredUrl: "http://shop.example/" }, "Web URLs require HTTPS"],
    ["a query", { configuredUrl: "https://shop.example/?ref=1" }, "Web URLs require HTTPS"],
    ["credentials", { configuredUrl: "https://a:b@shop.example/" }, "Web URLs require HTTPS"],
    ["a text that is no address", { configuredUrl: "shop" }, "Web URLs require HTTPS"],
  ])("refuses %s", (_name, options, message) => {
    expect(() => resolveMarketplaceDestination(options)).toThrow(message);
  });

  it("counts the wider set of hosts as local", () => {
    for (const host of ["localhost", "qor.localhost", "127.8.0.1", "[::1]", "[::ffff:7f00:1]", "0.0.0.0"]) expect(isLoopbackHost(host)).toBe(true);
    for (const host of ["localhost.example", "10.0.0.1", "[::2]"]) expect(isLoopbackHost(host)).toBe(false);
    expect(validateWebUrl("https://Shop.Example")).toBe("https://shop.example/");
  });
});

describe("initMarketplaceLinks", () => {
  beforeEach(() => {
    document.body.innerHTML = `
      <span id="environment-label" data-environment="production">Produktion</span>
      <a data-marketplace-link href="${PRODUCTION}">one</a><a data-marketplace-link aria-disabled="true">two</a>
      <p data-marketplace-status hidden></p>`;
  });
  const links = () => Array.from(document.querySelectorAll("a"));
  const status = () => document.querySelector<HTMLElement>("[data-marketplace-status]")!;

  it("points every link at the destination and leaves the status alone", () => {
    document.getElementById("environment-label")!.setAttribute("data-environment", "staging");
    const destination = initMarketplaceLinks({ document, hostname: "127.0.0.1" });
    expect(destination?.url).toBe("https://staging.marketplace.qorvane.network/");
    expect(links().map((link) => [link.getAttribute("href"), link.getAttribute("aria-disabled")])).toEqual([
      [destination!.url, null],
      [destination!.url, null],
    ]);
    expect(status().hidden).toBe(true);
  });

  it("names the public address when a local one was replaced", () => {
    initMarketplaceLinks({ document, hostname: "wallet.example", configuredUrl: "http://127.0.0.1:5174/" });
    expect(status().hidden).toBe(false);
    expect(status().textContent).toBe(`Die lokale Marketplace-Adresse ist hier nicht verfügbar. Öffentlicher Marketplace: ${PRODUCTION}`);
  });

  it("disables every link for an unknown environment or a bad address", () => {
    document.getElementById("environment-label")!.setAttribute("data-environment", "qa");
    expect(initMarketplaceLinks({ document, hostname: "localhost" })).toBeNull();
    expect(links().map((link) => [link.hasAttribute("href"), link.getAttribute("aria-disabled")])).toEqual([
      [false, "true"],
      [false, "true"],
    ]);
    expect(status().textContent).toBe("Marketplace-Adresse ist nicht gültig konfiguriert.");
    document.getElementById("environment-label")!.remove();
    expect(initMarketplaceLinks({ document, hostname: "localhost", configuredUrl: "http://shop.example/" })).toBeNull();
  });
});
