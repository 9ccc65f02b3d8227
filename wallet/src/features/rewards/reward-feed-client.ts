// Reads a signed reward feed: the service description with its pinned key, the signed artifact
// index (time window and rollback floor), and the artifacts that name one account, each matched
// against its index entry. It caches nothing; every call asks the service afresh.
import { keyFingerprint } from "../../base/signed-records.ts";
import { REWARD_ARTIFACT_SCHEMA } from "./reward-artifact.ts";
import { hasExactMembers, isPlainObject } from "./record-forms.ts";
import {
  DIGEST,
  REWARD_FEED_INFO_SCHEMA,
  parseDecimalText,
  rewardArtifactDigest,
  verifyRewardIndexEnvelope,
  type RewardFeedInfo,
  type RewardIndex,
  type RewardIndexEntry,
  type RewardIndexEnvelope,
} from "./reward-feed-records.ts";
import { exchangeJson, normaliseServiceAddress, platformFetch, type FetchImplementation, type ServiceFailureCodes } from "./service-http.ts";

export const DEFAULT_REWARD_FEED_URL = "http://127.0.0.1:8788";
export const FEED_INFO_LIMIT = 16_384;
export const FEED_DOCUMENT_LIMIT = 5 * 1024 * 1024;
export const MAX_DISCOVERED_ARTIFACTS = 50;
/** Feed requests get the same bound as the wallet's other service requests. */
export const FEED_REQUEST_TIMEOUT_MS = 10_000;

export class RewardFeedClientError extends Error {
  override readonly name = "RewardFeedClientError";
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.code = code;
  }
}

export interface RewardFeedClientOptions {
  readonly feedUrl?: string;
  readonly expectedChainId?: string | number | bigint;
  readonly expectedFingerprint?: string;
  readonly minimumSequence?: string;
  readonly fetchImplementation?: FetchImplementation;
  readonly now?: () => number;
  /** Bound of each request; tests shorten it. */
  readonly timeoutMs?: number;
}

export interface RewardIndexResult {
  readonly info: RewardFeedInfo;
  readonly envelope: RewardIndexEnvelope;
  readonly index: RewardIndex;
}

export interface DiscoveredArtifact {
  readonly entry: RewardIndexEntry;
  readonly artifact: unknown;
}

export interface RewardDiscovery extends RewardIndexResult {
  readonly account: string;
  readonly artifacts: readonly DiscoveredArtifact[];
}

const INFO_MEMBERS = ["schema", "chainId", "issuer", "keyId", "publicKeySpki", "publicKeyFingerprint"] as const;
const ANY_CASE_ADDRESS = /^0x[0-9a-fA-F]{40}$/;

function fail(code: string, message?: string): never {
  throw new RewardFeedClientError(code, message);
}

const FEED_FAILURE_CODES: ServiceFailureCodes = {
  unreachable: "REWARD_FEED_UNREACHABLE",
  tooLarge: "REWARD_FEED_RESPONSE_TOO_LARGE",
  invalidResponse: "INVALID_REWARD_FEED_RESPONSE",
  httpPrefix: "REWARD_FEED_HTTP_",
  readFailed: "INVALID_REWARD_FEED_RESPONSE",
};

export class RewardFeedClient {
  readonly #base: string;
  readonly #expectedChainId: string;
  readonly #expectedFingerprint: string;
  readonly #minimumSequence: bigint;
  readonly #fetch: FetchImplementation;
  readonly #now: () => number;
  readonly #timeoutMs: number;

  constructor(options: RewardFeedClientOptions = {}) {
    const address = normaliseServiceAddress(options.feedUrl ?? DEFAULT_REWARD_FEED_URL);
    if (address === "invalid") fail("INVALID_REWARD_FEED_URL");
    if (address === "insecure") fail("INSECURE_REWARD_FEED_URL");
    this.#base = address.base;
    this.#expectedChainId = String(options.expectedChainId ?? "42801");
    const fingerprint = String(options.expectedFingerprint ?? "").trim();
    const minimum = parseDecimalText(options.minimumSequence ?? "0");
    if (minimum === null) fail("INVALID_REWARD_INDEX_SEQUENCE");
    this.#minimumSequence = minimum;
    if (fingerprint !== "" && !DIGEST.test(fingerprint)) fail("INVALID_REWARD_FEED_FINGERPRINT");
    if (!address.loopback && fingerprint === "") fail("REMOTE_REWARD_FEED_FINGERPRINT_REQUIRED");
    this.#expectedFingerprint = fingerprint;
    const fetchImplementation = options.fetchImplementation === undefined ? platformFetch() : options.fetchImplementation;
    if (typeof fetchImplementation !== "function") fail("FETCH_UNAVAILABLE");
    this.#fetch = fetchImplementation;
    const now = options.now === undefined ? Date.now : options.now;
    if (typeof now !== "function") fail("INVALID_CLOCK");
    this.#now = now;
    this.#timeoutMs = options.timeoutMs ?? FEED_REQUEST_TIMEOUT_MS;
  }

  async getInfo(): Promise<RewardFeedInfo> {
    const info = await this.#request("/v1/info", FEED_INFO_LIMIT);
    if (
      !isPlainObject(info) ||
      !hasExactMembers(info, INFO_MEMBERS) ||
      info.schema !== REWARD_FEED_INFO_SCHEMA ||
      info.chainId !== this.#expectedChainId ||
      typeof info.issuer !== "string" ||
      typeof info.keyId !== "string" ||
      typeof info.publicKeySpki !== "string" ||
      typeof info.publicKeyFingerprint !== "string" ||
      !DIGEST.test(info.publicKeyFingerprint)
    ) {
      fail("INVALID_REWARD_FEED_INFO");
    }
    const computed = await keyFingerprint(info.publicKeySpki);
    if (computed !== info.publicKeyFingerprint) fail("REWARD_FEED_KEY_FINGERPRINT_MISMATCH");
    if (this.#expectedFingerprint !== "" && computed !== this.#expectedFingerprint) fail("UNEXPECTED_REWARD_FEED_KEY");
    return info as unknown as RewardFeedInfo;
  }

  async getIndex(): Promise<RewardIndexResult> {
    const info = await this.getInfo();
    const envelope = await this.#request("/v1/index", FEED_DOCUMENT_LIMIT);
    const index = await verifyRewardIndexEnvelope(envelope, info.publicKeySpki, {
      expectedChainId: this.#expectedChainId,
      expectedIssuer: info.issuer,
      expectedKeyId: info.keyId,
      nowMs: this.#now(),
    });
    if (BigInt(index.sequence) < this.#minimumSequence) fail("REWARD_INDEX_ROLLBACK");
    return Object.freeze({ info, envelope: envelope as RewardIndexEnvelope, index });
  }

  async discoverArtifacts(account: string): Promise<RewardDiscovery> {
    if (typeof account !== "string" || !ANY_CASE_ADDRESS.test(account)) fail("INVALID_REWARD_ACCOUNT");
    const wanted = account.toLowerCase();
    const found = await this.getIndex();
    const entries = found.index.entries.filter((entry) => entry.accounts.includes(wanted));
    if (entries.length > MAX_DISCOVERED_ARTIFACTS) fail("TOO_MANY_REWARD_ARTIFACTS");
    const artifacts: DiscoveredArtifact[] = [];
    for (const entry of entries) {
      const artifact = await this.#request(entry.artifactPath, FEED_DOCUMENT_LIMIT);
      if ((await rewardArtifactDigest(artifact)) !== entry.artifactSha256) fail("REWARD_ARTIFACT_DIGEST_MISMATCH");
      if (!isPlainObject(artifact)) fail("INVALID_REWARD_ARTIFACT");
      if (!matchesEntry(artifact, entry, found.index.chainId)) fail("REWARD_ARTIFACT_INDEX_MISMATCH");
      artifacts.push(Object.freeze({ entry, artifact }));
    }
    return Object.freeze({ ...found, account, artifacts: Object.freeze(artifacts) });
  }

  async #request(path: string, limit: number): Promise<unknown> {
    return exchangeJson({
      fetchImplementation: this.#fetch,
      url: `${this.#base}${path}`,
      init: { headers: { accept: "application/json" }, redirect: "error" },
      timeoutMs: this.#timeoutMs,
      timeoutMessage: `Reward feed did not answer within ${this.#timeoutMs} ms`,
      limit,
      codes: FEED_FAILURE_CODES,
      fail,
    });
  }
}

function matchesEntry(artifact: Record<string, unknown>, entry: RewardIndexEntry, chainId: string): boolean {
  const lower = (value: unknown) => (typeof value === "string" ? value.toLowerCase() : null);
  if (
    artifact.schema !== REWARD_ARTIFACT_SCHEMA ||
    artifact.chainId !== chainId ||
    lower(artifact.distributor) !== entry.distributor ||
    artifact.epochId !== entry.epochId ||
    artifact.budgetWei !== entry.budgetWei ||
    lower(artifact.merkleRoot) !== entry.merkleRoot
  ) {
    return false;
  }
  const claims = Array.isArray(artifact.claims) ? (artifact.claims as unknown[]) : [];
  const accounts = claims
    .map((claim) => (isPlainObject(claim) && typeof claim.account === "string" ? claim.account.toLowerCase() : ""))
    .sort();
  return accounts.length === entry.accounts.length && accounts.every((account, position) => account === entry.accounts[position]);
}
