// Runs every browser benchmark suite (bench/web/*.suite.ts) in Chromium and in the desktop window's
// webview and prints one "<engine>.<figure>: <value>" line per figure. The suites are bundled on their
// own into wallet/.cache (the shipped build stays as it is) and served on loopback beside the built
// wallet, whose files they may load. QOR_BENCH_SHORT=1 runs each figure briefly; QOR_BENCH_SUITES
// (names, comma-separated) and QOR_BENCH_ENGINES ("chromium", "webkit") pick what runs. For side-by-side
// rounds QOR_BENCH_DIST names another build of the wallet, and QOR_BENCH_CLOSE_CONNECTIONS=1 has the fake
// mining service close every connection after its answer, as it does in the tests.
// The page runs the suites by itself and reports to the runner over loopback HTTP on its own origin,
// so no driver watches its requests while they are measured: Chromium is started without one, the
// desktop window's driver stays idle.
// Usage (after `npm run build` and the native build): npm run bench:web
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve, sep } from "node:path";
import { build, runnerImport } from "vite";
import { findChromium } from "../../e2e/support/browser.ts";
import { serveFolders } from "../../e2e/support/static-site.ts";
import { startFakeMiningService, stopFakeMiningService, type FakeMiningService } from "../../e2e/support/fake-mining-service.ts";
import { startDesktopSession, walletBinary } from "../../e2e/support/webkit-driver.ts";
import type { BenchContext, BenchService, BenchSuite, MiningServiceInfo, PhaseCpu, ProcessKind } from "./suite.ts";

const walletRoot = resolve(import.meta.dirname, "..", "..");
const suitesDir = import.meta.dirname;
// QOR_BENCH_DIST: another build of the wallet, for side-by-side rounds of two builds.
const distDir = process.env.QOR_BENCH_DIST ? resolve(process.env.QOR_BENCH_DIST) : join(walletRoot, "dist");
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
// Phases: each call starts one, numbered, in order; the runner reads the engine's CPU at each change
// and answers with the record of the phase before, which the suite may await.
const control = async (path, body) => {
  const response = await fetch("/__bench/" + path, { method: "POST", body: JSON.stringify(body) });
  if (!response.ok) throw new Error("bench control " + path + ": " + response.status);
  return response.json();
};
let seq = 0;
let chain = Promise.resolve();
const waiting = new Map();
globalThis.__qorBenchPhase = (label) => {
  const at = ++seq;
  const cpu = new Promise((done) => waiting.set(at, done));
  // seen: the runner has read the CPU at the phase's start; cpu: the phase's record, once the next began.
  const seen = (chain = chain.then(() => control("phase", { seq: at, label })).then(({ records }) => {
    for (const record of records) {
      waiting.get(record.seq)?.(record);
      waiting.delete(record.seq);
    }
  }));
  return { seen, cpu };
};
// After the page's load, which the driver of the desktop window waits for.
setTimeout(async () => {
  const { names, context } = await control("start", {});
  for (const name of names) {
    let report;
    try {
      report = { name, figures: Object.entries(await suites[name].run(context)) };
    } catch (error) {
      report = { name, error: String((error && error.stack) || error) };
    }
    await chain;
    await control("done", report);
  }
}, 0);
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

interface CpuReading {
  /** Runner clock, milliseconds. */
  at: number;
  /** CPU seconds of each process in the tree, with its kind. */
  processes: Map<number, { kind: ProcessKind; seconds: number }>;
  /** CPU seconds of each thread of those processes, by thread id. */
  threads: Map<number, { pid: number; name: string; seconds: number; system: number }>;
}

const cmdlines = new Map<number, string[]>();
function commandLine(pid: number): string[] {
  let args = cmdlines.get(pid);
  if (!args) {
    try {
      // Chromium rewrites its children's command lines into one text with blanks.
      args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/);
    } catch {
      args = [];
    }
    cmdlines.set(pid, args);
  }
  return args;
}

/** What an engine process does, from its command line (Chromium's --type, WebKit's process names). */
function processKind(pid: number): ProcessKind {
  const args = commandLine(pid);
  const program = args[0]?.split("/").pop() ?? "";
  const type = args.find((arg) => arg.startsWith("--type="))?.slice(7);
  if (program === "WebKitWebProcess" || type === "renderer") return "renderer";
  if (program === "WebKitNetworkProcess" || (type === "utility" && args.some((arg) => arg.includes("network.mojom.NetworkService")))) return "network";
  if (program === "WebKitGPUProcess" || type === "gpu-process") return "gpu";
  if (type === undefined && (program.startsWith("chromium") || program.startsWith("qor-"))) return "browser";
  return "other";
}

const statFields = (text: string) => text.slice(text.lastIndexOf(")") + 2).split(" ");

/** CPU time of every process this runner started, directly or not, but those in `skip`, and of their threads. */
function readCpu(skip: ReadonlySet<number>): CpuReading {
  const at = performance.now();
  const stats = new Map<number, { parent: number; ticks: number }>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const fields = statFields(readFileSync(`/proc/${entry}/stat`, "utf8"));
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
  const processes: CpuReading["processes"] = new Map();
  const threads: CpuReading["threads"] = new Map();
  for (const [pid, stat] of stats) {
    if (pid === process.pid || !inTree(pid)) continue;
    const kind = processKind(pid);
    processes.set(pid, { kind, seconds: stat.ticks / CLOCK_TICKS });
    // Per thread in nanoseconds (schedstat), finer than the process's clock ticks.
    try {
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        try {
          const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
          const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").split(" ")[0]);
          const system = Number(statFields(readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8"))[12]) / CLOCK_TICKS;
          threads.set(Number(tid), { pid, name, seconds: ns / 1e9, system });
        } catch {
          // the thread ended meanwhile
        }
      }
    } catch {
      // the process ended meanwhile
    }
  }
  return { at, processes, threads };
}

// Chromium names its worker threads "DedicatedWorker thread", WebKit "WebCore: Worker" (cut to 15 bytes).
const WORKER_THREAD = /^(DedicatedWorker|WebCore: Worker)/;

/**
 * The CPU of one phase, in % of one core: the whole tree, by process kind, and by thread ("<kind>/<name>",
 * the worker's thread "renderer/worker"). A renderer other than the one that ran a worker thread counts as
 * "other". A thread that ends within the phase is left out of it.
 */
function phaseCpu(seq: number, label: string, from: CpuReading, to: CpuReading): PhaseCpu {
  const ms = to.at - from.at;
  const percent = (seconds: number) => Number(((seconds * 100_000) / ms).toFixed(2));
  const workerPids = new Set<number>();
  for (const [tid, thread] of to.threads) {
    if (WORKER_THREAD.test(thread.name) && thread.seconds - (from.threads.get(tid)?.seconds ?? 0) > 0) workerPids.add(thread.pid);
  }
  const kindOf = (pid: number, kind: ProcessKind): ProcessKind => (kind === "renderer" && workerPids.size > 0 && !workerPids.has(pid) ? "other" : kind);
  const threadDelta = new Map<string, number>();
  for (const [tid, thread] of to.threads) {
    const owner = to.processes.get(thread.pid);
    if (!owner) continue;
    const delta = thread.seconds - (from.threads.get(tid)?.seconds ?? 0);
    const name = `${kindOf(thread.pid, owner.kind)}/${WORKER_THREAD.test(thread.name) ? "worker" : thread.name.replace(/[^A-Za-z]+$/, "")}`;
    threadDelta.set(name, (threadDelta.get(name) ?? 0) + delta);
    // How much of the worker's time the kernel took (wake-ups, timers, I/O), in clock ticks.
    if (WORKER_THREAD.test(thread.name)) threadDelta.set(`${name}:system`, (threadDelta.get(`${name}:system`) ?? 0) + thread.system - (from.threads.get(tid)?.system ?? 0));
  }
  // Summed over threads in nanoseconds: the processes' clock ticks (10 ms) are too coarse for a few seconds.
  const kinds: Record<string, number> = {};
  let total = 0;
  for (const [tid, thread] of to.threads) {
    const owner = to.processes.get(thread.pid);
    if (!owner) continue;
    const delta = thread.seconds - (from.threads.get(tid)?.seconds ?? 0);
    total += delta;
    const kind = kindOf(thread.pid, owner.kind);
    kinds[kind] = (kinds[kind] ?? 0) + delta;
  }
  return {
    seq,
    label,
    ms,
    percent: percent(total),
    kinds: Object.fromEntries(Object.entries(kinds).map(([kind, seconds]) => [kind, percent(seconds)])),
    threads: Object.fromEntries([...threadDelta].filter(([, seconds]) => seconds > 0).map(([name, seconds]) => [name, percent(seconds)])),
  };
}

/**
 * One engine's visit of the bench page, which runs the suites by itself and reports over HTTP: the
 * names and context at its start, each phase change (the runner reads the CPU and answers with the
 * record of the phase before), each suite's figures. Labels "idle" and "cpu:<figure>" also give that
 * figure: the cpu phase's share of one core above the last idle one.
 */
class PageRun {
  private current: { label: string | null; seq: number; reading: CpuReading } | null = null;
  private idlePercent = 0;
  private measured: [string, number][] = [];
  private readonly results = new Map<string, [string, number][]>();
  private settle!: (error?: Error) => void;
  readonly finished = new Promise<void>((done, fail) => {
    this.settle = (error) => (error ? fail(error) : done());
  });

  constructor(
    private readonly names: readonly string[],
    private readonly context: BenchContext,
    private readonly skip: ReadonlySet<number>,
  ) {}

  figures(name: string): [string, number][] {
    return this.results.get(name) ?? [];
  }

  fail(error: Error): void {
    this.settle(error);
  }

  answer(path: string, body: Record<string, unknown>): unknown {
    if (path === "start") return { names: this.names, context: this.context };
    if (path === "phase") return { records: this.phase(body.seq as number, (body.label as string | null) ?? null) };
    if (path === "done") {
      const name = body.name as string;
      if (typeof body.error === "string") this.settle(new Error(`${name}: ${body.error}`));
      this.results.set(name, [...((body.figures as [string, number][]) ?? []), ...this.measured]);
      this.measured = [];
      if (this.results.size === this.names.length) this.settle();
      return {};
    }
    throw new Error(`unknown bench report ${path}`);
  }

  private phase(seq: number, label: string | null): PhaseCpu[] {
    const reading = readCpu(this.skip);
    const records: PhaseCpu[] = [];
    if (this.current?.label != null) {
      const record = phaseCpu(this.current.seq, this.current.label, this.current.reading, reading);
      records.push(record);
      if (record.label === "idle") this.idlePercent = record.percent;
      else if (record.label.startsWith("cpu:")) this.measured.push([record.label.slice(4), Number((record.percent - this.idlePercent).toFixed(1))]);
    }
    this.current = { label, seq, reading };
    return records;
  }
}

let activeRun: PageRun | null = null;

/** The bench page's reports, POST /__bench/<what>. */
function handleControl(request: IncomingMessage, response: ServerResponse): boolean {
  const path = new URL(request.url ?? "/", "http://x").pathname;
  if (!path.startsWith("/__bench/")) return false;
  const chunks: Buffer[] = [];
  request.on("data", (chunk: Buffer) => chunks.push(chunk));
  request.on("end", () => {
    try {
      if (!activeRun) throw new Error("no bench run");
      const answer = activeRun.answer(path.slice("/__bench/".length), JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}"));
      response.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" }).end(JSON.stringify(answer));
    } catch (error) {
      activeRun?.fail(error instanceof Error ? error : new Error(String(error)));
      response.writeHead(500).end();
    }
  });
  return true;
}

/** Opens the page in one engine (`open` gives the closer) and waits until every suite has reported. */
async function runEngine(engine: string, suites: readonly BenchSuite[], context: BenchContext, skip: ReadonlySet<number>, open: () => Promise<() => Promise<void>>): Promise<void> {
  const run = new PageRun(suites.map((suite) => suite.name), context, skip);
  activeRun = run;
  const close = await open();
  const limit = setTimeout(() => run.fail(new Error(`${engine}: the bench page did not finish within 15 minutes`)), 15 * 60_000);
  try {
    await run.finished;
    for (const suite of suites) print(engine, suite, run.figures(suite.name));
  } finally {
    clearTimeout(limit);
    activeRun = null;
    await close();
  }
}

/** Chromium on its own, headless, with a fresh profile, showing `page`; closed by its process group. */
async function openChromium(page: string): Promise<() => Promise<void>> {
  const profile = mkdtempSync(join(tmpdir(), "qor-bench-chromium-"));
  const args = [
    "--headless",
    // Chromium refuses to start its sandbox as root; anyone else keeps it.
    ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    `--user-data-dir=${profile}`,
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-breakpad",
    "--password-store=basic",
    "--mute-audio",
    page,
  ];
  const child = spawn(findChromium(), args, { stdio: "ignore", detached: true });
  await new Promise<void>((done, fail) => {
    child.once("spawn", done);
    child.once("error", fail);
  });
  return async () => {
    const ended = new Promise<void>((done) => (child.exitCode !== null || child.signalCode !== null ? done() : child.once("exit", () => done())));
    try {
      process.kill(-child.pid!, "SIGTERM");
    } catch {
      // already gone
    }
    const force = setTimeout(() => {
      try {
        process.kill(-child.pid!, "SIGKILL");
      } catch {
        // already gone
      }
    }, 5_000);
    await ended;
    clearTimeout(force);
    rmSync(profile, { recursive: true, force: true });
  };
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

  // The bench page at the root, the built wallet under /dist/, the page's reports under /__bench/.
  const site = await serveFolders([["/dist/", distDir], ["/", join(outDir, "page")]], handleControl);
  const services: FakeMiningService[] = [];
  try {
    let miningService: MiningServiceInfo | undefined;
    if (needs.has("mining-service")) {
      // A real service keeps its connections open; one connection per request would cost the engine
      // a connect and a socket for every template.
      const started = await startFakeMiningService({ target: HARD_TARGET, keepAlive: process.env.QOR_BENCH_CLOSE_CONNECTIONS !== "1" });
      services.push(started);
      miningService = { apiUrl: started.apiUrl, chainId: started.chainId, genesisHash: started.genesisHash };
    }
    const context: BenchContext = { short, distFiles: listFiles(distDir).map((file) => `/dist/${file}`), ...(miningService ? { miningService } : {}) };
    const page = `${site.origin}bench.html`;
    // The services' own work is not the engine's.
    const skip = new Set(services.map((service) => service.process.pid!));

    if (engineChosen("chromium")) await runEngine("chromium", suites, context, skip, () => openChromium(page));

    if (!engineChosen("webkit")) return;
    // The window keeps to the wallet's own pages; this test-tree program also shows the bench site's.
    const benchHost = join(dirname(walletBinary), "qor-bench-page-host");
    if (!process.env.DISPLAY || !existsSync(benchHost)) {
      throw new Error("the desktop window's webview needs a display and the native build (run inside scripts/with-services)");
    }
    await runEngine("webkit", suites, context, skip, async () => {
      const window = await startDesktopSession({ binary: benchHost, args: [`--show-origin=${new URL(page).origin}`] });
      await window.navigate(page);
      return () => window.quit();
    });
  } finally {
    for (const service of services) await stopFakeMiningService(service);
    await site.close();
  }
}

await main();
