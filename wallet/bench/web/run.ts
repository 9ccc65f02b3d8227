// Runs every browser benchmark suite (bench/web/*.suite.ts) in Chromium and in the desktop window's
// webview and prints one "<engine>.<figure>: <value>" line per figure. The suites are bundled on their
// own into wallet/.cache (the shipped build stays as it is) and served on loopback beside the built
// wallet, whose files they may load. QOR_BENCH_SHORT=1 runs each figure briefly; QOR_BENCH_SUITES
// (names, comma-separated) and QOR_BENCH_ENGINES ("chromium", "webkit") pick what runs.
// Usage (after `npm run build` and the native build): npm run bench:web
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { build, runnerImport } from "vite";
import { launchChromium } from "../../e2e/support/browser.ts";
import { serveFolders } from "../../e2e/support/static-site.ts";
import { startFakeMiningService, stopFakeMiningService, type FakeMiningService } from "../../e2e/support/fake-mining-service.ts";
import { startDesktopSession, walletBinary } from "../../e2e/support/webkit-driver.ts";
import type { BenchContext, BenchService, BenchSuite, MiningServiceInfo } from "./suite.ts";

const walletRoot = resolve(import.meta.dirname, "..", "..");
const suitesDir = import.meta.dirname;
const distDir = join(walletRoot, "dist");
const outDir = join(walletRoot, ".cache", "bench-web");
const short = process.env.QOR_BENCH_SHORT === "1";
const chosen = (name: string) => (process.env[name] ?? "").split(",").map((item) => item.trim()).filter((item) => item !== "");
const chosenSuites = chosen("QOR_BENCH_SUITES");
const chosenEngines = chosen("QOR_BENCH_ENGINES");
const engineChosen = (engine: string) => chosenEngines.length === 0 || chosenEngines.includes(engine);
const CLOCK_TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
// No attempt solves it within a benchmark, so the worker hashes its full share throughout.
const HARD_TARGET = `0x${"00".repeat(5)}${"ff".repeat(27)}`;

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
let phase = null;
globalThis.__qorBench = {
  start(name, context) {
    runs.set(name, { done: false });
    suites[name].run(context).then(
      (figures) => runs.set(name, { done: true, figures: Object.entries(figures) }),
      (error) => runs.set(name, { done: true, error: String(error && error.stack || error) }),
    );
  },
  poll: (name) => ({ phase, ...(runs.get(name) ?? { done: false }) }),
};
globalThis.__qorBenchPhase = (label) => {
  phase = label;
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

interface Poll {
  phase: string | null;
  done: boolean;
  figures?: [string, number][];
  error?: string;
}

/** CPU time (seconds) of every process this runner started, directly or not, but those in `skip`. */
function descendantCpuSeconds(skip: ReadonlySet<number>): number {
  const stats = new Map<number, { parent: number; ticks: number }>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, "utf8");
      // Fields after the command, which sits in parentheses and may hold blanks.
      const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
      stats.set(Number(entry), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // the process ended meanwhile
    }
  }
  const inTree = (pid: number): boolean => {
    for (let at = pid, hops = 0; at > 1 && hops < 64; hops++) {
      if (skip.has(at)) return false;
      if (at === process.pid) return true;
      at = stats.get(at)?.parent ?? 0;
    }
    return false;
  };
  let ticks = 0;
  for (const [pid, stat] of stats) if (pid !== process.pid && inTree(pid)) ticks += stat.ticks;
  return ticks / CLOCK_TICKS;
}

/**
 * Starts a suite in the page and polls for its figures, so that no single script call runs long.
 * A suite may mark phases: "idle" and "cpu:<figure>"; the runner measures the CPU time that the
 * browser's processes take in each, and gives a cpu phase's share of one core above the last idle one.
 */
async function runInPage(
  evaluate: (script: string, ...args: unknown[]) => Promise<unknown>,
  name: string,
  context: BenchContext,
  skip: ReadonlySet<number>,
): Promise<[string, number][]> {
  await evaluate("globalThis.__qorBench.start(arguments[0], arguments[1]);", name, context);
  const measured: [string, number][] = [];
  let current = null as { label: string; cpu: number; at: number } | null;
  let idlePercent = 0;
  for (;;) {
    const poll = (await evaluate("return globalThis.__qorBench.poll(arguments[0]);", name)) as Poll;
    if (poll.phase !== (current?.label ?? null)) {
      const cpu = descendantCpuSeconds(skip);
      const at = performance.now();
      if (current) {
        const percent = ((cpu - current.cpu) * 100_000) / (at - current.at);
        if (current.label === "idle") idlePercent = percent;
        else if (current.label.startsWith("cpu:")) measured.push([current.label.slice(4), Number((percent - idlePercent).toFixed(1))]);
      }
      current = poll.phase === null ? null : { label: poll.phase, cpu, at };
    }
    if (poll.done) {
      if (poll.error) throw new Error(`${name}: ${poll.error}`);
      return [...poll.figures!, ...measured];
    }
    await new Promise((done) => setTimeout(done, 50));
  }
}

function print(engine: string, suite: BenchSuite, figures: [string, number][]): void {
  const derived = Object.entries(suite.derive?.(Object.fromEntries(figures)) ?? {});
  for (const [key, value] of [...figures, ...derived]) console.log(`${engine}.${key}: ${value}`);
}

async function main(): Promise<void> {
  if (!existsSync(join(distDir, "index.html"))) throw new Error("wallet/dist is missing: run `npm run build` first");
  const files = readdirSync(suitesDir)
    .filter((file) => file.endsWith(".suite.ts") && (chosenSuites.length === 0 || chosenSuites.includes(file.slice(0, -".suite.ts".length))))
    .sort();
  if (files.length === 0) throw new Error(`no suite named ${chosenSuites.join(", ")}`);
  const suites: BenchSuite[] = [];
  for (const file of files) suites.push((await runnerImport<BenchSuite>(join(suitesDir, file), { configFile: false, logLevel: "error" })).module);
  await bundleSuites(files);
  const needs = new Set<BenchService>(suites.flatMap((suite) => suite.services ?? []));

  // The bench page at the root, the built wallet under /dist/.
  const site = await serveFolders([["/dist/", distDir], ["/", join(outDir, "page")]]);
  const services: FakeMiningService[] = [];
  try {
    let miningService: MiningServiceInfo | undefined;
    if (needs.has("mining-service")) {
      const started = await startFakeMiningService({ target: HARD_TARGET });
      services.push(started);
      miningService = { apiUrl: started.apiUrl, chainId: started.chainId, genesisHash: started.genesisHash };
    }
    const context: BenchContext = { short, distFiles: listFiles(distDir).map((file) => `/dist/${file}`), ...(miningService ? { miningService } : {}) };
    const page = `${site.origin}bench.html`;
    // The services' own work is not the engine's.
    const skip = new Set(services.map((service) => service.process.pid!));

    if (engineChosen("chromium")) {
      const browser = await launchChromium();
      try {
        const tab = await browser.newPage();
        await tab.goto(page);
        await tab.waitForFunction(() => "__qorBench" in globalThis);
        const evaluate = (script: string, ...args: unknown[]) =>
          tab.evaluate(([body, values]) => new Function(body as string).apply(null, values as unknown[]), [script, args] as const);
        for (const suite of suites) print("chromium", suite, await runInPage(evaluate, suite.name, context, skip));
      } finally {
        await browser.close();
      }
    }

    if (!engineChosen("webkit")) return;
    // The window keeps to the wallet's own pages; this test-tree program also shows the bench site's.
    const benchHost = join(dirname(walletBinary), "qor-bench-page-host");
    if (!process.env.DISPLAY || !existsSync(benchHost)) {
      throw new Error("the desktop window's webview needs a display and the native build (run inside scripts/with-services)");
    }
    const window = await startDesktopSession({ binary: benchHost, args: [`--show-origin=${new URL(page).origin}`] });
    try {
      await window.navigate(page);
      for (let i = 0; i < 100 && !(await window.execute<boolean>("return '__qorBench' in globalThis;")); i++) await new Promise((done) => setTimeout(done, 100));
      const evaluate = (script: string, ...args: unknown[]) => window.execute(script, ...args);
      for (const suite of suites) print("webkit", suite, await runInPage(evaluate, suite.name, context, skip));
    } finally {
      await window.quit();
    }
  } finally {
    for (const service of services) await stopFakeMiningService(service);
    await site.close();
  }
}

await main();
