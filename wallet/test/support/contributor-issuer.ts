// A computing-job issuer for tests: an Ed25519 key made with node:crypto, and the records a contributor
// service hands out, signed over their canonical JSON. The fake service and the unit tests share it.
import { createHash, generateKeyPairSync, randomUUID, sign, type KeyObject } from "node:crypto";
import { canonicalJson } from "../../src/base/signed-records";

export interface IssuerKey {
  readonly spki: string;
  readonly fingerprint: string;
  readonly privateKey: KeyObject;
}

export function makeIssuerKey(): IssuerKey {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const der = publicKey.export({ type: "spki", format: "der" });
  return {
    spki: der.toString("base64url"),
    fingerprint: `sha256:${createHash("sha256").update(der).digest("base64url")}`,
    privateKey,
  };
}

/** A key whose raw point starts with a zero byte: WebKitGTK's own import refuses these (one key in 256). */
export function makeIssuerKeyStartingWithZero(): IssuerKey {
  for (;;) {
    const key = makeIssuerKey();
    if (Buffer.from(key.spki, "base64url")[12] === 0) return key;
  }
}

export const signRecord = (record: unknown, key: IssuerKey): string =>
  sign(null, Buffer.from(canonicalJson(record), "utf8"), key.privateKey).toString("base64url");

export const ISSUER = "qor-test-contributor";
export const KEY_ID = "test-key-1";
export const CAMPAIGN_ID = "campaign-test-1";
export const REWARD_WEI = "1250000000000000000";

export const isoAt = (ms: number) => new Date(ms).toISOString();

export interface JobOptions {
  readonly payoutAddress: string;
  readonly nowMs?: number;
  readonly difficultyBits?: number;
  readonly nonceStart?: number;
  readonly nonceCount?: number;
  readonly maxDurationMs?: number;
  readonly lifetimeMs?: number;
  readonly seed?: string;
  readonly jobId?: string;
}

export function makeJob(options: JobOptions) {
  const nowMs = options.nowMs ?? Date.now();
  return {
    schema: "qor.contributor-job/v1",
    jobId: options.jobId ?? randomUUID(),
    issuer: ISSUER,
    algorithm: "sha256-nonce/v1",
    payoutAddress: options.payoutAddress,
    seed: options.seed ?? Buffer.from(createHash("sha256").update(`seed ${nowMs} ${Math.random()}`).digest()).toString("base64url"),
    nonceStart: options.nonceStart ?? 0,
    nonceCount: options.nonceCount ?? 1_000_000,
    difficultyBits: options.difficultyBits ?? 8,
    maxDurationMs: options.maxDurationMs ?? 120_000,
    issuedAt: isoAt(nowMs),
    expiresAt: isoAt(nowMs + (options.lifetimeMs ?? 600_000)),
  };
}

export type TestJob = ReturnType<typeof makeJob>;

export const envelopeOf = (job: unknown, key: IssuerKey, keyId = KEY_ID) => ({
  schema: "qor.contributor-envelope/v1",
  job,
  keyId,
  signature: signRecord(job, key),
});

export const offerOf = (job: TestJob, rewardAmountWei = REWARD_WEI, campaignId = CAMPAIGN_ID) => ({
  schema: "qor.contributor-reward-offer/v1",
  jobId: job.jobId,
  campaignId,
  payoutAddress: job.payoutAddress,
  rewardAmountWei,
  expiresAt: job.expiresAt,
});

export const offerEnvelopeOf = (offer: unknown, key: IssuerKey, keyId = KEY_ID) => ({
  schema: "qor.contributor-reward-offer-envelope/v1",
  offer,
  keyId,
  signature: signRecord(offer, key),
});

export const resultDigestOf = (result: unknown) => createHash("sha256").update(canonicalJson(result), "utf8").digest("hex");

export const receiptOf = (job: TestJob, result: unknown, status: "accepted" | "duplicate" = "accepted", nowMs = Date.now()) => {
  const resultDigest = resultDigestOf(result);
  return {
    schema: "qor.contributor-receipt/v1",
    jobId: job.jobId,
    payoutAddress: job.payoutAddress,
    difficultyBits: job.difficultyBits,
    resultDigest,
    receiptId: `qor_work_${resultDigest}`,
    status,
    acceptedAt: isoAt(nowMs),
  };
};

export const creditOf = (job: TestJob, receipt: { receiptId: string }, offer: { campaignId: string; rewardAmountWei: string }, nowMs = Date.now()) => ({
  schema: "qor.contributor-credit/v1",
  jobId: job.jobId,
  campaignId: offer.campaignId,
  payoutAddress: job.payoutAddress,
  receiptId: receipt.receiptId,
  creditId: `qor_credit_${receipt.receiptId.slice("qor_work_".length)}`,
  rewardAmountWei: offer.rewardAmountWei,
  creditedAt: isoAt(nowMs),
});

export const creditEnvelopeOf = (credit: unknown, key: IssuerKey, keyId = KEY_ID) => ({
  schema: "qor.contributor-credit-envelope/v1",
  credit,
  keyId,
  signature: signRecord(credit, key),
});

/** The digest a nonce gives: SHA-256 of the 32 seed bytes and the nonce as 8 big-endian bytes. */
export function nonceDigest(seed: string, nonce: number): Buffer {
  const input = Buffer.alloc(40);
  Buffer.from(seed, "base64url").copy(input, 0);
  input.writeBigUInt64BE(BigInt(nonce), 32);
  return createHash("sha256").update(input).digest();
}

export function leadingZeroBits(digest: Uint8Array): number {
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) {
      bits += 8;
      continue;
    }
    return bits + Math.clz32(byte) - 24;
  }
  return bits;
}

/** A result that solves the job, found here with node's SHA-256. */
export function solve(job: TestJob, completedAt = isoAt(Date.now())) {
  for (let index = 0; index < job.nonceCount; index += 1) {
    const nonce = job.nonceStart + index;
    const digest = nonceDigest(job.seed, nonce);
    if (leadingZeroBits(digest) >= job.difficultyBits) {
      return {
        schema: "qor.contributor-result/v1",
        jobId: job.jobId,
        algorithm: job.algorithm,
        payoutAddress: job.payoutAddress,
        nonce,
        digest: digest.toString("base64url"),
        completedAt,
      };
    }
  }
  throw new Error("the job has no solving nonce");
}
