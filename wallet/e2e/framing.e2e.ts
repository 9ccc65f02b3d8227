// Another site framing the wallet under a decoy: the web server's headers refuse the frame, and
// where a deployment forgets them, each page shows its notice and wires nothing.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { resolve } from "node:path";
import type { Browser, Frame, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FRAMED_TEXT } from "../src/page/framed-page.ts";
import { launchChromium, serveDist, type DistServer } from "./support/browser.ts";
import { serveFolders, type StaticSite } from "./support/static-site.ts";

const dist = resolve(import.meta.dirname, "..", "dist");
const PAGES = ["index.html", "mining.html", "update.html", "marketplace.html"];

describe("framing the wallet's pages from another origin", () => {
  let browser: Browser;
  let withHeaders: DistServer;
  let withoutHeaders: StaticSite;
  let decoy: Server;
  let decoyOrigin: string;

  beforeAll(async () => {
    withHeaders = await serveDist();
    withoutHeaders = await serveFolders([["/", dist]]);
    // The other site: a see-through frame of whatever address it is given, under a button of its own.
    decoy = createServer((request, response) => {
      const target = new URL(request.url ?? "/", "http://x").searchParams.get("src") ?? "";
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(`<!doctype html><title>decoy</title><button>Gewinn abholen</button><iframe src="${encodeURI(target)}" style="opacity:.05" width="800" height="600"></iframe>`);
    });
    await new Promise<void>((done) => decoy.listen(0, "127.0.0.1", done));
    decoyOrigin = `http://127.0.0.1:${(decoy.address() as AddressInfo).port}`;
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await withHeaders?.close();
    await withoutHeaders?.close();
    decoy?.closeAllConnections();
    await new Promise<void>((done) => (decoy ? decoy.close(() => done()) : done()));
  });

  async function framed(url: string, messages: string[] = []): Promise<{ page: Page; frame: Frame }> {
    const page = await (await browser.newContext()).newPage();
    page.on("console", (message) => messages.push(message.text()));
    await page.goto(`${decoyOrigin}/?src=${encodeURIComponent(url)}`);
    const frame = await (await page.locator("iframe").elementHandle())!.contentFrame();
    await frame!.waitForLoadState("load");
    return { page, frame: frame! };
  }

  it("the project's server sends the framing headers on every answer", async () => {
    for (const path of [...PAGES, "", "sw.js", "client-build.json", "no-such-file"]) {
      const response = await fetch(`${withHeaders.origin}${path}`);
      expect(response.headers.get("content-security-policy"), path).toBe("frame-ancestors 'none'");
      expect(response.headers.get("x-frame-options"), path).toBe("DENY");
    }
  });

  it.each(PAGES)("%s from the project's server is refused as a frame", async (name) => {
    const messages: string[] = [];
    const { page, frame } = await framed(`${withHeaders.origin}${name}`, messages);
    expect(frame.url()).toMatch(/^chrome-error:/);
    // Refused for its headers, not for anything the page did.
    expect(messages.some((text) => text.includes("frame-ancestors 'none'") || text.includes("X-Frame-Options"))).toBe(true);
    await page.context().close();
  });

  it.each(PAGES)("%s from a server without the headers shows the notice and wires nothing", async (name) => {
    const { page, frame } = await framed(`${withoutHeaders.origin}${name}`);
    expect(frame.url()).toBe(`${withoutHeaders.origin}${name}`);
    await frame.waitForFunction((text) => document.body.textContent === text, FRAMED_TEXT);
    const wired = await frame.evaluate(async () => ({
      children: document.body.children.length,
      registrations: (await navigator.serviceWorker.getRegistrations()).length,
      storage: localStorage.length,
    }));
    expect(wired).toEqual({ children: 1, registrations: 0, storage: 0 });
    // The marketplace redirect page does not lead the frame away either.
    expect(frame.url()).toBe(`${withoutHeaders.origin}${name}`);
    await page.context().close();
  });

  it("opened in a window of its own, the page starts as usual", async () => {
    const page = await (await browser.newContext()).newPage();
    await page.goto(`${withHeaders.origin}index.html`);
    await page.locator("#desktop-start").waitFor({ state: "attached" });
    expect(await page.locator(".framed-notice").count()).toBe(0);
    await page.context().close();
  });
});
