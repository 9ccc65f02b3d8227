// The signed reward feed's records: the artifact index, its signed envelope, the envelope's
// verification against the feed key and a time window, and the digest that binds an artifact to
// its index entry.
import {
  ContributorProtocolError,
  INVALID_CONTRIBUTOR_PUBLIC_KEY,
  base64UrlDecode,
  base64UrlEncode,
  canonicalJson,
  parseIsoTime,
  verifyEd25519Signature,
} from "../../base/signed-records.ts";
import { UINT256_MAX, hasExactMembers, isPlainObject } from "./record-forms.ts";

export const REWARD_INDEX_SCHEMA = "qor.reward-artifact-index/v1";
export const REWARD_INDEX_ENVELOPE_SCHEMA = "qor.reward-artifact-index-envelope/v1";
export const REWARD_FEED_INFO_SCHEMA = "qor.reward-feed-service/v1";

export const REWARD_FEED_LIMITS = Object.freeze({
  maxEntries: 5000,
  maxAccounts: 200_000,
  maxLifetimeMs: 86_400_000,
  clockSkewMs: 30_000,
});
const MAX_CLAIM_COUNT = 100_000;

export type RewardFeedProtocolErrorCode =
  | "INVALID_REWARD_INDEX"
  | "INVALID_REWARD_INDEX_FIELDS"
  | "INVALID_REWARD_INDEX_SCHEMA"
  | "INVALID_REWARD_INDEX_ISSUER"
  | "INVALID_REWARD_INDEX_CHAIN"
  | "INVALID_REWARD_INDEX_SEQUENCE"
  | "INVALID_REWARD_INDEX_TIME"
  | "INVALID_REWARD_INDEX_EXPIRY"
  | "INVALID_REWARD_INDEX_WINDOW"
  | "INVALID_REWARD_INDEX_ENTRIES"
  | "INVALID_REWARD_INDEX_ENTRY"
  | "INVALID_REWARD_INDEX_ENTRY_FIELDS"
  | "INVALID_REWARD_INDEX_DISTRIBUTOR"
  | "INVALID_REWARD_INDEX_ROOT"
  | "INVALID_REWARD_INDEX_EPOCH"
  | "INVALID_REWARD_INDEX_BUDGET"
  | "INVALID_REWARD_INDEX_CLAIM_COUNT"
  | "INVALID_REWARD_INDEX_DIGEST"
  | "INVALID_REWARD_INDEX_PATH"
  | "DUPLICATE_REWARD_INDEX_PATH"
  | "INVALID_REWARD_INDEX_ACCOUNTS"
  | "REWARD_INDEX_TOO_LARGE"
  | "UNSORTED_REWARD_INDEX_ENTRIES"
  | "INVALID_REWARD_INDEX_ENVELOPE"
  | "INVALID_REWARD_INDEX_ENVELOPE_FIELDS"
  | "INVALID_REWARD_INDEX_ENVELOPE_SCHEMA"
  | "INVALID_REWARD_INDEX_KEY_ID"
  | "INVALID_REWARD_INDEX_SIGNATURE"
  | "UNEXPECTED_REWARD_INDEX_CHAIN"
  | "UNEXPECTED_REWARD_INDEX_ISSUER"
  | "UNEXPECTED_REWARD_INDEX_KEY"
  | "REWARD_INDEX_NOT_YET_VALID"
  | "REWARD_INDEX_EXPIRED"
  | "INVALID_REWARD_FEED_PUBLIC_KEY";

export class RewardFeedProtocolError extends Error {
  override readonly name = "RewardFeedProtocolError";
  readonly code: RewardFeedProtocolErrorCode;

  constructor(code: RewardFeedProtocolErrorCode) {
    super(code);
    this.code = code;
  }
}

export interface RewardIndexEntry {
  readonly distributor: string;
  readonly epochId: string;
  readonly merkleRoot: string;
  readonly budgetWei: string;
  readonly claimCount: number;
  readonly artifactSha256: string;
  readonly artifactPath: string;
  readonly accounts: readonly string[];
}

export interface RewardIndex {
  readonly schema: typeof REWARD_INDEX_SCHEMA;
  readonly issuer: string;
  readonly chainId: string;
  readonly sequence: string;
  readonly generatedAt: string;
  readonly expiresAt: string;
  readonly entries: readonly RewardIndexEntry[];
}

export interface RewardIndexEnvelope {
  readonly schema: typeof REWARD_INDEX_ENVELOPE_SCHEMA;
  readonly keyId: string;
  readonly signature: string;
  readonly index: RewardIndex;
}

export interface RewardFeedInfo {
  readonly schema: typeof REWARD_FEED_INFO_SCHEMA;
  readonly chainId: string;
  readonly issuer: string;
  readonly keyId: string;
  readonly publicKeySpki: string;
  readonly publicKeyFingerprint: string;
}

const INDEX_MEMBERS = ["schema", "issuer", "chainId", "sequence", "generatedAt", "expiresAt", "entries"] as const;
const ENTRY_MEMBERS = ["distributor", "epochId", "merkleRoot", "budgetWei", "claimCount", "artifactSha256", "artifactPath", "accounts"] as const;
const ENVELOPE_MEMBERS = ["schema", "keyId", "signature", "index"] as const;

const DECIMAL = /^(?:0|[1-9][0-9]{0,77})$/;
const LOWER_ADDRESS = /^0x[0-9a-f]{40}$/;
const LOWER_ROOT = /^0x[0-9a-f]{64}$/;
const ZERO_ROOT = `0x${"0".repeat(64)}`;
const NAME = /^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$/;
export const DIGEST = /^sha256:[A-Za-z0-9_-]{43}$/;
const ARTIFACT_PATH = /^\/v1\/artifacts\/[A-Za-z0-9][A-Za-z0-9._-]{2,190}\.json$/;

function fail(code: RewardFeedProtocolErrorCode): never {
  throw new RewardFeedProtocolError(code);
}

/** "0" or up to 78 digits without a leading zero, at most 2^256 − 1; null otherwise. */
export function parseDecimalText(value: unknown): bigint | null {
  if (typeof value !== "string" || !DECIMAL.test(value)) return null;
  const number = BigInt(value);
  return number <= UINT256_MAX ? number : null;
}

function isNonzeroDecimal(value: unknown): value is string {
  const number = parseDecimalText(value);
  return number !== null && number > 0n;
}

function isName(value: unknown): value is string {
  return typeof value === "string" && NAME.test(value);
}

function timestamp(value: unknown, code: RewardFeedProtocolErrorCode): number {
  try {
    return parseIsoTime(value, code);
  } catch {
    return fail(code);
  }
}

function entryKey(entry: RewardIndexEntry): string {
  return `${entry.distributor}:${entry.epochId.padStart(78, "0")}`;
}

export function validateRewardIndex(index: unknown): RewardIndex {
  if (!isPlainObject(index)) fail("INVALID_REWARD_INDEX");
  if (!hasExactMembers(index, INDEX_MEMBERS)) fail("INVALID_REWARD_INDEX_FIELDS");
  if (index.schema !== REWARD_INDEX_SCHEMA) fail("INVALID_REWARD_INDEX_SCHEMA");
  if (!isName(index.issuer)) fail("INVALID_REWARD_INDEX_ISSUER");
  if (!isNonzeroDecimal(index.chainId)) fail("INVALID_REWARD_INDEX_CHAIN");
  if (!isNonzeroDecimal(index.sequence)) fail("INVALID_REWARD_INDEX_SEQUENCE");
  const generatedAt = timestamp(index.generatedAt, "INVALID_REWARD_INDEX_TIME");
  const expiresAt = timestamp(index.expiresAt, "INVALID_REWARD_INDEX_EXPIRY");
  if (expiresAt <= generatedAt || expiresAt - generatedAt > REWARD_FEED_LIMITS.maxLifetimeMs) fail("INVALID_REWARD_INDEX_WINDOW");
  const entries = index.entries;
  if (!Array.isArray(entries) || entries.length > REWARD_FEED_LIMITS.maxEntries) fail("INVALID_REWARD_INDEX_ENTRIES");

  const paths = new Set<string>();
  let accountsInAll = 0;
  let previousKey: string | null = null;
  for (const entry of entries as unknown[]) {
    if (!isPlainObject(entry)) fail("INVALID_REWARD_INDEX_ENTRY");
    if (!hasExactMembers(entry, ENTRY_MEMBERS)) fail("INVALID_REWARD_INDEX_ENTRY_FIELDS");
    if (typeof entry.distributor !== "string" || !LOWER_ADDRESS.test(entry.distributor)) fail("INVALID_REWARD_INDEX_DISTRIBUTOR");
    if (typeof entry.merkleRoot !== "string" || !LOWER_ROOT.test(entry.merkleRoot) || entry.merkleRoot === ZERO_ROOT) {
      fail("INVALID_REWARD_INDEX_ROOT");
    }
    if (!isNonzeroDecimal(entry.epochId)) fail("INVALID_REWARD_INDEX_EPOCH");
    if (!isNonzeroDecimal(entry.budgetWei)) fail("INVALID_REWARD_INDEX_BUDGET");
    const claimCount = entry.claimCount;
    if (typeof claimCount !== "number" || !Number.isInteger(claimCount) || claimCount < 1 || claimCount > MAX_CLAIM_COUNT) {
      fail("INVALID_REWARD_INDEX_CLAIM_COUNT");
    }
    if (typeof entry.artifactSha256 !== "string" || !DIGEST.test(entry.artifactSha256)) fail("INVALID_REWARD_INDEX_DIGEST");
    if (typeof entry.artifactPath !== "string" || !ARTIFACT_PATH.test(entry.artifactPath)) fail("INVALID_REWARD_INDEX_PATH");
    if (paths.has(entry.artifactPath)) fail("DUPLICATE_REWARD_INDEX_PATH");
    paths.add(entry.artifactPath);
    const accounts = entry.accounts;
    if (
      !Array.isArray(accounts) ||
      accounts.length !== claimCount ||
      !accounts.every(
        (account, position) =>
          typeof account === "string" && LOWER_ADDRESS.test(account) && (position === 0 || (accounts[position - 1] as string) < account),
      )
    ) {
      fail("INVALID_REWARD_INDEX_ACCOUNTS");
    }
    accountsInAll += accounts.length;
    if (accountsInAll > REWARD_FEED_LIMITS.maxAccounts) fail("REWARD_INDEX_TOO_LARGE");
    const key = entryKey(entry as unknown as RewardIndexEntry);
    if (previousKey !== null && key <= previousKey) fail("UNSORTED_REWARD_INDEX_ENTRIES");
    previousKey = key;
  }
  return index as unknown as RewardIndex;
}

export function validateRewardIndexEnvelope(envelope: unknown): RewardIndexEnvelope {
  if (!isPlainObject(envelope)) fail("INVALID_REWARD_INDEX_ENVELOPE");
  if (!hasExactMembers(envelope, ENVELOPE_MEMBERS)) fail("INVALID_REWARD_INDEX_ENVELOPE_FIELDS");
  if (envelope.schema !== REWARD_INDEX_ENVELOPE_SCHEMA) fail("INVALID_REWARD_INDEX_ENVELOPE_SCHEMA");
  if (!isName(envelope.keyId)) fail("INVALID_REWARD_INDEX_KEY_ID");
  // A text that is not strict base64url fails in the decoder, with this code but its own error class.
  if (base64UrlDecode(envelope.signature, "INVALID_REWARD_INDEX_SIGNATURE").length !== 64) fail("INVALID_REWARD_INDEX_SIGNATURE");
  validateRewardIndex(envelope.index);
  return envelope as unknown as RewardIndexEnvelope;
}

export interface VerifyRewardIndexOptions {
  readonly expectedChainId?: string;
  readonly expectedIssuer?: string;
  readonly expectedKeyId?: string;
  readonly nowMs?: number;
  readonly clockSkewMs?: number;
}

export async function verifyRewardIndexEnvelope(
  envelope: unknown,
  publicKey: string,
  options: VerifyRewardIndexOptions = {},
): Promise<RewardIndex> {
  const checked = validateRewardIndexEnvelope(envelope);
  const index = checked.index;
  const nowMs = options.nowMs ?? Date.now();
  const skew = options.clockSkewMs ?? REWARD_FEED_LIMITS.clockSkewMs;
  if (options.expectedChainId !== undefined && index.chainId !== String(options.expectedChainId)) fail("UNEXPECTED_REWARD_INDEX_CHAIN");
  if (options.expectedIssuer && index.issuer !== options.expectedIssuer) fail("UNEXPECTED_REWARD_INDEX_ISSUER");
  if (options.expectedKeyId && checked.keyId !== options.expectedKeyId) fail("UNEXPECTED_REWARD_INDEX_KEY");
  if (Date.parse(index.generatedAt) > nowMs + skew) fail("REWARD_INDEX_NOT_YET_VALID");
  if (Date.parse(index.expiresAt) < nowMs - skew) fail("REWARD_INDEX_EXPIRED");
  try {
    await verifyEd25519Signature(index, checked.signature, publicKey, "INVALID_REWARD_INDEX_SIGNATURE");
  } catch (failure) {
    if (failure instanceof ContributorProtocolError && failure.code === INVALID_CONTRIBUTOR_PUBLIC_KEY) fail("INVALID_REWARD_FEED_PUBLIC_KEY");
    if (failure instanceof ContributorProtocolError) fail("INVALID_REWARD_INDEX_SIGNATURE");
    throw failure;
  }
  return index;
}

/** "sha256:" and the base64url SHA-256 of the artifact's canonical JSON, whatever bytes carried it. */
export async function rewardArtifactDigest(artifact: unknown): Promise<string> {
  const bytes = new TextEncoder().encode(canonicalJson(artifact));
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return `sha256:${base64UrlEncode(digest)}`;
}
