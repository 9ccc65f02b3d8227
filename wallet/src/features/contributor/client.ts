// The page's client of a contributor service: service info, job requests, result submission and the
// reward summary. The service is trusted through its Ed25519 key's fingerprint; every answer passes the
// record checks before it is handed on, and every request is bounded in time, size and destination.

import { readResponseBody } from "../../base/bounded-body";
import { isLoopbackHost } from "../../base/loopback-hosts";
import { serviceErrorCode } from "../../base/service-error-code";
import { isPlainObject, keyFingerprint } from "../../base/signed-records";
import {
  verifyContributorReceipt,
  verifyCreditEnvelope,
  verifyJobEnvelope,
  verifyRewardOfferEnvelope,
  type ContributorCredit,
  type ContributorJob,
  type ContributorReceipt,
  type ContributorResult,
  type CreditEnvelope,
  type JobEnvelope,
  type RewardOffer,
  type RewardOfferEnvelope,
} from "./records";

export class ContributorClientError extends Error {
  override readonly name = "ContributorClientError";
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.code = code;
  }
}

export const DEFAULT_CONTRIBUTOR_URL = "http://127.0.0.1:8790";
export const REQUEST_TIMEOUT_MS = 10_000;
export const MAX_BODY_BYTES = 1024 * 1024;

const FINGERPRINT = /^sha256:[A-Za-z0-9_-]{43}$/;
const WEI_DIGITS = /^[1-9][0-9]{0,77}$/;
const ADDRESS = /^0x[0-9a-fA-F]{40}$/;

const fail = (code: string, message?: string): never => {
  throw new ContributorClientError(code, message);
};

export interface ContributorInfo {
  readonly schema: "qor.contributor-service/v1";
  readonly algorithms: readonly unknown[];
  readonly issuer: string;
  readonly keyId: string;
  readonly limits: Readonly<Record<string, unknown>> & { readonly maxCpuPercent: number; readonly maxDurationMs: number };
  readonly publicKeyFingerprint: string;
  readonly publicKeySpki: string;
  readonly rewardCampaign: Readonly<Record<string, unknown>> & { readonly campaignId: string; readonly rewardAmountWei: string };
}

export interface RewardSummary {
  readonly schema: "qor.contributor-reward-summary/v1";
  readonly payoutAddress: string;
  readonly creditCount: number;
  readonly creditedWei: string;
  readonly assignedToEpochWei: string;
  readonly pendingWei: string;
}

export interface JobAnswer {
  readonly envelope: JobEnvelope;
  readonly job: ContributorJob;
  readonly rewardOfferEnvelope: RewardOfferEnvelope;
  readonly rewardOffer: RewardOffer;
  readonly info: ContributorInfo;
}

export interface ResultAnswer {
  readonly receipt: ContributorReceipt;
  readonly creditEnvelope: CreditEnvelope;
  readonly credit: ContributorCredit;
}

/** "0" or 1 to 78 digits without a leading zero. */
export function isCanonicalWei(value: unknown): value is string {
  return typeof value === "string" && (value === "0" || WEI_DIGITS.test(value));
}

const exactKeys = (record: Record<string, unknown>, names: readonly string[]) => {
  const keys = Object.keys(record).sort();
  return keys.length === names.length && keys.every((key, index) => key === names[index]);
};

export function normalizeContributorUrl(value: unknown): string {
  let url: URL;
  try {
    url = new URL(String(value).trim());
  } catch {
    return fail("INVALID_CONTRIBUTOR_URL");
  }
  // An empty "?" or "#" carries nothing and passes.
  if (url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") fail("INVALID_CONTRIBUTOR_URL");
  if (!(url.protocol === "https:" || (url.protocol === "http:" && isLoopbackHost(url.hostname)))) fail("INSECURE_CONTRIBUTOR_URL");
  url.pathname = url.pathname.replace(/\/+$/, "");
  url.search = "";
  url.hash = "";
  const text = url.toString();
  return text.endsWith("/") ? text.slice(0, -1) : text;
}

const INFO_MEMBERS = ["algorithms", "issuer", "keyId", "limits", "publicKeyFingerprint", "publicKeySpki", "rewardCampaign", "schema"];

export function validateContributorInfo(value: unknown): ContributorInfo {
  const valid =
    isPlainObject(value) &&
    exactKeys(value, INFO_MEMBERS) &&
    value.schema === "qor.contributor-service/v1" &&
    Array.isArray(value.algorithms) &&
    value.algorithms.includes("sha256-nonce/v1") &&
    typeof value.issuer === "string" &&
    typeof value.keyId === "string" &&
    isPlainObject(value.limits) &&
    Number.isFinite(value.limits.maxCpuPercent) &&
    typeof value.limits.maxCpuPercent === "number" &&
    typeof value.limits.maxDurationMs === "number" &&
    Number.isFinite(value.limits.maxDurationMs) &&
    typeof value.publicKeyFingerprint === "string" &&
    FINGERPRINT.test(value.publicKeyFingerprint) &&
    typeof value.publicKeySpki === "string" &&
    isPlainObject(value.rewardCampaign) &&
    typeof value.rewardCampaign.campaignId === "string" &&
    typeof value.rewardCampaign.rewardAmountWei === "string" &&
    WEI_DIGITS.test(value.rewardCampaign.rewardAmountWei);
  if (!valid) fail("INVALID_SERVICE_INFO");
  return value as unknown as ContributorInfo;
}

const SUMMARY_MEMBERS = ["assignedToEpochWei", "creditCount", "creditedWei", "payoutAddress", "pendingWei", "schema"];

function validateRewardSummary(value: unknown, address: string): RewardSummary {
  const valid =
    isPlainObject(value) &&
    exactKeys(value, SUMMARY_MEMBERS) &&
    value.schema === "qor.contributor-reward-summary/v1" &&
    typeof value.payoutAddress === "string" &&
    value.payoutAddress.toLowerCase() === address.toLowerCase() &&
    Number.isSafeInteger(value.creditCount) &&
    (value.creditCount as number) >= 0 &&
    isCanonicalWei(value.creditedWei) &&
    isCanonicalWei(value.assignedToEpochWei) &&
    isCanonicalWei(value.pendingWei) &&
    BigInt(value.assignedToEpochWei) + BigInt(value.pendingWei) === BigInt(value.creditedWei);
  if (!valid) fail("INVALID_REWARD_SUMMARY");
  return value as unknown as RewardSummary;
}

export type FetchImplementation = (input: string, init: RequestInit) => Promise<Response>;

export interface ContributorClientOptions {
  readonly serviceUrl?: string;
  readonly expectedFingerprint?: string;
  readonly fetchImplementation?: FetchImplementation;
  readonly timeoutMs?: number;
}

/** Reads at most `limit` bytes of the body as a stream; more, and the rest is cancelled unread. */
async function readBody(response: Response, limit: number): Promise<Uint8Array> {
  const declared = Number(response.headers.get("content-length"));
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => undefined);
    fail("CONTRIBUTOR_RESPONSE_TOO_LARGE");
  }
  return readResponseBody(response, limit, () => new ContributorClientError("CONTRIBUTOR_RESPONSE_TOO_LARGE"));
}

export class ContributorClient {
  readonly serviceUrl: string;
  readonly expectedFingerprint: string;
  private readonly fetchImplementation: FetchImplementation;
  private readonly timeoutMs: number;

  constructor({ serviceUrl = DEFAULT_CONTRIBUTOR_URL, expectedFingerprint = "", fetchImplementation, timeoutMs = REQUEST_TIMEOUT_MS }: ContributorClientOptions = {}) {
    this.serviceUrl = normalizeContributorUrl(serviceUrl);
    this.expectedFingerprint = String(expectedFingerprint ?? "").trim();
    if (this.expectedFingerprint !== "" && !FINGERPRINT.test(this.expectedFingerprint)) fail("INVALID_EXPECTED_FINGERPRINT");
    if (!isLoopbackHost(new URL(this.serviceUrl).hostname) && this.expectedFingerprint === "") fail("REMOTE_FINGERPRINT_REQUIRED");
    const chosen = fetchImplementation ?? (typeof fetch === "function" ? (input: string, init: RequestInit) => fetch(input, init) : undefined);
    if (typeof chosen !== "function") fail("FETCH_UNAVAILABLE");
    this.fetchImplementation = chosen as FetchImplementation;
    this.timeoutMs = timeoutMs;
  }

  /** One request to a path at the root of the service's origin, bounded in time and size. */
  private async request(path: string, init: { method?: string; body?: string } = {}): Promise<unknown> {
    const address = new URL(path, `${this.serviceUrl}/`).toString();
    const timeout = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      timeout.abort(new ContributorClientError("CONTRIBUTOR_SERVICE_TIMEOUT"));
    }, this.timeoutMs);
    try {
      let response: Response;
      try {
        response = await this.fetchImplementation(address, {
          method: init.method ?? "GET",
          headers: { "content-type": "application/json" },
          ...(init.body === undefined ? {} : { body: init.body }),
          // A redirect is refused, not followed: the service's key was checked for this origin only.
          redirect: "manual",
          credentials: "omit",
          signal: timeout.signal,
        });
      } catch (failure) {
        if (timedOut) fail("CONTRIBUTOR_SERVICE_TIMEOUT");
        return fail("CONTRIBUTOR_SERVICE_UNREACHABLE", failure instanceof Error ? failure.message : String(failure));
      }
      if (response.type === "opaqueredirect" || (response.status >= 300 && response.status < 400)) {
        await response.body?.cancel().catch(() => undefined);
        fail("CONTRIBUTOR_REDIRECT_REFUSED");
      }
      let bytes: Uint8Array;
      try {
        bytes = await readBody(response, MAX_BODY_BYTES);
      } catch (failure) {
        if (failure instanceof ContributorClientError) throw failure;
        if (timedOut) fail("CONTRIBUTOR_SERVICE_TIMEOUT");
        return fail("CONTRIBUTOR_SERVICE_UNREACHABLE", failure instanceof Error ? failure.message : String(failure));
      }
      let body: unknown;
      try {
        body = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
      } catch {
        return fail("INVALID_CONTRIBUTOR_RESPONSE");
      }
      if (response.status < 200 || response.status > 299) fail(serviceErrorCode(body) ?? `CONTRIBUTOR_HTTP_${response.status}`);
      return body;
    } finally {
      clearTimeout(timer);
    }
  }

  async getInfo(): Promise<ContributorInfo> {
    const info = validateContributorInfo(await this.request("/v1/info"));
    const fingerprint = await keyFingerprint(info.publicKeySpki);
    if (fingerprint !== info.publicKeyFingerprint) fail("SERVICE_KEY_FINGERPRINT_MISMATCH");
    if (this.expectedFingerprint !== "" && fingerprint !== this.expectedFingerprint) fail("UNEXPECTED_SERVICE_KEY");
    return info;
  }

  async requestJob({ payoutAddress, maxDurationMs }: { payoutAddress: string; maxDurationMs: number }): Promise<JobAnswer> {
    const info = await this.getInfo();
    const answer = await this.request("/v1/jobs", { method: "POST", body: JSON.stringify({ payoutAddress, maxDurationMs }) });
    if (!isPlainObject(answer) || !exactKeys(answer, ["envelope", "rewardOfferEnvelope"])) fail("INVALID_JOB_RESPONSE");
    const { envelope, rewardOfferEnvelope } = answer as { envelope: JobEnvelope; rewardOfferEnvelope: RewardOfferEnvelope };
    const job = await verifyJobEnvelope(envelope, info.publicKeySpki, { expectedIssuer: info.issuer, expectedKeyId: info.keyId });
    if (job.payoutAddress.toLowerCase() !== String(payoutAddress).toLowerCase()) fail("UNEXPECTED_JOB_PAYOUT");
    if (!(job.maxDurationMs <= maxDurationMs)) fail("UNEXPECTED_JOB_DURATION");
    const rewardOffer = await verifyRewardOfferEnvelope(rewardOfferEnvelope, job, info.publicKeySpki, { expectedKeyId: info.keyId });
    if (rewardOffer.campaignId !== info.rewardCampaign.campaignId || rewardOffer.rewardAmountWei !== info.rewardCampaign.rewardAmountWei) {
      fail("UNEXPECTED_REWARD_OFFER");
    }
    return { envelope, job, rewardOfferEnvelope, rewardOffer, info };
  }

  async submitResult({ job, result, rewardOffer, info }: { job: ContributorJob; result: ContributorResult; rewardOffer: RewardOffer; info?: ContributorInfo }): Promise<ResultAnswer> {
    const service = info ?? (await this.getInfo());
    const answer = await this.request("/v1/results", { method: "POST", body: JSON.stringify({ result }) });
    if (!isPlainObject(answer) || !exactKeys(answer, ["creditEnvelope", "receipt"])) fail("INVALID_RESULT_RESPONSE");
    const { receipt, creditEnvelope } = answer as { receipt: ContributorReceipt; creditEnvelope: CreditEnvelope };
    await verifyContributorReceipt(job, result, receipt);
    const credit = await verifyCreditEnvelope(creditEnvelope, {
      job,
      receipt,
      rewardOffer,
      publicKeySpki: service.publicKeySpki,
      expectedKeyId: service.keyId,
    });
    return { receipt, creditEnvelope, credit };
  }

  async getRewardSummary(address: string): Promise<RewardSummary> {
    if (typeof address !== "string" || !ADDRESS.test(address)) fail("INVALID_PAYOUT_ADDRESS");
    return validateRewardSummary(await this.request(`/v1/rewards/${address}`), address);
  }
}
