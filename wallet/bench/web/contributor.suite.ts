// Computing-job figures inside the engine: the shipped contributor worker's attempts per second while
// it hashes, beside the compression ceiling measured in the same page, and the time a 24-bit job
// (2^24 attempts expected) takes at a CPU share of 20 %, against the ideal from the worker's own rate
// (2^24 / (rate × 0.2)), and (measured by the runner) the CPU time of the engine's processes meanwhile.
import type { BenchContext, BenchPhase } from "./suite";
import { compressionsPerSecond } from "./compress-rate";

export const name = "contributor";

interface WorkerRun {
  attempts: number;
  elapsedMs: number;
  /** Where the warm-up ended, about a second in: the rate after it is the warmed-up one. */
  firstAttempts: number;
  firstElapsedMs: number;
}

function base64Url(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

const phase = (label: string | null) => (globalThis as unknown as { __qorBenchPhase: (label: string | null) => BenchPhase }).__qorBenchPhase(label);

/** An unsigned 24-bit job of fresh seed; the worker checks form only. */
function benchJob() {
  const now = Date.now();
  return {
    schema: "qor.contributor-job/v1",
    jobId: crypto.randomUUID(),
    issuer: "qor-bench",
    algorithm: "sha256-nonce/v1",
    payoutAddress: `0x${"0".repeat(39)}1`,
    seed: base64Url(crypto.getRandomValues(new Uint8Array(32))),
    nonceStart: 0,
    nonceCount: 10_000_000,
    difficultyBits: 24,
    maxDurationMs: 900_000,
    issuedAt: new Date(now).toISOString(),
    expiresAt: new Date(now + 3_600_000).toISOString(),
  };
}

// Progress before this point is the engine's warm-up, left out of the rate.
const WARM_UP_MS = 1_000;

/**
 * Runs the real worker at `cpuPercent` for `ms` of its own time. A 24-bit job is often solved (or
 * its nonces run out) within seconds, so the same worker takes a new job until the time is up.
 * With `cpuFigure`, the runner measures the engine's CPU share after the warm-up.
 */
async function workerRun(workerUrl: string, cpuPercent: number, ms: number, cpuFigure?: string): Promise<WorkerRun> {
  const worker = new Worker(workerUrl, { type: "module", name: "qor-contributor" });
  let attempts = 0;
  let elapsedMs = 0;
  let first: { attempts: number; elapsedMs: number } | null = null;
  const warmedUp = (at: { attempts: number; elapsedMs: number }) => {
    if (first !== null || at.elapsedMs < WARM_UP_MS) return;
    first = at;
    if (cpuFigure) phase(`cpu:${cpuFigure}`);
  };
  try {
    while (elapsedMs < ms) {
      const stopped = await new Promise<{ attempts: number; elapsedMs: number }>((resolve, reject) => {
        worker.onmessage = (event: MessageEvent) => {
          if (event.data.type === "metrics") warmedUp({ attempts: attempts + event.data.attempts, elapsedMs: elapsedMs + event.data.elapsedMs });
          if (event.data.type === "worker-error") reject(new Error(event.data.message));
          if (event.data.type === "stopped") resolve(event.data);
        };
        worker.onerror = (event) => reject(new Error(event.message || "worker failed"));
        worker.postMessage({ type: "start", job: benchJob(), cpuPercent, maxDurationMs: ms - elapsedMs });
      });
      attempts += stopped.attempts;
      elapsedMs += stopped.elapsedMs;
      warmedUp({ attempts, elapsedMs });
    }
    // The worker's thread must still be there when the runner reads the phase's end.
    if (cpuFigure) await phase(null).seen;
    const warm = first as { attempts: number; elapsedMs: number } | null;
    return { attempts, elapsedMs, firstAttempts: warm?.attempts ?? 0, firstElapsedMs: warm?.elapsedMs ?? 0 };
  } finally {
    worker.terminate();
  }
}

export async function run(context: BenchContext): Promise<Record<string, number>> {
  const workerUrl = context.distFiles.find((file) => /\/assets\/contributor-worker-[A-Za-z0-9_-]{8}\.js$/.test(file));
  if (!workerUrl) throw new Error("the build has no contributor worker");
  const measureMs = context.short ? 3_000 : 10_000;
  const ceiling = compressionsPerSecond(Math.min(measureMs, 2_000));
  const full = await workerRun(workerUrl, 50, measureMs);
  // The engine's CPU while nothing runs, the baseline of the share measured below.
  phase("idle");
  await new Promise((done) => setTimeout(done, Math.min(measureMs, 3_000)));
  phase(null);
  const share = await workerRun(workerUrl, 20, measureMs, "contributor_engine_cpu_percent_at_20");
  const warm = (result: WorkerRun) => (result.attempts - result.firstAttempts) / ((result.elapsedMs - result.firstElapsedMs) / 1000);
  // The worker hashes for its share of every 100 ms slice; per second of hashing that is:
  const attemptsPerSecond = warm(full) / 0.5;
  const jobSeconds = 2 ** 24 / warm(share);
  const idealSeconds = 2 ** 24 / (attemptsPerSecond * 0.2);
  return {
    contributor_attempts_per_s: Math.round(attemptsPerSecond),
    contributor_compress_ceiling_per_s: Math.round(ceiling),
    contributor_attempts_of_ceiling: Math.round((attemptsPerSecond / ceiling) * 1000) / 1000,
    contributor_24bit_job_s_at_cpu20: Math.round(jobSeconds * 10) / 10,
    contributor_24bit_job_ideal_s_at_cpu20: Math.round(idealSeconds * 10) / 10,
    contributor_24bit_job_of_ideal_at_cpu20: Math.round((jobSeconds / idealSeconds) * 100) / 100,
    contributor_attempts_percent_at_20: Math.round((warm(share) / attemptsPerSecond) * 1000) / 10,
  };
}

export function derive(figures: Readonly<Record<string, number>>): Record<string, number> {
  const attempts = figures.contributor_attempts_percent_at_20;
  const cpu = figures.contributor_engine_cpu_percent_at_20;
  if (attempts === undefined || cpu === undefined || cpu <= 0) return {};
  // 1 when every bit of CPU the job takes hashes at the worker's full-speed rate.
  return { contributor_share_per_cpu_at_20: Number((attempts / cpu).toFixed(3)) };
}
