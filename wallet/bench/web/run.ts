// Runs every browser benchmark suite (bench/web/*.suite.ts) in Chromium and in the desktop window's
// webview and prints one "<engine>.<figure>: <value>" line per figure. The suites are bundled on their
// own into wallet/.cache (the shipped build stays as it is) and served on loopback beside the built
// wallet, whose files they may load. QOR_BENCH_SHORT=1 runs each figure briefly.
// Usage (after `npm run build` and the native build): npm run bench:web
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, relative, resolve, sep } from "node:path";
import { build, runnerImport } from "vite";
import { launchChromium } from "../../e2e/support/browser.ts";
import { startFakeMiningService, stopFakeMiningService, type FakeMiningService } from "../../e2e/support/fake-mining-service.ts";
import { startDesktopSession, walletBinary } from "../../e2e/support/webkit-driver.ts";
import type { BenchContext, BenchService, BenchSuite, MiningServiceInfo } from "./suite.ts";

const walletRoot = resolve(import.meta.dirname, "..", "..");
const suitesDir = import.meta.dirname;
const distDir = join(walletRoot, "dist");
const outDir = join(walletRoot, ".cache", "bench-web");
const short = process.env.QOR_BENCH_SHORT === "1";
// No attempt solves it within a benchmark, so the worker hashes its full share throughout.
const HARD_TARGET = `0x${"00".repeat(5)}${"ff".repeat(27)}`;

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
};

function listFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(dir, join(entry.parentPath, entry.name)).split(sep).join("/"));
}

async function bundleSuites(files: string[]): Promise<void> {
  mkdirSync(outDir, { recursive: true });
  const entry = join(outDir, "entry.ts");
  const imports = files.map((file, i) => `import * as suite${i} from ${JSON.stringify(join(suitesDir, file))};`).join("\n");
  const table = files.map((_file, i) => `suite${i}`).join(", ");
  writeFileSync(
    entry,
    `${imports}
const suites = Object.fromEntries([${table}].map((suite) => [suite.name, suite]));
const runs = new Map();
globalThis.__qorBench = {
  start(name, context) {
    runs.set(name, { done: false });
    suites[name].run(context).then(
      (figures) => runs.set(name, { done: true, figures }),
      (error) => runs.set(name, { done: true, error: String(error && error.stack || error) }),
    );
  },
  poll: (name) => runs.get(name) ?? null,
};
`,
  );
  await build({
    configFile: false,
    root: walletRoot,
    logLevel: "warn",
    build: {
      outDir: join(outDir, "page"),
      emptyOutDir: true,
      target: "es2022",
      lib: { entry, formats: ["es"], fileName: () => "bench.js" },
    },
  });
  writeFileSync(join(outDir, "page", "bench.html"), `<!doctype html><meta charset="utf-8"><title>QOR web benchmarks</title><script type="module" src="./bench.js"></script>\n`);
}

/** Serves the bench page at / and the built wallet under /dist/. */
async function serve(): Promise<{ origin: string; server: Server }> {
  const server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
      const [root, rest] = path.startsWith("/dist/") ? [distDir, path.slice("/dist".length)] : [join(outDir, "page"), path];
      const file = normalize(join(root, rest));
      if (!file.startsWith(root + sep) || !(await stat(file)).isFile()) throw new Error("not found");
      response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
      response.end(await readFile(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}

interface Poll {
  done: boolean;
  figures?: Record<string, number>;
  error?: string;
}

/** Starts a suite in the page and polls for its figures, so that no single script call runs long. */
async function runInPage(evaluate: (script: string, ...args: unknown[]) => Promise<unknown>, name: string, context: BenchContext): Promise<Record<string, number>> {
  await evaluate("globalThis.__qorBench.start(arguments[0], arguments[1]);", name, context);
  for (;;) {
    await new Promise((done) => setTimeout(done, 200));
    const poll = (await evaluate("return globalThis.__qorBench.poll(arguments[0]);", name)) as Poll | null;
    if (poll?.done) {
      if (poll.error) throw new Error(`${name}: ${poll.error}`);
      return poll.figures!;
    }
  }
}

function print(engine: string, figures: Record<string, number>): void {
  for (const [key, value] of Object.entries(figures)) console.log(`${engine}.${key}: ${value}`);
}

async function main(): Promise<void> {
  if (!existsSync(join(distDir, "index.html"))) throw new Error("wallet/dist is missing: run `npm run build` first");
  const files = readdirSync(suitesDir).filter((file) => file.endsWith(".suite.ts")).sort();
  const suites: BenchSuite[] = [];
  for (const file of files) suites.push((await runnerImport<BenchSuite>(join(suitesDir, file), { configFile: false, logLevel: "error" })).module);
  await bundleSuites(files);
  const needs = new Set<BenchService>(suites.flatMap((suite) => suite.services ?? []));

  const { origin, server } = await serve();
  const services: FakeMiningService[] = [];
  try {
    let miningService: MiningServiceInfo | undefined;
    if (needs.has("mining-service")) {
      const started = await startFakeMiningService({ target: HARD_TARGET });
      services.push(started);
      miningService = { apiUrl: started.apiUrl, chainId: started.chainId, genesisHash: started.genesisHash };
    }
    const context: BenchContext = { short, distFiles: listFiles(distDir).map((file) => `/dist/${file}`), ...(miningService ? { miningService } : {}) };
    const page = `${origin}/bench.html`;

    const browser = await launchChromium();
    try {
      const tab = await browser.newPage();
      await tab.goto(page);
      await tab.waitForFunction(() => "__qorBench" in globalThis);
      const evaluate = (script: string, ...args: unknown[]) =>
        tab.evaluate(([body, values]) => new Function(body as string).apply(null, values as unknown[]), [script, args] as const);
      for (const suite of suites) print("chromium", await runInPage(evaluate, suite.name, context));
    } finally {
      await browser.close();
    }

    if (!process.env.DISPLAY || !existsSync(walletBinary)) {
      throw new Error("the desktop window's webview needs a display and the native build (run inside scripts/with-services)");
    }
    const window = await startDesktopSession();
    try {
      await window.navigate(page);
      for (let i = 0; i < 100 && !(await window.execute<boolean>("return '__qorBench' in globalThis;")); i++) await new Promise((done) => setTimeout(done, 100));
      const evaluate = (script: string, ...args: unknown[]) => window.execute(script, ...args);
      for (const suite of suites) print("webkit", await runInPage(evaluate, suite.name, context));
    } finally {
      await window.quit();
    }
  } finally {
    for (const service of services) await stopFakeMiningService(service);
    server.closeAllConnections();
    server.close();
  }
}

await main();
