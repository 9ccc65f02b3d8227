// The records of a computing job (job, result, receipt, reward offer, credit and their envelopes): exact
// member checks in a fixed order, the cross-checks that bind them to one job, and the job limits.
// Used by the page and by the contributor worker alike.

import {
  base64UrlDecode,
  ContributorProtocolError,
  canonicalJson,
  isPlainObject,
  parseIsoTime,
  verifyEd25519Signature,
} from "../../base/signed-records";

export { ContributorProtocolError, isPlainObject, parseIsoTime };

export const contributorLimits = Object.freeze({
  minDifficultyBits: 4,
  maxDifficultyBits: 24,
  maxNonceCount: 10_000_000,
  minDurationMs: 1_000,
  maxDurationMs: 900_000,
  clockSkewMs: 30_000,
});

const MAX_JOB_WINDOW_MS = 86_400_000;
const MAX_REWARD_WEI = 2n ** 256n - 1n;
export const SHA256_NONCE = "sha256-nonce/v1";

export interface ContributorJob {
  readonly schema: "qor.contributor-job/v1";
  readonly jobId: string;
  readonly issuer: string;
  readonly algorithm: typeof SHA256_NONCE;
  readonly payoutAddress: string;
  readonly seed: string;
  readonly nonceStart: number;
  readonly nonceCount: number;
  readonly difficultyBits: number;
  readonly maxDurationMs: number;
  readonly issuedAt: string;
  readonly expiresAt: string;
}

export interface JobEnvelope {
  readonly schema: "qor.contributor-envelope/v1";
  readonly job: ContributorJob;
  readonly keyId: string;
  readonly signature: string;
}

export interface ContributorResult {
  readonly schema: "qor.contributor-result/v1";
  readonly jobId: string;
  readonly algorithm: typeof SHA256_NONCE;
  readonly payoutAddress: string;
  readonly nonce: number;
  readonly digest: string;
  readonly completedAt: string;
}

export interface ContributorReceipt {
  readonly schema: "qor.contributor-receipt/v1";
  readonly jobId: string;
  readonly payoutAddress: string;
  readonly difficultyBits: number;
  readonly resultDigest: string;
  readonly receiptId: string;
  readonly status: "accepted" | "duplicate";
  readonly acceptedAt: string;
}

export interface RewardOffer {
  readonly schema: "qor.contributor-reward-offer/v1";
  readonly jobId: string;
  readonly campaignId: string;
  readonly payoutAddress: string;
  readonly rewardAmountWei: string;
  readonly expiresAt: string;
}

export interface RewardOfferEnvelope {
  readonly schema: "qor.contributor-reward-offer-envelope/v1";
  readonly offer: RewardOffer;
  readonly keyId: string;
  readonly signature: string;
}

export interface ContributorCredit {
  readonly schema: "qor.contributor-credit/v1";
  readonly jobId: string;
  readonly campaignId: string;
  readonly payoutAddress: string;
  readonly receiptId: string;
  readonly creditId: string;
  readonly rewardAmountWei: string;
  readonly creditedAt: string;
}

export interface CreditEnvelope {
  readonly schema: "qor.contributor-credit-envelope/v1";
  readonly credit: ContributorCredit;
  readonly keyId: string;
  readonly signature: string;
}

const JOB_ID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$/;
const NAME = /^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$/;
const PAYOUT_ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const HEX_DIGEST = /^[0-9a-f]{64}$/;
const DIGEST_TEXT = /^[A-Za-z0-9_-]{43}$/;
const WEI_DIGITS = /^[1-9][0-9]{0,77}$/;

const fail = (code: string, message?: string): never => {
  throw new ContributorProtocolError(code, message);
};
const check = (holds: boolean, code: string) => {
  if (!holds) fail(code);
};
const isText = (value: unknown): value is string => typeof value === "string";
const isJobId = (value: unknown) => isText(value) && JOB_ID.test(value);
const isName = (value: unknown) => isText(value) && NAME.test(value);
const isPayoutAddress = (value: unknown) => isText(value) && PAYOUT_ADDRESS.test(value);
const isInteger = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value);
const isSafeCount = (value: unknown): value is number => isInteger(value) && value >= 0 && value <= Number.MAX_SAFE_INTEGER;
const sameAddress = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

function bytesOf(value: unknown, length: number, code: string): void {
  if (base64UrlDecode(value, code).length !== length) fail(code);
}

/** The member names, sorted, must be exactly `names` (given sorted). */
export function requireExactKeys(record: Record<string, unknown>, names: readonly string[], code: string): void {
  const keys = Object.keys(record).sort();
  if (keys.length !== names.length || keys.some((key, index) => key !== names[index])) fail(code);
}

/** A positive decimal amount of at most 78 digits and at most 2^256 − 1. */
export function checkWeiAmount(value: unknown, code: string): void {
  if (!isText(value) || !WEI_DIGITS.test(value) || BigInt(value) > MAX_REWARD_WEI) fail(code);
}

function recordOf(value: unknown, code: string, message: string, names: readonly string[], fieldsCode: string): Record<string, unknown> {
  if (!isPlainObject(value)) fail(code, message);
  const record = value as Record<string, unknown>;
  requireExactKeys(record, names, fieldsCode);
  return record;
}

const JOB_MEMBERS = [
  "algorithm", "difficultyBits", "expiresAt", "issuedAt", "issuer", "jobId",
  "maxDurationMs", "nonceCount", "nonceStart", "payoutAddress", "schema", "seed",
] as const;

export function validateContributorJob(value: unknown): ContributorJob {
  const job = recordOf(value, "INVALID_JOB", "job must be an object", JOB_MEMBERS, "INVALID_JOB_FIELDS");
  check(job.schema === "qor.contributor-job/v1", "INVALID_JOB_SCHEMA");
  check(isJobId(job.jobId), "INVALID_JOB_ID");
  check(isName(job.issuer), "INVALID_JOB_ISSUER");
  check(job.algorithm === SHA256_NONCE, "UNSUPPORTED_JOB_ALGORITHM");
  check(isPayoutAddress(job.payoutAddress), "INVALID_PAYOUT_ADDRESS");
  bytesOf(job.seed, 32, "INVALID_JOB_SEED");
  check(isSafeCount(job.nonceStart), "INVALID_NONCE_START");
  const { nonceStart, nonceCount, difficultyBits, maxDurationMs } = job as Record<string, number>;
  check(
    isSafeCount(nonceCount) && nonceCount >= 1 && nonceCount <= contributorLimits.maxNonceCount &&
      // Subtracted, not added: the sum could round back under the bound.
      nonceCount - 1 <= Number.MAX_SAFE_INTEGER - nonceStart!,
    "INVALID_NONCE_COUNT",
  );
  check(
    isInteger(difficultyBits) && difficultyBits >= contributorLimits.minDifficultyBits && difficultyBits <= contributorLimits.maxDifficultyBits,
    "INVALID_DIFFICULTY",
  );
  check(
    isInteger(maxDurationMs) && maxDurationMs >= contributorLimits.minDurationMs && maxDurationMs <= contributorLimits.maxDurationMs,
    "INVALID_JOB_DURATION",
  );
  const issuedAt = parseIsoTime(job.issuedAt, "INVALID_ISSUED_AT");
  const expiresAt = parseIsoTime(job.expiresAt, "INVALID_EXPIRES_AT");
  check(expiresAt > issuedAt && expiresAt - issuedAt <= MAX_JOB_WINDOW_MS, "INVALID_JOB_WINDOW");
  return value as ContributorJob;
}

export function validateJobEnvelope(value: unknown): JobEnvelope {
  const envelope = recordOf(value, "INVALID_ENVELOPE", "envelope must be an object", ["job", "keyId", "schema", "signature"], "INVALID_ENVELOPE_FIELDS");
  check(envelope.schema === "qor.contributor-envelope/v1", "INVALID_ENVELOPE_SCHEMA");
  check(isName(envelope.keyId), "INVALID_KEY_ID");
  bytesOf(envelope.signature, 64, "INVALID_JOB_SIGNATURE");
  validateContributorJob(envelope.job);
  return value as JobEnvelope;
}

const RESULT_MEMBERS = ["algorithm", "completedAt", "digest", "jobId", "nonce", "payoutAddress", "schema"] as const;

export function validateContributorResult(value: unknown): ContributorResult {
  const result = recordOf(value, "INVALID_RESULT", "result must be an object", RESULT_MEMBERS, "INVALID_RESULT_FIELDS");
  check(result.schema === "qor.contributor-result/v1", "INVALID_RESULT_SCHEMA");
  check(isJobId(result.jobId), "INVALID_RESULT_JOB_ID");
  check(result.algorithm === SHA256_NONCE, "INVALID_RESULT_ALGORITHM");
  check(isPayoutAddress(result.payoutAddress), "INVALID_RESULT_PAYOUT");
  check(isSafeCount(result.nonce), "INVALID_RESULT_NONCE");
  check(isText(result.digest) && DIGEST_TEXT.test(result.digest), "INVALID_RESULT_DIGEST");
  bytesOf(result.digest, 32, "INVALID_RESULT_DIGEST");
  parseIsoTime(result.completedAt, "INVALID_COMPLETED_AT");
  return value as ContributorResult;
}

const RECEIPT_MEMBERS = ["acceptedAt", "difficultyBits", "jobId", "payoutAddress", "receiptId", "resultDigest", "schema", "status"] as const;

export function validateContributorReceipt(value: unknown): ContributorReceipt {
  const receipt = recordOf(value, "INVALID_RECEIPT", "receipt must be an object", RECEIPT_MEMBERS, "INVALID_RECEIPT_FIELDS");
  check(receipt.schema === "qor.contributor-receipt/v1", "INVALID_RECEIPT_SCHEMA");
  check(isJobId(receipt.jobId), "INVALID_RECEIPT_JOB_ID");
  check(isPayoutAddress(receipt.payoutAddress), "INVALID_RECEIPT_PAYOUT");
  check(isInteger(receipt.difficultyBits), "INVALID_RECEIPT_DIFFICULTY");
  check(isText(receipt.resultDigest) && HEX_DIGEST.test(receipt.resultDigest), "INVALID_RECEIPT_DIGEST");
  check(receipt.receiptId === `qor_work_${receipt.resultDigest as string}`, "INVALID_RECEIPT_ID");
  check(receipt.status === "accepted" || receipt.status === "duplicate", "INVALID_RECEIPT_STATUS");
  parseIsoTime(receipt.acceptedAt, "INVALID_RECEIPT_TIME");
  return value as ContributorReceipt;
}

const OFFER_MEMBERS = ["campaignId", "expiresAt", "jobId", "payoutAddress", "rewardAmountWei", "schema"] as const;

export function validateRewardOffer(value: unknown): RewardOffer {
  const offer = recordOf(value, "INVALID_REWARD_OFFER", "reward offer must be an object", OFFER_MEMBERS, "INVALID_REWARD_OFFER_FIELDS");
  check(offer.schema === "qor.contributor-reward-offer/v1", "INVALID_REWARD_OFFER_SCHEMA");
  check(isJobId(offer.jobId), "INVALID_REWARD_OFFER_JOB_ID");
  check(isName(offer.campaignId), "INVALID_REWARD_CAMPAIGN_ID");
  check(isPayoutAddress(offer.payoutAddress), "INVALID_REWARD_OFFER_PAYOUT");
  checkWeiAmount(offer.rewardAmountWei, "INVALID_REWARD_AMOUNT");
  parseIsoTime(offer.expiresAt, "INVALID_REWARD_OFFER_EXPIRY");
  return value as RewardOffer;
}

export function validateRewardOfferEnvelope(value: unknown): RewardOfferEnvelope {
  const envelope = recordOf(
    value,
    "INVALID_REWARD_OFFER_ENVELOPE",
    "reward offer envelope must be an object",
    ["keyId", "offer", "schema", "signature"],
    "INVALID_REWARD_OFFER_ENVELOPE_FIELDS",
  );
  check(envelope.schema === "qor.contributor-reward-offer-envelope/v1", "INVALID_REWARD_OFFER_ENVELOPE_SCHEMA");
  check(isName(envelope.keyId), "INVALID_KEY_ID");
  bytesOf(envelope.signature, 64, "INVALID_REWARD_OFFER_SIGNATURE");
  validateRewardOffer(envelope.offer);
  return value as RewardOfferEnvelope;
}

const CREDIT_MEMBERS = ["campaignId", "creditId", "creditedAt", "jobId", "payoutAddress", "receiptId", "rewardAmountWei", "schema"] as const;
const CREDIT_RECEIPT_ID = /^qor_work_[0-9a-f]{64}$/;

export function validateContributorCredit(value: unknown): ContributorCredit {
  const credit = recordOf(value, "INVALID_CONTRIBUTOR_CREDIT", "credit must be an object", CREDIT_MEMBERS, "INVALID_CONTRIBUTOR_CREDIT_FIELDS");
  check(credit.schema === "qor.contributor-credit/v1", "INVALID_CONTRIBUTOR_CREDIT_SCHEMA");
  check(isJobId(credit.jobId), "INVALID_CONTRIBUTOR_CREDIT_JOB_ID");
  check(isName(credit.campaignId), "INVALID_REWARD_CAMPAIGN_ID");
  check(isPayoutAddress(credit.payoutAddress), "INVALID_CONTRIBUTOR_CREDIT_PAYOUT");
  check(isText(credit.receiptId) && CREDIT_RECEIPT_ID.test(credit.receiptId), "INVALID_CREDIT_RECEIPT_ID");
  check(credit.creditId === `qor_credit_${(credit.receiptId as string).slice(9)}`, "INVALID_CONTRIBUTOR_CREDIT_ID");
  checkWeiAmount(credit.rewardAmountWei, "INVALID_REWARD_AMOUNT");
  parseIsoTime(credit.creditedAt, "INVALID_CONTRIBUTOR_CREDIT_TIME");
  return value as ContributorCredit;
}

export function validateCreditEnvelope(value: unknown): CreditEnvelope {
  const envelope = recordOf(value, "INVALID_CREDIT_ENVELOPE", "credit envelope must be an object", ["credit", "keyId", "schema", "signature"], "INVALID_CREDIT_ENVELOPE_FIELDS");
  check(envelope.schema === "qor.contributor-credit-envelope/v1", "INVALID_CREDIT_ENVELOPE_SCHEMA");
  check(isName(envelope.keyId), "INVALID_KEY_ID");
  bytesOf(envelope.signature, 64, "INVALID_CREDIT_SIGNATURE");
  validateContributorCredit(envelope.credit);
  return value as CreditEnvelope;
}

export interface ClockOptions {
  readonly nowMs?: number;
  readonly clockSkewMs?: number;
}

const given = (expected: string | undefined | null): expected is string => typeof expected === "string" && expected !== "";

export async function verifyJobEnvelope(
  envelope: unknown,
  publicKeySpki: Uint8Array | string,
  { expectedIssuer, expectedKeyId, nowMs = Date.now(), clockSkewMs = contributorLimits.clockSkewMs }: ClockOptions & {
    readonly expectedIssuer?: string;
    readonly expectedKeyId?: string;
  } = {},
): Promise<ContributorJob> {
  const { job, keyId, signature } = validateJobEnvelope(envelope);
  check(!given(expectedIssuer) || job.issuer === expectedIssuer, "UNEXPECTED_JOB_ISSUER");
  check(!given(expectedKeyId) || keyId === expectedKeyId, "UNEXPECTED_KEY_ID");
  check(parseIsoTime(job.issuedAt, "INVALID_ISSUED_AT") <= nowMs + clockSkewMs, "JOB_NOT_YET_VALID");
  check(parseIsoTime(job.expiresAt, "INVALID_EXPIRES_AT") >= nowMs - clockSkewMs, "JOB_EXPIRED");
  await verifyEd25519Signature(job, signature, publicKeySpki, "INVALID_JOB_SIGNATURE");
  return job;
}

async function sha256Hex(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export async function verifyContributorReceipt(job: unknown, result: unknown, receipt: unknown): Promise<ContributorReceipt> {
  const checkedJob = validateContributorJob(job);
  const checkedResult = validateContributorResult(result);
  const checked = validateContributorReceipt(receipt);
  check(checked.jobId === checkedJob.jobId && checked.jobId === checkedResult.jobId, "RECEIPT_JOB_MISMATCH");
  check(
    sameAddress(checked.payoutAddress, checkedJob.payoutAddress) && sameAddress(checked.payoutAddress, checkedResult.payoutAddress),
    "RECEIPT_PAYOUT_MISMATCH",
  );
  check(checked.difficultyBits === checkedJob.difficultyBits, "RECEIPT_DIFFICULTY_MISMATCH");
  check((await sha256Hex(canonicalJson(checkedResult))) === checked.resultDigest, "RECEIPT_RESULT_MISMATCH");
  return checked;
}

export async function verifyRewardOfferEnvelope(
  envelope: unknown,
  job: unknown,
  publicKeySpki: Uint8Array | string,
  { expectedKeyId, nowMs = Date.now(), clockSkewMs = contributorLimits.clockSkewMs }: ClockOptions & { readonly expectedKeyId?: string } = {},
): Promise<RewardOffer> {
  const checkedJob = validateContributorJob(job);
  const { offer, keyId, signature } = validateRewardOfferEnvelope(envelope);
  check(!given(expectedKeyId) || keyId === expectedKeyId, "UNEXPECTED_KEY_ID");
  check(offer.jobId === checkedJob.jobId, "REWARD_OFFER_JOB_MISMATCH");
  check(sameAddress(offer.payoutAddress, checkedJob.payoutAddress), "REWARD_OFFER_PAYOUT_MISMATCH");
  check(offer.expiresAt === checkedJob.expiresAt, "REWARD_OFFER_EXPIRY_MISMATCH");
  check(parseIsoTime(offer.expiresAt, "INVALID_REWARD_OFFER_EXPIRY") >= nowMs - clockSkewMs, "REWARD_OFFER_EXPIRED");
  await verifyEd25519Signature(offer, signature, publicKeySpki, "INVALID_REWARD_OFFER_SIGNATURE");
  return offer;
}

export interface CreditContext {
  readonly job: unknown;
  readonly receipt: unknown;
  readonly rewardOffer: unknown;
  readonly publicKeySpki: Uint8Array | string;
  readonly expectedKeyId?: string;
}

export async function verifyCreditEnvelope(envelope: unknown, { job, receipt, rewardOffer, publicKeySpki, expectedKeyId }: CreditContext): Promise<ContributorCredit> {
  const checkedJob = validateContributorJob(job);
  const checkedReceipt = validateContributorReceipt(receipt);
  const offer = validateRewardOffer(rewardOffer);
  const { credit, keyId, signature } = validateCreditEnvelope(envelope);
  check(!given(expectedKeyId) || keyId === expectedKeyId, "UNEXPECTED_KEY_ID");
  check(credit.jobId === checkedJob.jobId && credit.jobId === checkedReceipt.jobId, "CREDIT_JOB_MISMATCH");
  check(credit.receiptId === checkedReceipt.receiptId, "CREDIT_RECEIPT_MISMATCH");
  check(
    sameAddress(credit.payoutAddress, checkedJob.payoutAddress) && sameAddress(credit.payoutAddress, checkedReceipt.payoutAddress),
    "CREDIT_PAYOUT_MISMATCH",
  );
  check(credit.campaignId === offer.campaignId, "CREDIT_CAMPAIGN_MISMATCH");
  check(credit.rewardAmountWei === offer.rewardAmountWei, "CREDIT_AMOUNT_MISMATCH");
  await verifyEd25519Signature(credit, signature, publicKeySpki, "INVALID_CREDIT_SIGNATURE");
  return credit;
}
