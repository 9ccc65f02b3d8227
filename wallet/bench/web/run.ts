// Runs every bench/web/*.suite.ts against the built wallet in Chromium and, where a display and the
// desktop host are there, in the desktop window's WebKitGTK; prints "engine.name: value" lines.
// Needs `npm run build` first; QOR_BENCH_SHORT=1 runs short rounds.
import { existsSync, readdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { build } from "vite";
import { launchChromium, serveDist } from "../../e2e/support/browser.ts";
import { startDesktopSession, walletBinary, walletPage } from "../../e2e/support/webkit-driver.ts";
import type { BenchOptions, BenchPage, BenchSuite } from "./bench-page.ts";

const here = import.meta.dirname;
const dist = resolve(here, "..", "..", "dist");
const short = process.env.QOR_BENCH_SHORT === "1";

function workerUrls(): Record<string, string> {
  const urls: Record<string, string> = {};
  for (const file of readdirSync(join(dist, "assets"))) {
    const match = /^(.*-worker)-[A-Za-z0-9_-]{8}\.js$/.exec(file);
    if (match) urls[match[1]!] = `assets/${file}`;
  }
  return urls;
}

async function probeScript(): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: "error",
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, "compress-probe.ts"), formats: ["iife"], name: "qorBenchProbeBundle", fileName: "probe" },
    },
  });
  const chunk = (Array.isArray(output) ? output[0] : output) as { output: { code?: string }[] };
  const code = chunk.output[0]?.code;
  if (!code) throw new Error("the page probe did not build");
  return code;
}

async function runSuites(engine: string, page: BenchPage, options: BenchOptions) {
  const suites = readdirSync(here).filter((file) => file.endsWith(".suite.ts")).sort();
  for (const file of suites) {
    const suite = (await import(pathToFileURL(join(here, file)).href)).default as BenchSuite;
    const figures = await suite(page, options);
    for (const [name, value] of Object.entries(figures)) console.log(`${engine}.${name}: ${value}`);
  }
}

if (!existsSync(join(dist, "index.html"))) throw new Error("wallet/dist is missing: run `npm run build` first");
const options: BenchOptions = { short, workerUrls: workerUrls() };
const probe = await probeScript();

const server = await serveDist();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}index.html`);
  await page.evaluate(probe);
  await runSuites("chromium", { run: (expression) => page.evaluate(expression) }, options);
} finally {
  await browser.close();
  await server.close();
}

if (process.env.DISPLAY && existsSync(walletBinary)) {
  // The driver now and then fails to open its first browsing context; one more try settles it.
  const window = await startDesktopSession().catch(() => startDesktopSession());
  try {
    await window.navigate(walletPage);
    await window.execute(probe);
    const run = async <T>(expression: string): Promise<T> => {
      const answer = await window.executeAsync<{ value?: T; failure?: string }>(
        `const done = arguments[arguments.length - 1];
         Promise.resolve(${expression}).then((value) => done({ value }), (error) => done({ failure: String(error) }));`,
      );
      if (answer.failure !== undefined) throw new Error(answer.failure);
      return answer.value as T;
    };
    await runSuites("webkit", { run }, options);
  } finally {
    await window.quit();
  }
} else {
  console.log("webkit: skipped (no display or no desktop host build)");
}
