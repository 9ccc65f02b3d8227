// Solving one computing job: SHA-256 of the seed and each big-endian nonce until a digest has enough
// leading zero bits, in 100 ms slices of which only the CPU share is used. Runs inside the contributor
// worker; the message handling there is `createContributorWorker`.

import { base64UrlDecode, base64UrlEncode, ContributorProtocolError } from "../../base/signed-records";
import { sha256OneBlock } from "../../base/sha256-compress";
import { validateContributorJob, validateContributorResult, type ContributorJob, type ContributorResult } from "./records";

export const CPU_PERCENT_TEXT = "cpuPercent must be between 5 and 50";
export const JOB_LIMIT_TEXT = "maxDurationMs exceeds the signed job limit";
const SLICE_MS = 100;
const PROGRESS_EVERY_MS = 1_000;
// The clock is read once per batch: cheap enough to overrun a slice by well under a millisecond.
const BATCH = 1024;

export const MIN_CPU_PERCENT = 5;
export const MAX_CPU_PERCENT = 50;

export const isCpuPercent = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= MIN_CPU_PERCENT && value <= MAX_CPU_PERCENT;

/** SHA-256 of the 32 seed bytes followed by the nonce as an unsigned 64-bit big-endian integer. */
export async function contributorNonceDigest(seed: string, nonce: number): Promise<Uint8Array> {
  const seedBytes = base64UrlDecode(seed, "INVALID_JOB_SEED");
  if (seedBytes.length !== 32 || !Number.isSafeInteger(nonce) || nonce < 0) throw new ContributorProtocolError("INVALID_HASH_INPUT");
  const input = new Uint8Array(40);
  input.set(seedBytes);
  const view = new DataView(input.buffer);
  view.setUint32(32, Math.floor(nonce / 2 ** 32));
  view.setUint32(36, nonce >>> 0);
  return new Uint8Array(await crypto.subtle.digest("SHA-256", input));
}

export function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte !== 0) return bits + Math.clz32(byte) - 24;
    bits += 8;
  }
  return bits;
}

export function buildContributorResult(job: unknown, solution: { nonce: number; digest: string; completedAt: string }): ContributorResult {
  const checked = validateContributorJob(job);
  return validateContributorResult({
    schema: "qor.contributor-result/v1",
    jobId: checked.jobId,
    algorithm: checked.algorithm,
    payoutAddress: checked.payoutAddress,
    nonce: solution.nonce,
    digest: solution.digest,
    completedAt: solution.completedAt,
  });
}

/**
 * The 40-byte input fits one block: seed words, the nonce's two words, the padding bit and the bit
 * length. Only the nonce words change between attempts, so the block is set up once.
 */
class NonceHasher {
  private readonly block = new Int32Array(64);
  private readonly state = new Int32Array(8);

  constructor(seed: Uint8Array) {
    const view = new DataView(seed.buffer, seed.byteOffset, seed.byteLength);
    for (let word = 0; word < 8; word += 1) this.block[word] = view.getInt32(word * 4);
    this.block[10] = 0x80000000 | 0;
    this.block[15] = 40 * 8;
  }

  /**
   * Hashes `count` nonces from `first` and gives the index of the first whose digest has at least
   * `bits` (at most 32) leading zero bits, or -1. The nonce's words are kept as counters.
   */
  search(first: number, count: number, bits: number): number {
    const block = this.block;
    const state = this.state;
    let high = Math.floor(first / 2 ** 32) | 0;
    let low = first | 0;
    for (let index = 0; index < count; index += 1) {
      block[8] = high;
      block[9] = low;
      sha256OneBlock(state, block);
      // The difficulty never passes 32 bits, so the first word decides.
      if (Math.clz32(state[0]!) >= bits) return index;
      low = (low + 1) | 0;
      if (low === 0) high = (high + 1) | 0;
    }
    return -1;
  }

  /** The digest of the nonce `search` stopped at. */
  digest(): Uint8Array {
    const bytes = new Uint8Array(32);
    const view = new DataView(bytes.buffer);
    for (let word = 0; word < 8; word += 1) view.setInt32(word * 4, this.state[word]!);
    return bytes;
  }
}

export interface ContributorProgress {
  readonly jobId: string;
  readonly attempts: number;
  readonly elapsedMs: number;
  readonly hashesPerSecond: number;
}

export type RunStatus = "solved" | "exhausted" | "time-limit" | "aborted";

export interface JobRunOutcome {
  readonly status: RunStatus;
  readonly attempts: number;
  readonly elapsedMs: number;
  readonly result?: ContributorResult;
}

export interface RunOptions {
  readonly cpuPercent?: number;
  readonly maxDurationMs?: number;
  readonly signal?: AbortSignal;
  readonly onProgress?: (progress: ContributorProgress) => void;
  readonly now?: () => number;
  readonly sleep?: (ms: number) => Promise<void>;
  readonly completedAt?: () => string;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Halves round up, as Math.round does for the positive values met here. */
const whole = (ms: number) => Math.round(ms);

export async function runContributorJob(job: unknown, options: RunOptions = {}): Promise<JobRunOutcome> {
  const checked: ContributorJob = validateContributorJob(job);
  const {
    cpuPercent = 20,
    signal,
    onProgress,
    now = () => performance.now(),
    sleep = defaultSleep,
    completedAt = () => new Date().toISOString(),
  } = options;
  if (!isCpuPercent(cpuPercent)) throw new Error(CPU_PERCENT_TEXT);
  const requested = options.maxDurationMs ?? checked.maxDurationMs;
  const budget = typeof requested === "number" ? Math.min(requested, checked.maxDurationMs) : Number.NaN;
  if (!Number.isFinite(budget) || budget < 1) throw new Error(JOB_LIMIT_TEXT);

  const hasher = new NonceHasher(base64UrlDecode(checked.seed, "INVALID_JOB_SEED"));
  const { nonceStart, nonceCount, difficultyBits } = checked;
  const start = now();
  const workMs = cpuPercent * (SLICE_MS / 100);
  const share = cpuPercent / 100;
  let attempts = 0;
  let lastProgress = start;
  // Milliseconds spent in slices so far. A pause that the engine's timer lets run long is owed to
  // the next slice, so the share holds on average; at most one slice's worth is carried, so a
  // worker that was stalled for a while does not make up for it at full speed.
  let worked = 0;
  const outcome = (status: RunStatus, result?: ContributorResult): JobRunOutcome =>
    result ? { status, attempts, elapsedMs: whole(now() - start), result } : { status, attempts, elapsedMs: whole(now() - start) };

  while (attempts < nonceCount && now() - start < budget) {
    if (signal?.aborted) return outcome("aborted");
    const sliceStart = now();
    let owed = share * (sliceStart - start) - worked;
    if (owed > workMs) {
      worked += owed - workMs;
      owed = workMs;
    }
    // A slice that ran over is not taken back: a fresh worker's first batches run slowly, and
    // shorter slices would only keep the engine from optimising them.
    const sliceEnd = sliceStart + workMs + Math.max(0, owed);
    // Synchronous batches inside the slice: the same nonces in the same order, without a digest
    // promise per attempt (hard jobs could not finish otherwise).
    while (attempts < nonceCount && now() < sliceEnd) {
      if (signal?.aborted) return outcome("aborted");
      const batch = Math.min(BATCH, nonceCount - attempts);
      const found = hasher.search(nonceStart + attempts, batch, difficultyBits);
      if (found >= 0) {
        const nonce = nonceStart + attempts + found;
        attempts += found + 1;
        const result = buildContributorResult(checked, { nonce, digest: base64UrlEncode(hasher.digest()), completedAt: completedAt() });
        return outcome("solved", result);
      }
      attempts += batch;
    }
    const t = now();
    worked += t - sliceStart;
    if (t - lastProgress >= PROGRESS_EVERY_MS) {
      const elapsed = Math.max(1, t - start);
      onProgress?.({ jobId: checked.jobId, attempts, elapsedMs: whole(elapsed), hashesPerSecond: whole((attempts * 1000) / elapsed) });
      lastProgress = t;
    }
    await sleep(Math.max(0, SLICE_MS - workMs));
  }
  return outcome(attempts >= nonceCount ? "exhausted" : "time-limit");
}

export type WorkerMessage = Record<string, unknown> & { readonly type: string };

/** The worker's message handling, with the posting function given; one job at a time. */
export function createContributorWorker(post: (message: WorkerMessage) => void, clocks: Pick<RunOptions, "now" | "sleep" | "completedAt"> = {}) {
  let running = false;
  let abort: AbortController | null = null;
  let stopReason = "user";

  const start = async (message: Record<string, unknown>) => {
    running = true;
    stopReason = "user";
    abort = new AbortController();
    const job = message.job;
    const jobId = job !== null && typeof job === "object" ? (job as { jobId?: unknown }).jobId : undefined;
    try {
      // Without a job there is nothing to name in "started".
      if (job === undefined || job === null || typeof job !== "object") throw new Error("start message carries no job");
      post({ type: "started", jobId, cpuPercent: message.cpuPercent, maxDurationMs: message.maxDurationMs });
      const run = await runContributorJob(job, {
        ...clocks,
        cpuPercent: message.cpuPercent === undefined ? undefined : (message.cpuPercent as number),
        maxDurationMs: message.maxDurationMs === undefined ? undefined : (message.maxDurationMs as number),
        signal: abort.signal,
        onProgress: (progress) => post({ type: "metrics", ...progress }),
      });
      if (run.status === "solved") post({ type: "completed", jobId, result: run.result, attempts: run.attempts, elapsedMs: run.elapsedMs });
      post({ type: "stopped", jobId, reason: run.status === "aborted" ? stopReason : run.status, attempts: run.attempts, elapsedMs: run.elapsedMs });
    } catch (failure) {
      const code = failure instanceof ContributorProtocolError ? failure.code : undefined;
      const message = failure instanceof Error ? failure.message : String(failure);
      post(code === undefined ? { type: "worker-error", message } : { type: "worker-error", message, code });
      post(jobId === undefined ? { type: "stopped", reason: "error", attempts: 0, elapsedMs: 0 } : { type: "stopped", jobId, reason: "error", attempts: 0, elapsedMs: 0 });
    } finally {
      running = false;
      abort = null;
    }
  };

  return (data: unknown): void => {
    if (data === null || typeof data !== "object") return;
    const message = data as Record<string, unknown>;
    if (message.type === "start") {
      if (!running) void start(message);
    } else if (message.type === "stop") {
      stopReason = typeof message.reason === "string" ? message.reason : "user";
      abort?.abort();
    }
  };
}

