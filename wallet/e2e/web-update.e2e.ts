// The web build's update path in a real Chromium: the service worker precaches build A, build B
// installs and waits, the notice moves the page into B, old caches go, another scope's caches stay,
// a page outside the scope cannot activate a worker; and the update page's success, failed-install
// and time-out paths.
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { clientBuildRecord, stampServiceWorker } from "../build/client-build-plugin.ts";
import { launchChromium, watchPageProblems } from "./support/browser.ts";

const dist = resolve(import.meta.dirname, "..", "dist");
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
};

/** Another build of the same wallet: one page changed, then the worker and the build record stamped anew. */
function deriveBuild(from: string, to: string, mark: string): string {
  cpSync(from, to, { recursive: true });
  const index = join(to, "index.html");
  writeFileSync(index, readFileSync(index, "utf8").replace("</body>", `<!-- ${mark} --></body>`));
  const cacheBuild = stampServiceWorker(to);
  writeFileSync(join(to, "client-build.json"), clientBuildRecord(cacheBuild));
  return cacheBuild;
}

/** Answers every path under `prefix` from `dir` (a directory path as its index.html), or leaves it. */
function serveUnder(prefix: string, dir: string) {
  return (request: IncomingMessage, response: ServerResponse): boolean => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    if (!path.startsWith(prefix)) return false;
    const rest = path.slice(prefix.length) || "index.html";
    const file = normalize(join(dir, rest.endsWith("/") ? `${rest}index.html` : rest));
    try {
      if (!file.startsWith(dir + sep)) throw new Error("outside");
      const body = readFileSync(file);
      response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" }).end(body);
    } catch {
      response.writeHead(404, { "content-type": "text/plain" }).end("not found");
    }
    return true;
  };
}

/** The page's start-up ran to its end: the start card is its last step. */
async function walletOpened(page: Page): Promise<void> {
  await page.locator("#desktop-start").waitFor({ state: "attached" });
  expect(await page.locator("#lock-state").textContent()).toBe("Kein Wallet");
}

const buildOf = (dir: string) => (JSON.parse(readFileSync(join(dir, "client-build.json"), "utf8")) as { cacheBuild: string }).cacheBuild;

/**
 * Serves /wallet/ and /second/ from folders the test switches, and a page /outside.html of the same
 * origin outside both scopes; `stallWorker` holds every request for /wallet/sw.js unanswered.
 */
class SwitchableServer {
  wallet = dist;
  second = dist;
  stallWorker = false;
  /** Answers a request itself when it returns true (a hostile server for one file). */
  answer: ((request: IncomingMessage, response: ServerResponse) => boolean) | null = null;
  readonly #server: Server;
  #origin = "";

  constructor() {
    this.#server = createServer((request, response) => {
      const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
      if (path === "/outside.html") {
        response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        response.end("<!doctype html><title>outside</title>");
        return;
      }
      if (this.stallWorker && path === "/wallet/sw.js") return;
      if (this.answer?.(request, response)) return;
      const [, top, ...rest] = path.split("/");
      const base = top === "wallet" ? this.wallet : top === "second" ? this.second : null;
      const relative = rest.join("/") || "index.html";
      const file = base === null ? null : normalize(join(base, relative.endsWith("/") ? `${relative}index.html` : relative));
      try {
        if (file === null || !file.startsWith(base + sep)) throw new Error("outside");
        const body = readFileSync(file);
        response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" });
        response.end(body);
      } catch {
        response.writeHead(404, { "content-type": "text/plain" });
        response.end("not found");
      }
    });
  }

  get origin(): string {
    return this.#origin;
  }

  async start(): Promise<void> {
    await new Promise<void>((done) => this.#server.listen(0, "127.0.0.1", done));
    this.#origin = `http://127.0.0.1:${(this.#server.address() as AddressInfo).port}`;
  }

  async close(): Promise<void> {
    this.#server.closeAllConnections();
    await new Promise<void>((done) => this.#server.close(() => done()));
  }
}

describe("web update worker, notice and update page", () => {
  let browser: Browser;
  let server: SwitchableServer;
  let work: string;
  let buildA: string;
  let buildB: string;
  let dirB: string;
  let dirBroken: string;
  let context: BrowserContext;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), "qor-web-update-"));
    buildA = buildOf(dist);
    dirB = join(work, "b");
    buildB = deriveBuild(dist, dirB, "build B");
    // A build whose install must fail: one precached file is missing.
    dirBroken = join(work, "broken");
    deriveBuild(dist, dirBroken, "broken build");
    rmSync(join(dirBroken, "qor-icon.svg"));
    server = new SwitchableServer();
    await server.start();
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  afterEach(async () => {
    await context?.close();
    server.wallet = dist;
    server.second = dist;
    server.stallWorker = false;
    server.answer = null;
  });

  const scopeOf = (name: string) => `${server.origin}/${name}/`;
  const prefixOf = (name: string) => `qor-wallet-${encodeURIComponent(scopeOf(name))}-`;

  async function openControlled(path: string): Promise<Page> {
    const page = await context.newPage();
    await page.goto(`${server.origin}${path}`);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    return page;
  }

  const cacheNames = (page: Page) => page.evaluate(() => caches.keys());

  async function waitingAfterUpdate(page: Page): Promise<void> {
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration!.update();
    });
    await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistration())?.waiting?.state === "installed");
  }

  it("precaches build A, moves the page to build B through the notice, and keeps the other scope's caches", async () => {
    context = await browser.newContext();
    const page = await openControlled("/wallet/index.html");
    const problems = watchPageProblems(page);
    const second = await openControlled("/second/index.html");
    expect(await page.locator("#web-update-notice").isHidden()).toBe(true);

    expect((await cacheNames(page)).sort()).toEqual([prefixOf("second") + buildA, prefixOf("wallet") + buildA].sort());
    const stored = await page.evaluate(async (name) => {
      const cache = await caches.open(name);
      return (await cache.keys()).map((request) => new URL(request.url).pathname).sort();
    }, prefixOf("wallet") + buildA);
    expect(stored).toHaveLength(15);
    expect(stored).toContain("/wallet/");
    expect(stored.some((path) => path.endsWith("mining.html") || path.endsWith("sw.js") || path.includes("update."))).toBe(false);

    // Listed files come from the cache, even with a query; the server would answer B by now.
    server.wallet = dirB;
    const cachedIndex = await page.evaluate(() => fetch("./index.html?x=1").then((r) => r.text()));
    expect(cachedIndex).not.toContain("build B");
    const cachedRecord = await page.evaluate(() => fetch("./client-build.json").then((r) => r.json() as Promise<{ cacheBuild: string }>));
    expect(cachedRecord.cacheBuild).toBe(buildB);

    await waitingAfterUpdate(page);
    await page.locator("#web-update-notice").waitFor({ state: "visible" });
    expect(await second.locator("#web-update-notice").isHidden()).toBe(true);

    const reloaded = page.waitForEvent("load");
    await page.locator("#web-update-reload").click();
    await reloaded;
    await page.waitForFunction(() => document.documentElement.innerHTML.includes("build B"));
    expect((await cacheNames(page)).sort()).toEqual([prefixOf("second") + buildA, prefixOf("wallet") + buildB].sort());
    expect(await page.locator("#web-update-notice").isHidden()).toBe(true);
    expect(problems).toEqual([]);
  });

  it("a page of the origin outside the scope cannot activate the waiting worker", async () => {
    context = await browser.newContext();
    const page = await openControlled("/wallet/index.html");
    server.wallet = dirB;
    await waitingAfterUpdate(page);
    const outside = await context.newPage();
    await outside.goto(`${server.origin}/outside.html`);
    await outside.evaluate(async (scope) => {
      const registration = await navigator.serviceWorker.getRegistration(scope);
      // This page's view of the registration learns of the waiting worker on its own schedule.
      while (!registration!.waiting) await new Promise((done) => setTimeout(done, 20));
      registration!.waiting.postMessage({ type: "QOR_ACTIVATE_UPDATE" });
      await new Promise((done) => setTimeout(done, 1_000));
    }, scopeOf("wallet"));
    expect(await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.waiting?.state)).toBe("installed");
  });

  // Build B's files as a hostile or broken server answers them while B installs.
  const truncated = (length: number) => (request: IncomingMessage, response: ServerResponse) => {
    if (!request.url?.startsWith("/wallet/assets/") || !request.url.endsWith(".js")) return false;
    response.writeHead(200, { "content-type": "text/javascript", "content-length": String(length) });
    response.write("export const x = 1;");
    setTimeout(() => response.destroy(), 50);
    return true;
  };
  it.each<[string, (request: IncomingMessage, response: ServerResponse) => boolean]>([
    ["a script cut off before its stated length", truncated(100_000)],
    ["a chunked script cut off before its last chunk", (request, response) => {
      if (!request.url?.startsWith("/wallet/assets/") || !request.url.endsWith(".js")) return false;
      response.writeHead(200, { "content-type": "text/javascript" });
      response.write("export const x = 1;");
      setTimeout(() => response.destroy(), 50);
      return true;
    }],
    ["its page as plain text", (request, response) => {
      if (request.url !== "/wallet/index.html") return false;
      response.writeHead(200, { "content-type": "text/plain" }).end(readFileSync(join(dirB, "index.html")));
      return true;
    }],
    ["a script as an octet stream", (request, response) => {
      if (!request.url?.startsWith("/wallet/assets/") || !request.url.endsWith(".js")) return false;
      response.writeHead(200, { "content-type": "application/octet-stream" }).end(readFileSync(join(dirB, request.url.slice("/wallet/".length))));
      return true;
    }],
    ["a server error for the manifest", (request, response) => {
      if (request.url !== "/wallet/manifest.webmanifest") return false;
      response.writeHead(500).end("error");
      return true;
    }],
  ])("build B answered with %s does not install; build A keeps serving", async (_name, answer) => {
    context = await browser.newContext();
    const page = await openControlled("/wallet/index.html");
    server.wallet = dirB;
    server.answer = answer;
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration!.update().catch(() => undefined);
      while (registration!.installing) await new Promise((done) => setTimeout(done, 50));
    });
    expect(await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.waiting)).toBeNull();
    const served = await context.newPage();
    await served.goto(`${server.origin}/wallet/index.html`);
    expect(await served.content()).not.toContain("build B");
    expect(await served.locator("#web-update-notice").isHidden()).toBe(true);
  });

  it("build B's page answered through a redirect is still served as a page after the update", async () => {
    context = await browser.newContext();
    const page = await openControlled("/wallet/index.html");
    server.wallet = dirB;
    server.answer = (request, response) => {
      if (request.url !== "/wallet/index.html") return false;
      response.writeHead(302, { location: "/wallet/index.html?moved=1" }).end();
      return true;
    };
    await waitingAfterUpdate(page);
    const reloaded = page.waitForEvent("load");
    await page.locator("#web-update-reload").click();
    await reloaded;
    const again = await context.newPage();
    const response = await again.goto(`${server.origin}/wallet/index.html`);
    expect(response?.ok()).toBe(true);
    expect(await again.content()).toContain("build B");
  });

  it("a half-deployed build B (its worker beside build A's page) does not install; with B's page it does", async () => {
    context = await browser.newContext();
    const page = await openControlled("/wallet/index.html");
    server.wallet = dirB;
    // B's worker and files are up, but the page is still A's (upload order, a lagging edge cache).
    const pageA = readFileSync(join(dist, "index.html"));
    server.answer = (request, response) => {
      if (request.url !== "/wallet/" && request.url !== "/wallet/index.html") return false;
      response.writeHead(200, { "content-type": TYPES[".html"]!, "cache-control": "no-cache" }).end(pageA);
      return true;
    };
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration!.update().catch(() => undefined);
      while (registration!.installing) await new Promise((done) => setTimeout(done, 50));
    });
    expect(await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.waiting)).toBeNull();
    expect(await cacheNames(page)).toEqual([prefixOf("wallet") + buildA]);
    const again = await context.newPage();
    const problems = watchPageProblems(again);
    await again.goto(`${server.origin}/wallet/index.html`);
    await walletOpened(again);
    expect(problems).toEqual([]);

    // B's page arrives: B installs, and the notice moves the page into B.
    server.answer = null;
    await waitingAfterUpdate(again);
    await again.locator("#web-update-notice").waitFor({ state: "visible" });
    const reloaded = again.waitForEvent("load");
    await again.locator("#web-update-reload").click();
    await reloaded;
    await again.waitForFunction(() => document.documentElement.innerHTML.includes("build B"));
    await walletOpened(again);
    expect(await cacheNames(again)).toContain(prefixOf("wallet") + buildB);
    expect(problems).toEqual([]);
  });

  it("wallets at /a/ and /a/-x/ on one origin: opening either keeps the other's entries", async () => {
    const entries = (page: Page, name: string) =>
      page.evaluate(async (cache) => (await caches.has(cache) ? (await (await caches.open(cache)).keys()).length : 0), name);
    const prefixAt = (path: string) => `qor-wallet-${encodeURIComponent(`${server.origin}${path}`)}-`;
    const orders: [string, string][] = [["/a/-x/", "/a/"], ["/a/", "/a/-x/"]];
    for (const [first, second] of orders) {
      context = await browser.newContext();
      const inner = serveUnder("/a/-x/", dist);
      const outer = serveUnder("/a/", dist);
      server.answer = (request, response) => inner(request, response) || outer(request, response);
      const one = await openControlled(`${first}index.html`);
      expect(await entries(one, prefixAt(first) + buildA)).toBe(15);
      const other = await openControlled(`${second}index.html`);
      await walletOpened(other);
      expect(await entries(other, prefixAt(second) + buildA)).toBe(15);
      expect(await entries(other, prefixAt(first) + buildA)).toBe(15);
      await context.close();
    }
  });

  it("a script planted in the cache by a page outside the scope never runs; the real one is served and stored again", async () => {
    context = await browser.newContext();
    const wallet = await openControlled("/wallet/index.html");
    await walletOpened(wallet);
    const script = readFileSync(join(dist, "index.html"), "utf8").match(/src="\.\/(assets\/wallet-[^"]+\.js)"/)![1]!;
    const outside = await context.newPage();
    await outside.goto(`${server.origin}/outside.html`);
    await outside.evaluate(
      async ([name, url]) => {
        const cache = await caches.open(name!);
        const planted = 'localStorage.setItem("planted", "ran"); document.title = "planted";';
        await cache.put(url!, new Response(planted, { headers: { "content-type": "text/javascript" } }));
      },
      [prefixOf("wallet") + buildA, `${scopeOf("wallet")}${script}`],
    );
    const again = await context.newPage();
    const problems = watchPageProblems(again);
    await again.goto(`${server.origin}/wallet/index.html`);
    await walletOpened(again);
    expect(await again.evaluate(() => [localStorage.getItem("planted"), document.title])).toEqual([null, "QOR Wallet"]);
    const stored = await again.evaluate(
      async ([name, url]) => (await (await caches.open(name!)).match(url!))?.text() ?? null,
      [prefixOf("wallet") + buildA, `${scopeOf("wallet")}${script}`],
    );
    expect(stored).toBe(readFileSync(join(dist, script), "utf8"));
    expect(problems).toEqual([]);
  });

  it("a planted cache entry whose real file the server no longer has is answered with a network error", async () => {
    context = await browser.newContext();
    const wallet = await openControlled("/wallet/index.html");
    await wallet.evaluate(async (name) => {
      const cache = await caches.open(name);
      await cache.put("./qor-icon.svg", new Response("<svg xmlns='http://www.w3.org/2000/svg'/>", { headers: { "content-type": "image/svg+xml" } }));
    }, prefixOf("wallet") + buildA);
    server.answer = (request, response) => {
      if (request.url !== "/wallet/qor-icon.svg") return false;
      response.writeHead(404).end();
      return true;
    };
    const outcome = await wallet.evaluate(() => fetch("./qor-icon.svg").then((r) => `status ${r.status}`, (e: Error) => e.name));
    expect(outcome).toBe("TypeError");
    const left = await wallet.evaluate(async (name) => Boolean(await (await caches.open(name)).match("./qor-icon.svg")), prefixOf("wallet") + buildA);
    expect(left).toBe(false);
  });

  async function runUpdatePage(): Promise<Page> {
    const page = await context.newPage();
    await page.goto(`${server.origin}/wallet/update.html`);
    expect(await page.locator("#update-start").isDisabled()).toBe(true);
    await page.locator("#update-confirm").check();
    await page.locator("#update-start").click();
    return page;
  }

  it("the update page activates a newer build and proves it active; with none newer it succeeds at once", async () => {
    context = await browser.newContext();
    const wallet = await openControlled("/wallet/index.html");
    const unchanged = await runUpdatePage();
    await unchanged.locator("#update-open").waitFor({ state: "visible" });
    expect(await unchanged.locator("#update-status").textContent()).toBe(
      "Die aktuelle Wallet-Version ist bereit. Du kannst die Wallet jetzt öffnen.",
    );

    server.wallet = dirB;
    const page = await runUpdatePage();
    await page.locator("#update-open").waitFor({ state: "visible" });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("update-open");
    // "Wallet öffnen", a blank, then the arrow: the label and the arrow do not touch.
    const apart = await page.evaluate(() => {
      const link = document.getElementById("update-open")!;
      const label = document.createRange();
      label.selectNodeContents(link.firstChild!);
      return link.lastElementChild!.getBoundingClientRect().left - label.getBoundingClientRect().right;
    });
    expect(apart).toBeGreaterThan(3);
    expect(await page.locator("#update-start").isHidden()).toBe(true);
    expect(await page.locator("#update-confirm-label").isHidden()).toBe(true);
    const active = await wallet.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.active!.state);
    expect(active).toBe("activated");
    expect(await cacheNames(wallet)).toEqual([prefixOf("wallet") + buildB]);
  });

  it("a newer build whose install fails: the general failure, and the old worker is not taken for success", async () => {
    context = await browser.newContext();
    await openControlled("/wallet/index.html");
    server.wallet = dirBroken;
    const page = await runUpdatePage();
    await page.waitForFunction(() => document.getElementById("update-status")!.classList.contains("error"));
    expect(await page.locator("#update-status").textContent()).toBe(
      "Die Aktualisierung konnte nicht abgeschlossen werden. Prüfe deine Verbindung und versuche es erneut.",
    );
    expect(await page.locator("#update-start").textContent()).toBe("Erneut versuchen");
    expect(await page.locator("#update-start").isEnabled()).toBe(true);
    await page.locator("#update-confirm").uncheck();
    expect(await page.locator("#update-start").isDisabled()).toBe(true);
  });

  it("an attempt that cannot finish ends after 45 seconds with the time-out text", async () => {
    context = await browser.newContext();
    server.stallWorker = true;
    const page = await context.newPage();
    await page.clock.install();
    await page.goto(`${server.origin}/wallet/update.html`);
    await page.locator("#update-confirm").check();
    await page.locator("#update-start").click();
    expect(await page.locator("#update-status").textContent()).toBe(
      "Die aktuelle Wallet-Version wird gesucht und vorbereitet. Bitte warte einen Moment.",
    );
    await page.clock.runFor(45_000);
    await page.waitForFunction(() => document.getElementById("update-status")!.classList.contains("error"));
    expect(await page.locator("#update-status").textContent()).toBe(
      "Die Aktualisierung wurde nach 45 Sekunden beendet. Prüfe deine Verbindung und versuche es erneut.",
    );
    expect(await page.locator("#update-start").isEnabled()).toBe(true);
  });
});
