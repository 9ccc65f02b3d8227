// Web mining figures inside the engine: our JavaScript SHA-256 compression on independent blocks,
// the real batch loop (`searchMiningBatch`, nonce update and target comparison), the longest batch
// (how long hashing can go on after a stop), and what the built worker at 20 % takes against the
// loopback mining service: its attempts against the full-speed rate, and (measured by the runner)
// the CPU time of the engine's processes while it runs, and from the two its share of the loop per
// CPU used. Beside it the same batches and rests without the worker (no requests, no messages): what
// the pacing alone gives, and how fast a batch hashes after a rest against the loop's batches.

import type { BenchContext } from "./suite";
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

const phase = (label: string | null) => (globalThis as unknown as { __qorBenchPhase?: (label: string | null) => void }).__qorBenchPhase?.(label);
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

/**
 * Runs the built worker at `cpuPercent` for `ms` against the service. The runner measures the CPU that
 * the engine takes while it runs (phase "cpu:…"), above an idle phase of the same length before it.
 */
async function runWorker(context: BenchContext, cpuPercent: number, ms: number): Promise<number> {
  const service = context.miningService;
  const script = context.distFiles.find((file) => /\/assets\/mining-worker-[^/]+\.js$/.test(file));
  if (!service || !script) throw new Error("the mining suite needs the fake mining service and the built mining worker");
  const worker = new Worker(script, { type: "module", name: "qor-block-miner" });
  const samples: { at: number; attempts: number }[] = [];
  phase("idle");
  await pause(ms);
  try {
    await new Promise<void>((done, fail) => {
      // The first second (start-up, first requests) is left out of the measured phase.
      const measure = setTimeout(() => phase(`cpu:web_worker_cpu_percent_at_${cpuPercent}`), 1_000);
      const timer = setTimeout(() => {
        phase(null);
        done();
      }, ms + 1_000);
      worker.onmessage = (event: MessageEvent) => {
        const data = event.data as { type: string; attempts?: number; message?: string };
        if (data.type === "metrics") samples.push({ at: performance.now(), attempts: data.attempts! });
        if (data.type === "worker-error") {
          clearTimeout(timer);
          clearTimeout(measure);
          phase(null);
          fail(new Error(data.message));
        }
      };
      worker.onerror = (event) => fail(new Error(event.message));
      worker.postMessage({ type: "start", consent: true, apiUrl: service.apiUrl, chainId: service.chainId, genesisHash: service.genesisHash, payout: PAYOUT, cpuPercent, maxDurationMs: ms + 10_000 });
    });
  } finally {
    worker.terminate();
  }
  // The first sample comes after the first second; rates from there on leave the start-up out.
  if (samples.length < 2) throw new Error(`the mining worker sent ${samples.length} metrics in ${ms} ms`);
  const first = samples[0]!, last = samples.at(-1)!;
  return ((last.attempts - first.attempts) * 1000) / (last.at - first.at);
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
  const paced = await pacedBatches(context.short ? 1_000 : 5_000, 20, chainId, genesisHash);
  const shared = await runWorker(context, 20, context.short ? 2_000 : 8_000);
  return {
    web_sha256_compressions_per_s: Math.round(compressions),
    web_attempts_per_s: Math.round(loop.attemptsPerSecond),
    web_attempts_to_half_compressions: Number((loop.attemptsPerSecond / (compressions / 2)).toFixed(3)),
    web_batch_longest_ms: Number(loop.longestBatchMs.toFixed(2)),
    // Attempts per second of the 20 % worker against the full-speed loop (per-batch set-up included).
    web_worker_attempts_percent_at_20: Number(((shared / loop.attemptsPerSecond) * 100).toFixed(1)),
    web_paced_attempts_percent_at_20: Number(((paced.attemptsPerSecond / loop.attemptsPerSecond) * 100).toFixed(1)),
    // Below 1 where the engine or the machine hashes slower in 20 ms bursts than without rests.
    web_paced_batch_speed_of_loop: Number((paced.attemptsPerHashingSecond / loop.attemptsPerSecond).toFixed(3)),
  };
}

export function derive(figures: Readonly<Record<string, number>>): Record<string, number> {
  const attempts = figures.web_worker_attempts_percent_at_20;
  const cpu = figures.web_worker_cpu_percent_at_20;
  const paced = figures.web_paced_attempts_percent_at_20;
  if (attempts === undefined || cpu === undefined || paced === undefined || cpu <= 0) return {};
  return {
    // 1 when every bit of CPU the worker takes hashes at the loop's speed.
    worker_share_per_cpu_at_20: Number((attempts / cpu).toFixed(3)),
    // The worker against its own batches and rests alone: what its requests and messages cost.
    worker_attempts_of_paced_at_20: Number((attempts / paced).toFixed(3)),
  };
}
