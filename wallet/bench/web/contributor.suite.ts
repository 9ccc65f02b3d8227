// Computing-job figures in one engine: the shipped contributor worker's attempts per second while it
// hashes, beside the compression ceiling measured in the same page, and the time a 24-bit job
// (2^24 attempts expected) takes at a CPU share of 20 %.
import type { BenchPage, BenchOptions } from "./bench-page.ts";

interface WorkerRun {
  attempts: number;
  elapsedMs: number;
  /** The first progress report, after about a second: the rate after it is the warmed-up one. */
  firstAttempts: number;
  firstElapsedMs: number;
}

/** Runs the real worker on an unsigned 24-bit job for `ms` at `cpuPercent`; the worker checks form only. */
const workerRun = (workerUrl: string, cpuPercent: number, ms: number) => `(async () => {
  const worker = new Worker(${JSON.stringify(workerUrl)}, { type: "module", name: "qor-contributor" });
  const now = Date.now();
  const seed = btoa(String.fromCharCode(...crypto.getRandomValues(new Uint8Array(32)))).replace(/\\+/g, "-").replace(/\\//g, "_").replace(/=+$/, "");
  const job = {
    schema: "qor.contributor-job/v1", jobId: crypto.randomUUID(), issuer: "qor-bench", algorithm: "sha256-nonce/v1",
    payoutAddress: "0x${"0".repeat(39)}1", seed, nonceStart: 0, nonceCount: 10000000, difficultyBits: 24,
    maxDurationMs: 900000, issuedAt: new Date(now).toISOString(), expiresAt: new Date(now + 3600000).toISOString(),
  };
  let first = null;
  const stopped = await new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      if (event.data.type === "metrics" && first === null) first = event.data;
      if (event.data.type === "worker-error") reject(new Error(event.data.message));
      if (event.data.type === "stopped") resolve(event.data);
    };
    worker.onerror = (event) => reject(new Error(event.message || "worker failed"));
    worker.postMessage({ type: "start", job, cpuPercent: ${cpuPercent}, maxDurationMs: ${ms} });
  });
  worker.terminate();
  return { attempts: stopped.attempts, elapsedMs: stopped.elapsedMs, firstAttempts: first ? first.attempts : 0, firstElapsedMs: first ? first.elapsedMs : 0 };
})()`;

export default async function contributorSuite(page: BenchPage, { short, workerUrls }: BenchOptions): Promise<Record<string, number>> {
  const workerUrl = workerUrls["contributor-worker"];
  if (!workerUrl) throw new Error("the build has no contributor worker");
  const measureMs = short ? 3_000 : 10_000;
  const ceiling = await page.run<number>(`qorBenchProbe.compressionsPerSecond(${measureMs})`);
  const full = await page.run<WorkerRun>(workerRun(workerUrl, 50, measureMs));
  const share = await page.run<WorkerRun>(workerRun(workerUrl, 20, measureMs));
  const warm = (run: WorkerRun) => (run.attempts - run.firstAttempts) / ((run.elapsedMs - run.firstElapsedMs) / 1000);
  // The worker hashes for its share of every 100 ms slice; per second of hashing that is:
  const attemptsPerSecond = warm(full) / 0.5;
  const at20PerSecond = warm(share);
  return {
    contributor_attempts_per_s: Math.round(attemptsPerSecond),
    contributor_compress_ceiling_per_s: Math.round(ceiling),
    contributor_attempts_of_ceiling: Math.round((attemptsPerSecond / ceiling) * 1000) / 1000,
    contributor_24bit_job_s_at_cpu20: Math.round((2 ** 24 / at20PerSecond) * 10) / 10,
  };
}
