// What the service worker's digest check costs a page load: the wallet page is loaded again and
// again under the built worker, which hashes every answer from its cache, and under a copy whose
// check is taken out; the difference of the medians is the check's cost. The time to hash the
// files one load asks for is measured in the page as well. Prints figures only; needs wallet/dist.
// QOR_BENCH_SHORT=1 runs a few loads only.
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launchChromium } from "../e2e/support/browser.ts";
import { serveFolders } from "../e2e/support/static-site.ts";

const short = process.env.QOR_BENCH_SHORT === "1";
const loads = short ? 3 : 30;
const dist = resolve(import.meta.dirname, "..", "dist");
if (!existsSync(join(dist, "sw.js"))) throw new Error("wallet/dist is missing: run `npm run build` first");

// The one line that compares an answer's bytes with its digest; the copy skips it.
const CHECK = "  if ((await sha256Hex(body)) !== expected) return null;\n";
const work = mkdtempSync(join(tmpdir(), "qor-sw-bench-"));
const unchecked = join(work, "unchecked");
cpSync(dist, unchecked, { recursive: true });
const worker = readFileSync(join(unchecked, "sw.js"), "utf8");
if (!worker.includes(CHECK)) throw new Error("sw.js no longer holds the digest check this benchmark takes out");
writeFileSync(join(unchecked, "sw.js"), worker.replace(CHECK, ""));

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

const site = await serveFolders([
  ["/checked/", dist],
  ["/unchecked/", unchecked],
]);
const browser = await launchChromium();
try {
  const figures: Record<string, number> = {};
  const variants = ["checked", "unchecked"] as const;
  const pages = await Promise.all(variants.map(() => browser.newPage()));
  for (const [index, variant] of variants.entries()) {
    await pages[index]!.goto(`${site.origin}${variant}/index.html`);
    await pages[index]!.waitForFunction(() => navigator.serviceWorker.controller !== null);
  }
  // The two run in turns, so a busy moment of the machine falls on both alike.
  const times: Record<(typeof variants)[number], number[]> = { checked: [], unchecked: [] };
  for (let load = 0; load < loads + 1; load += 1) {
    for (const [index, variant] of variants.entries()) {
      const page = pages[index]!;
      await page.reload({ waitUntil: "load" });
      await page.locator("#desktop-start").waitFor({ state: "attached" });
      const ms = await page.evaluate(() => {
        const entry = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming;
        return entry.loadEventEnd - entry.startTime;
      });
      // The first load after the worker took over warms the engine's caches.
      if (load > 0) times[variant].push(ms);
    }
  }
  figures.checkedLoadMs = median(times.checked);
  figures.uncheckedLoadMs = median(times.unchecked);
  // The hashing itself: every file of the worker's list that one load asked for.
  const hashing = await pages[0]!.evaluate(async () => {
    const asked = new Set(performance.getEntriesByType("resource").map((entry) => entry.name.split("?")[0]));
    asked.add(location.href.split("?")[0]!);
    const cache = await caches.open((await caches.keys()).find((name) => name.includes(encodeURIComponent("/checked/")))!);
    // Both workers read the bodies from the cache; only the checked one hashes them.
    const bodies: ArrayBuffer[] = [];
    for (const request of await cache.keys()) {
      if (asked.has(request.url)) bodies.push(await (await cache.match(request))!.arrayBuffer());
    }
    const started = performance.now();
    for (const body of bodies) await crypto.subtle.digest("SHA-256", body);
    const ms = performance.now() - started;
    return { ms, bytes: bodies.reduce((sum, body) => sum + body.byteLength, 0), files: bodies.length };
  });
  figures.hashMs = hashing.ms;
  figures.hashedBytes = hashing.bytes;
  figures.hashedFiles = hashing.files;
  console.log(
    `service worker digest check: page load median ${figures.checkedLoadMs!.toFixed(1)} ms checked, ` +
      `${figures.uncheckedLoadMs!.toFixed(1)} ms unchecked (${loads} loads each): ` +
      `${(figures.checkedLoadMs! - figures.uncheckedLoadMs!).toFixed(1)} ms per load; ` +
      `hashing the ${figures.hashedFiles} files (${(figures.hashedBytes! / 1024).toFixed(0)} KiB) one load asks for: ` +
      `${figures.hashMs!.toFixed(1)} ms`,
  );
} finally {
  await browser.close();
  await site.close();
  rmSync(work, { recursive: true, force: true });
}
