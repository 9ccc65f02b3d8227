// Web mining figures inside the engine: our JavaScript SHA-256 compression on independent blocks,
// the real batch loop (`searchMiningBatch`, nonce update and target comparison), the longest batch
// (how long hashing can go on after a stop), and what the built worker at 20 % takes against the
// loopback mining service: its attempts against the full-speed rate, and (measured by the runner)
// the CPU time of the engine's processes while it runs, and from the two its share of the loop per
// CPU used. Beside it the same batches and rests without the worker (no requests, no messages): what
// the pacing alone gives, and how fast a batch hashes after a rest against the loop's batches.
// The machine's speed drifts between adjacent seconds, so the worker, the paced batches and the loop
// take turns in rounds, each compared with the loop windows right beside it; figures are medians.

import type { BenchContext, BenchPhase, PhaseCpu, ProcessKind } from "./suite";
import { compressionsPerSecond } from "./compress-rate";
import { searchMiningBatch } from "../../src/features/mining/mining-search";
import { HARD_TARGET, makeTemplate } from "../../test/support/mining-templates";

export const name = "mining";
export const services = ["mining-service"] as const;

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";

function batchLoop(ms: number, chainId: string, genesisHash: string) {
  // No attempt solves it within a benchmark: every batch runs its full budget.
  const template = makeTemplate({ chainId, genesisHash, target: HARD_TARGET });
  const identity = { chainId, genesisHash, payout: PAYOUT };
  let nonce = 0n;
  let attempts = 0;
  let longest = 0;
  const started = performance.now();
  let now = started;
  while (now - started < ms) {
    const batch = searchMiningBatch(template, identity, { nonce, cpuPercent: 50, budgetMs: 20 });
    nonce = batch.nonce;
    attempts += batch.attempts;
    longest = Math.max(longest, batch.elapsedMs);
    now = performance.now();
  }
  return { attemptsPerSecond: (attempts * 1000) / (now - started), longestBatchMs: longest };
}

/**
 * The worker's batches and rests at `cpuPercent`, in the page and without the service: attempts per
 * second, and attempts per millisecond of hashing.
 */
async function pacedBatches(ms: number, cpuPercent: number, chainId: string, genesisHash: string) {
  const template = makeTemplate({ chainId, genesisHash, target: HARD_TARGET });
  const identity = { chainId, genesisHash, payout: PAYOUT };
  let nonce = 0n;
  let attempts = 0;
  let hashingMs = 0;
  const started = performance.now();
  while (performance.now() - started < ms) {
    const batch = searchMiningBatch(template, identity, { nonce, cpuPercent });
    nonce = batch.nonce;
    attempts += batch.attempts;
    hashingMs += batch.elapsedMs;
    await new Promise((done) => setTimeout(done, batch.restMs));
  }
  return { attemptsPerSecond: (attempts * 1000) / (performance.now() - started), attemptsPerHashingSecond: (attempts * 1000) / hashingMs };
}

const phase = (label: string | null): BenchPhase => (globalThis as unknown as { __qorBenchPhase: (label: string | null) => BenchPhase }).__qorBenchPhase(label);
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

interface Measured {
  readonly attempts: number;
  readonly ms: number;
}

/** A phase of its own, begun once the runner has read the CPU at its start. */
async function measuredPhase<T>(label: string, body: () => T | Promise<T>): Promise<{ value: T; cpu: Promise<PhaseCpu> }> {
  const marked = phase(label);
  await marked.seen;
  return { value: await body(), cpu: marked.cpu };
}

function loopWindow(ms: number, chainId: string, genesisHash: string): Measured & { longestBatchMs: number } {
  const loop = batchLoop(ms, chainId, genesisHash);
  return { attempts: (loop.attemptsPerSecond * ms) / 1000, ms, longestBatchMs: loop.longestBatchMs };
}

/**
 * Runs the built worker at `cpuPercent` against the service: after `warmMs` (start-up, first requests)
 * the phase "worker" runs from one metrics message to the first one at least `measureMs` later, so its
 * attempts and the CPU the runner reads cover the same span.
 */
async function workerWindow(context: BenchContext, cpuPercent: number, warmMs: number, measureMs: number): Promise<{ measured: Measured; cpu: Promise<PhaseCpu> }> {
  const service = context.miningService;
  const script = context.distFiles.find((file) => /\/assets\/mining-worker-[^/]+\.js$/.test(file));
  if (!service || !script) throw new Error("the mining suite needs the fake mining service and the built mining worker");
  const worker = new Worker(script, { type: "module", name: "qor-block-miner" });
  try {
    return await new Promise((done, fail) => {
      const started = performance.now();
      let first: { at: number; attempts: number; cpu: Promise<PhaseCpu> } | null = null;
      worker.onmessage = (event: MessageEvent) => {
        const data = event.data as { type: string; attempts?: number; message?: string };
        if (data.type === "worker-error") fail(new Error(data.message));
        if (data.type !== "metrics") return;
        const at = performance.now();
        if (first === null) {
          if (at - started >= warmMs) first = { at, attempts: data.attempts!, cpu: phase("worker").cpu };
        } else if (at - first.at >= measureMs) {
          worker.onmessage = null;
          const measured = { attempts: data.attempts! - first.attempts, ms: at - first.at }, cpu = first.cpu;
          // The worker's thread must still be there when the runner reads the phase's end.
          void phase(null).seen.then(() => done({ measured, cpu }));
        }
      };
      worker.onerror = (event) => fail(new Error(event.message));
      worker.postMessage({ type: "start", consent: true, apiUrl: service.apiUrl, chainId: service.chainId, genesisHash: service.genesisHash, payout: PAYOUT, cpuPercent, maxDurationMs: warmMs + measureMs + 10_000 });
    });
  } finally {
    worker.terminate();
  }
}

const rate = (...windows: Measured[]) => (windows.reduce((sum, w) => sum + w.attempts, 0) * 1000) / windows.reduce((sum, w) => sum + w.ms, 0);

function median(values: readonly number[]): number {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

const KINDS: readonly ProcessKind[] = ["renderer", "browser", "network", "gpu", "other"];

interface Round {
  /** Attempts of the 20 % worker as % of the loop windows beside it. */
  readonly workerPercent: number;
  /** The engine's CPU while the worker runs, above the idle phase of the same round. */
  readonly cpuPercent: number;
  readonly kinds: Record<ProcessKind, number>;
  readonly threads: Record<string, number>;
  readonly pacedPercent: number;
  readonly pacedBatchSpeed: number;
  /** The engine's CPU during the paced batches, above idle. */
  readonly pacedCpuPercent: number;
  /** How far the two loop windows beside the worker differ, in % of their mean. */
  readonly loopDrift: number;
}

async function round(context: BenchContext, chainId: string, genesisHash: string): Promise<Round> {
  const short = context.short;
  const loopMs = short ? 300 : 1_000;
  const idle = await measuredPhase("idle", () => pause(short ? 300 : 1_000));
  const before = await measuredPhase("loop", () => loopWindow(loopMs, chainId, genesisHash));
  const worker = await workerWindow(context, 20, short ? 500 : 1_000, short ? 1_000 : 4_000);
  const between = await measuredPhase("loop", () => loopWindow(loopMs, chainId, genesisHash));
  const paced = await measuredPhase("paced", () => pacedBatches(short ? 500 : 2_000, 20, chainId, genesisHash));
  const after = await measuredPhase("loop", () => loopWindow(loopMs, chainId, genesisHash));
  phase(null);
  const [idleCpu, workerCpu, pacedCpu] = [await idle.cpu, await worker.cpu, await paced.cpu];
  const loopAtWorker = rate(before.value, between.value);
  const loopAtPaced = rate(between.value, after.value);
  const above = (kind: ProcessKind) => (workerCpu.kinds[kind] ?? 0) - (idleCpu.kinds[kind] ?? 0);
  const threads: Record<string, number> = {};
  for (const [name, percent] of Object.entries(workerCpu.threads)) threads[name] = percent - (idleCpu.threads[name] ?? 0);
  const a = rate(before.value), b = rate(between.value);
  return {
    workerPercent: (rate(worker.measured) / loopAtWorker) * 100,
    cpuPercent: workerCpu.percent - idleCpu.percent,
    kinds: Object.fromEntries(KINDS.map((kind) => [kind, above(kind)])) as Record<ProcessKind, number>,
    threads,
    pacedPercent: (paced.value.attemptsPerSecond / loopAtPaced) * 100,
    pacedBatchSpeed: paced.value.attemptsPerHashingSecond / loopAtPaced,
    pacedCpuPercent: pacedCpu.percent - idleCpu.percent,
    loopDrift: (Math.abs(a - b) / ((a + b) / 2)) * 100,
  };
}

export async function run(context: BenchContext): Promise<Record<string, number>> {
  const service = context.miningService;
  const chainId = service?.chainId ?? "qor-devnet-1";
  const genesisHash = service?.genesisHash ?? `0x${"00".repeat(31)}2a`;
  const window = context.short ? 400 : 3_000;
  compressionsPerSecond(200); // warm-up
  const compressions = compressionsPerSecond(window);
  batchLoop(200, chainId, genesisHash);
  const loop = batchLoop(window, chainId, genesisHash);
  const rounds: Round[] = [];
  for (let i = 0; i < (context.short ? 2 : 7); i++) rounds.push(await round(context, chainId, genesisHash));

  const of = (pick: (r: Round) => number) => rounds.map(pick);
  const fixed = (value: number, digits: number) => Number(value.toFixed(digits));
  const shares = of((r) => r.workerPercent / r.cpuPercent);
  const figures: Record<string, number> = {
    web_sha256_compressions_per_s: Math.round(compressions),
    web_attempts_per_s: Math.round(loop.attemptsPerSecond),
    web_attempts_to_half_compressions: fixed(loop.attemptsPerSecond / (compressions / 2), 3),
    web_batch_longest_ms: fixed(loop.longestBatchMs, 2),
    web_mining_rounds: rounds.length,
    // Attempts per second of the 20 % worker against the full-speed loop (per-batch set-up included).
    web_worker_attempts_percent_at_20: fixed(median(of((r) => r.workerPercent)), 1),
    web_paced_attempts_percent_at_20: fixed(median(of((r) => r.pacedPercent)), 1),
    // Below 1 where the engine or the machine hashes slower in 20 ms bursts than without rests.
    web_paced_batch_speed_of_loop: fixed(median(of((r) => r.pacedBatchSpeed)), 3),
    web_worker_cpu_percent_at_20: fixed(median(of((r) => r.cpuPercent)), 1),
    // 1 when every bit of CPU the worker takes hashes at the loop's speed.
    worker_share_per_cpu_at_20: fixed(median(shares), 3),
    worker_share_per_cpu_at_20_min: fixed(Math.min(...shares), 3),
    worker_share_per_cpu_at_20_max: fixed(Math.max(...shares), 3),
    // The same share for the paced batches without worker, requests or messages: what the pacing
    // alone allows on this machine, the ceiling of the worker's figure.
    web_paced_share_per_cpu_at_20: fixed(median(of((r) => r.pacedPercent / r.pacedCpuPercent)), 3),
    // The worker against its own batches and rests alone: what its requests and messages cost.
    worker_attempts_of_paced_at_20: fixed(median(of((r) => r.workerPercent / r.pacedPercent)), 3),
    // Attempts per CPU of the worker's own thread: the share without the other threads and processes.
    worker_share_per_worker_thread_cpu_at_20: fixed(median(of((r) => r.workerPercent / (r.threads["renderer/worker"] ?? Number.NaN))), 3),
    web_loop_drift_percent: fixed(median(of((r) => r.loopDrift)), 1),
  };
  for (const kind of KINDS) figures[`web_worker_cpu_percent_at_20_${kind}`] = fixed(median(of((r) => r.kinds[kind])), 2);
  // By thread: the worker's own and those that serve its requests (I/O, pools, the network service's).
  const names = [...new Set(rounds.flatMap((r) => Object.keys(r.threads)))].sort();
  // What the kernel took of the worker's thread (wake-ups, timers, sockets), in clock ticks.
  figures.web_worker_thread_system_cpu_percent_at_20 = fixed(median(of((r) => r.threads["renderer/worker:system"] ?? 0)), 2);
  for (const name of names.filter((thread) => !thread.endsWith(":system"))) {
    const value = median(of((r) => r.threads[name] ?? 0));
    if (Math.abs(value) >= 0.05) figures[`web_worker_cpu_percent_at_20_${name.toLowerCase().replace(/[^a-z0-9]+/g, "_")}`] = fixed(value, 2);
  }
  return figures;
}
