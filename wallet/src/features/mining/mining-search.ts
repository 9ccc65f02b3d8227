// One duty-cycled batch of the web miner: hashes consecutive nonces for at most `budgetMs` and
// 100,000 attempts, stops at the first solution, and says how long to rest for the CPU share.

import { PowKernel } from "./pow-kernel";
import { buildMiningProof, bytesToHex, hexToBytes, PROOF_NONCE_OFFSET, verifyMiningTemplate, type MiningIdentity } from "./mining-rules";

export const INVALID_CPU_BUDGET_TEXT = "Invalid mining CPU budget";
export const BATCH_MAX_ATTEMPTS = 100_000;
// The clock is read once per this many attempts: a batch overshoots its budget by about 0.1 ms at
// most. Read every 16 attempts, the clock took a twentieth of the worker's time.
const CLOCK_STRIDE = 64;

export interface MiningBatchOptions {
  readonly nonce?: bigint;
  readonly cpuPercent?: number;
  readonly budgetMs?: number;
  readonly now?: () => number;
}

export interface MiningBatchResult {
  readonly nonce: bigint;
  readonly attempts: number;
  readonly elapsedMs: number;
  readonly restMs: number;
  readonly proof?: string;
  readonly digest?: string;
}

const inRange = (value: unknown, low: number, high: number): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= low && value <= high;

export function searchMiningBatch(template: unknown, identity: MiningIdentity, options: MiningBatchOptions = {}): MiningBatchResult {
  const { nonce = 0n, cpuPercent = 20, budgetMs = 20, now = () => performance.now() } = options;
  if (!inRange(cpuPercent, 5, 50) || !inRange(budgetMs, 1, 25)) throw new Error(INVALID_CPU_BUDGET_TEXT);
  const work = verifyMiningTemplate(template, identity);
  const proof = buildMiningProof(identity.payout, nonce);
  const kernel = new PowKernel(work, proof, hexToBytes((template as { target: string }).target));
  const started = now();
  let attempts = 0;
  let solved = false;
  do {
    const step = kernel.run(Math.min(CLOCK_STRIDE, BATCH_MAX_ATTEMPTS - attempts));
    attempts += step.attempts;
    solved = step.solved;
  } while (!solved && attempts < BATCH_MAX_ATTEMPTS && now() - started < budgetMs);
  const elapsedMs = Math.max(0, now() - started);
  const result = {
    nonce: kernel.nonceBefore(0),
    attempts,
    elapsedMs,
    restMs: elapsedMs * (100 / cpuPercent - 1),
  };
  if (!solved) return Object.freeze(result);
  const winning = proof.slice();
  new DataView(winning.buffer).setBigUint64(PROOF_NONCE_OFFSET, kernel.nonceBefore(1));
  const digest = new Uint8Array(32);
  const view = new DataView(digest.buffer);
  kernel.digest.forEach((word, i) => view.setInt32(i * 4, word));
  return Object.freeze({ ...result, proof: bytesToHex(winning), digest: bytesToHex(digest) });
}
