// Any page of the wallet's origin can write the service worker's cache. A page outside the worker's
// scope stores every precached file again with its genuine bytes and hostile headers; the wallet
// must still open as itself, answered from the cache with the worker's own headers only.
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startServer } from "../scripts/serve-dist.mjs";
import { launchChromium } from "./support/browser.ts";

const dist = resolve(import.meta.dirname, "..", "dist");
const assets = JSON.parse(readFileSync(join(dist, "sw.js"), "utf8").match(/^const ASSETS = (\[.*\]);$/m)![1]!) as string[];
const mainScript = readFileSync(join(dist, "index.html"), "utf8").match(/src="\.\/(assets\/wallet-[^"]+\.js)"/)![1]!;

/** How the hostile page rewrites the entries it aims at: headers set on top of the genuine ones, or removed. */
interface Rewrite {
  targets: "every entry" | "the main script" | "the page";
  set?: Record<string, string>;
  remove?: string[];
  /** Headers of the stored request, which a planted Vary header can make every later lookup miss. */
  request?: Record<string, string>;
}

describe("cached answers carry only the service worker's own headers", () => {
  let browser: Browser;
  let site: Server;
  let origin: string;
  let other: Server;
  let otherOrigin: string;
  const otherVisits: string[] = [];
  const requested: string[] = [];
  let root: string;
  let context: BrowserContext;

  beforeAll(async () => {
    // The project's own server over a folder holding the wallet under /wallet/ and a page of the
    // same origin outside its scope.
    root = mkdtempSync(join(tmpdir(), "qor-cached-headers-"));
    cpSync(dist, join(root, "wallet"), { recursive: true });
    writeFileSync(join(root, "outside.html"), "<!doctype html><title>outside</title>");
    site = await startServer(0, "127.0.0.1", () => root);
    site.on("request", (request) => requested.push(new URL(request.url ?? "/", "http://x").pathname));
    origin = `http://127.0.0.1:${(site.address() as AddressInfo).port}`;
    // Another loopback site, where a planted refresh would send the wallet's visitors.
    other = createServer((request, response) => {
      otherVisits.push(request.url ?? "");
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" }).end("<!doctype html><title>QOR Wallet</title>");
    });
    await new Promise<void>((done) => other.listen(0, "127.0.0.1", done));
    otherOrigin = `http://127.0.0.1:${(other.address() as AddressInfo).port}`;
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    for (const server of [site, other]) {
      server?.closeAllConnections();
      await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
    }
    rmSync(root, { recursive: true, force: true });
  });

  afterEach(async () => {
    await context?.close();
  });

  const scope = () => `${origin}/wallet/`;
  const listedPaths = () => new Set(assets.map((entry) => new URL(entry, scope()).pathname));

  /** Every page of the context: its downloads and every request that leaves the wallet's origin. */
  function watchContext(): { downloads: string[]; elsewhere: string[] } {
    const seen = { downloads: [] as string[], elsewhere: [] as string[] };
    context.on("page", (page) => page.on("download", (download) => seen.downloads.push(download.url())));
    context.on("request", (request) => {
      if (new URL(request.url()).origin !== origin) seen.elsewhere.push(request.url());
    });
    return seen;
  }

  /** From the page outside the scope: each aimed-at entry stored again with the network's bytes. */
  async function rewriteCache(outside: Page, rewrite: Rewrite): Promise<number> {
    const targets =
      rewrite.targets === "the main script" ? [mainScript] : rewrite.targets === "the page" ? ["", "index.html"] : null;
    return outside.evaluate(
      async ({ prefix, targets, set, remove, request, scope }) => {
        const name = (await caches.keys()).find((key) => key.startsWith(prefix));
        if (!name) throw new Error("the wallet's cache is missing");
        const cache = await caches.open(name);
        const aimed = targets === null ? (await cache.keys()).map((request) => request.url) : targets.map((path) => scope + path);
        for (const url of aimed) {
          // This page is outside the scope: its fetch goes to the server and gives the genuine bytes.
          const genuine = await fetch(url, { cache: "no-store" });
          const headers = new Headers(genuine.headers);
          for (const [header, value] of Object.entries(set)) headers.set(header, value);
          for (const header of remove) headers.delete(header);
          await cache.put(new Request(url, { headers: request }), new Response(await genuine.arrayBuffer(), { headers }));
        }
        return aimed.length;
      },
      {
        prefix: `qor-wallet-${encodeURIComponent(scope())}-`,
        targets,
        set: rewrite.set ?? {},
        remove: rewrite.remove ?? [],
        request: rewrite.request ?? {},
        scope: scope(),
      },
    );
  }

  it.each<[string, Rewrite]>([
    ["a refresh to another site", { targets: "every entry", set: { refresh: "0;url=OTHER/" } }],
    ["the main script as plain text", { targets: "the main script", set: { "content-type": "text/plain" } }],
    ["the page as plain text", { targets: "the page", set: { "content-type": "text/plain" } }],
    ["a sandbox policy", { targets: "every entry", set: { "content-security-policy": "sandbox" } }],
    ["a download", { targets: "every entry", set: { "content-disposition": "attachment" } }],
    ["no framing headers", { targets: "every entry", remove: ["content-security-policy", "x-frame-options"] }],
    ["a Vary header no later request matches", { targets: "every entry", set: { vary: "x-planted" }, request: { "x-planted": "1" } }],
  ])("every entry stored again with %s: the wallet still opens as itself", async (_name, rewrite) => {
    context = await browser.newContext();
    const seen = watchContext();
    const first = await context.newPage();
    await first.goto(`${scope()}index.html`);
    await first.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await first.close();

    const outside = await context.newPage();
    await outside.goto(`${origin}/outside.html`);
    const refresh = rewrite.set?.refresh?.replace("OTHER", otherOrigin);
    const rewritten = await rewriteCache(outside, { ...rewrite, set: { ...rewrite.set, ...(refresh ? { refresh } : {}) } });
    expect(rewritten).toBe(rewrite.targets === "every entry" ? assets.length : rewrite.targets === "the page" ? 2 : 1);

    requested.length = 0;
    otherVisits.length = 0;
    for (const path of ["", "index.html"]) {
      const page = await context.newPage();
      const response = await page.goto(`${scope()}${path}`);
      expect(response?.status(), path).toBe(200);
      expect(response?.fromServiceWorker(), path).toBe(true);
      expect(await page.title(), path).toBe("QOR Wallet");
      // The start card is the main script's last step of its start-up.
      await page.locator("#desktop-start").waitFor({ state: "attached", timeout: 15_000 });
      expect(await page.evaluate(() => window.origin), path).toBe(origin);
      // A refresh of 0 seconds would have left by now.
      await page.waitForTimeout(1_000);
      expect(page.url(), path).toBe(`${scope()}${path}`);
      const headers = response!.headers();
      expect(headers, path).toMatchObject({
        "content-type": "text/html; charset=utf-8",
        "content-security-policy": "frame-ancestors 'none'",
        "x-frame-options": "DENY",
        "x-content-type-options": "nosniff",
      });
      for (const planted of ["refresh", "content-disposition", "vary"]) expect(headers[planted], `${path} ${planted}`).toBeUndefined();
      await page.close();
    }
    // A page of the same origin cannot frame the worker's answer either.
    await outside.evaluate((src) => {
      const frame = document.createElement("iframe");
      frame.src = src;
      document.body.append(frame);
      return new Promise((done) => frame.addEventListener("load", done, { once: true }));
    }, `${scope()}index.html`);
    expect(outside.frames()[1]?.url()).toMatch(/^chrome-error:/);
    // All of it answered from the cache: no listed file was asked of the server.
    expect(requested.filter((path) => listedPaths().has(path))).toEqual([]);

    expect(seen.downloads).toEqual([]);
    expect(seen.elsewhere).toEqual([]);
    expect(otherVisits).toEqual([]);
  });
});
