// One web mining run, as the worker `qor-block-miner` executes it: status polling, template fetching,
// duty-cycled hashing, proof submission and confirmation tracking against the mining service, reported
// as mining events without a session id. Clock, timers, fetch and randomness come in as options.

import { readResponseBody } from "../../base/bounded-body";
import { validateMiningApiUrl, validateMiningIdentity, type MiningIdentity } from "./mining-rules";
import { searchMiningBatch } from "./mining-search";

export const HTTP_STATUS_PREFIX = "Mining API returned HTTP ";
export const RESPONSE_TOO_LARGE_TEXT = "Mining API response is too large";
export const INVALID_STATUS_TEXT = "Expected hybrid chain is unavailable or has invalid status";

export const STATUS_PATH = "/v1/mining/status";
export const TEMPLATE_PATH = "/v1/mining/template";
export const PROOF_PATH = "/v1/mining/proof";
export const RESPONSE_LIMIT = 16_384;
const REQUEST_TIMEOUT_MS = 3_000;
const STATUS_INTERVAL_MS = 1_000;
const METRICS_INTERVAL_MS = 1_000;
const IDLE_WAIT_MS = 250;
const MAX_PENDING = 16;
const LAST_HEIGHT = /^(0|[1-9][0-9]{0,18})$/;
const REWARD_WEI = /^(0|[1-9][0-9]{0,77})$/;

export interface MiningStartMessage {
  readonly type: "start";
  readonly consent?: unknown;
  readonly apiUrl: string;
  readonly chainId: string;
  readonly genesisHash: string;
  readonly payout: string;
  readonly cpuPercent: number;
  readonly maxDurationMs: number;
}

export type MiningWorkerMessage =
  | { type: "template"; height: unknown; id: unknown }
  | { type: "candidate"; height: string; digest: string; submitted: number }
  | { type: "confirmed"; height: string; rewardWei: unknown; digest: string }
  | { type: "metrics"; attempts: number; submitted: number; height: string }
  | { type: "stopped"; reason: "deadline"; attempts: number; submitted: number }
  | { type: "worker-error"; message: string };

export interface MiningRunOptions {
  readonly fetch?: typeof fetch;
  /** Monotonic milliseconds. */
  readonly now?: () => number;
  readonly sleep?: (ms: number) => Promise<void>;
  readonly randomBytes?: (length: number) => Uint8Array;
  readonly post?: (message: MiningWorkerMessage) => void;
}

interface MiningApi {
  readonly origin: string;
  readonly deadline: number;
  readonly fetch: typeof fetch;
  readonly now: () => number;
}

// A parsed null, false, 0 or "" says no more than an empty answer.
const isNothing = (value: unknown) => value === undefined || value === null || value === false || value === 0 || value === "";

const utf8 = new TextDecoder("utf-8");

/** One request to the mining service: the parsed answer, or undefined for an answer that is none. */
export async function fetchMiningApi(api: MiningApi, path: string, body?: unknown): Promise<unknown> {
  // Whole milliseconds, rounded up: the platform takes no fraction, and the request still ends within 1 ms of the deadline.
  const timeoutMs = Math.ceil(Math.min(REQUEST_TIMEOUT_MS, Math.max(1, api.deadline - api.now())));
  // The time-out covers reading the body too: the stream fails once the signal fires. Its timer is
  // cleared once the answer is read, so it does not wake the worker seconds later, ten times a second.
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException("signal timed out", "TimeoutError")), timeoutMs);
  try {
    const init: RequestInit = {
      method: body === undefined ? "GET" : "POST",
      redirect: "error",
      credentials: "omit",
      cache: "no-store",
      signal: controller.signal,
    };
    if (body !== undefined) {
      init.headers = { "Content-Type": "application/json" };
      init.body = JSON.stringify(body);
    }
    const response = await api.fetch(api.origin + path, init);
    if (response.status === 204 || response.status === 409 || (response.status === 503 && path === STATUS_PATH)) {
      await response.body?.cancel().catch(() => undefined);
      return undefined;
    }
    if (response.status < 200 || response.status > 299) {
      await response.body?.cancel().catch(() => undefined);
      throw new Error(HTTP_STATUS_PREFIX + response.status);
    }
    return JSON.parse(utf8.decode(await readResponseBody(response, RESPONSE_LIMIT, () => new Error(RESPONSE_TOO_LARGE_TEXT))));
  } finally {
    clearTimeout(timer);
  }
}

const textForm = (value: unknown) => (typeof value === "number" || typeof value === "string" ? String(value) : "");

interface PendingCandidate {
  readonly height: string;
  readonly digest: string;
}

function randomNonce(randomBytes: (length: number) => Uint8Array): bigint {
  const bytes = randomBytes(8);
  return new DataView(bytes.buffer, bytes.byteOffset, 8).getBigUint64(0);
}

/** Runs the mining session of a start message until its deadline; fails with the error that ends it. */
export async function runMiningWorker(start: MiningStartMessage, options: MiningRunOptions = {}): Promise<void> {
  const now = options.now ?? (() => performance.now());
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)));
  const randomBytes = options.randomBytes ?? ((length: number) => crypto.getRandomValues(new Uint8Array(length)));
  const post = options.post ?? ((message: MiningWorkerMessage) => (globalThis as unknown as Worker).postMessage(message));
  const request = options.fetch ?? globalThis.fetch.bind(globalThis);

  const origin = validateMiningApiUrl(start.apiUrl);
  const identity: MiningIdentity = validateMiningIdentity(start);
  const deadline = now() + start.maxDurationMs;
  const api: MiningApi = { origin, deadline, fetch: request, now };
  let nonce = randomNonce(randomBytes);
  let attempts = 0;
  let submitted = 0;
  let currentId: unknown = undefined;
  let announced = false;
  const pending = new Map<string, PendingCandidate>();
  let lastMetrics = 0;
  let lastStatus = Number.NEGATIVE_INFINITY;
  const payout = identity.payout.toLowerCase();

  const checkStatus = (answer: unknown) => {
    const { enabled, state } = (answer ?? {}) as { enabled?: unknown; state?: Record<string, unknown> | null };
    const lastHeight = textForm(state?.lastHeight);
    if (
      isNothing(enabled) ||
      typeof state !== "object" ||
      state === null ||
      state.genesisHash !== identity.genesisHash ||
      !LAST_HEIGHT.test(lastHeight) ||
      !REWARD_WEI.test(textForm(state.lastRewardWei))
    ) {
      throw new Error(INVALID_STATUS_TEXT);
    }
    const entry = pending.get(lastHeight);
    if (!entry || state.lastProofHash !== entry.digest || typeof state.lastPayout !== "string" || state.lastPayout.toLowerCase() !== payout) return;
    post({ type: "confirmed", height: entry.height, rewardWei: state.lastRewardWei, digest: entry.digest });
    const confirmed = BigInt(entry.height);
    for (const [key, candidate] of pending) if (BigInt(candidate.height) <= confirmed) pending.delete(key);
  };

  while (now() < deadline) {
    if (now() - lastStatus > STATUS_INTERVAL_MS) {
      const answer = await fetchMiningApi(api, STATUS_PATH);
      if (!isNothing(answer)) checkStatus(answer);
      lastStatus = now();
    }

    const template = (await fetchMiningApi(api, TEMPLATE_PATH)) as Record<string, unknown> | undefined;
    if (isNothing(template)) {
      await sleep(IDLE_WAIT_MS);
      continue;
    }
    const { id, height } = template as { id: unknown; height: unknown };
    if (!announced || id !== currentId) {
      announced = true;
      currentId = id;
      post({ type: "template", height, id });
    }

    const batch = searchMiningBatch(template, identity, { nonce, cpuPercent: start.cpuPercent, now });
    nonce = batch.nonce;
    attempts += batch.attempts;
    await sleep(batch.restMs);
    if (now() >= deadline) break;

    const templateHeight = height as string; // checked by the batch
    if (batch.proof !== undefined && batch.digest !== undefined) {
      const answer = await fetchMiningApi(api, PROOF_PATH, { id, proof: batch.proof });
      if (!isNothing(answer) && (answer as { status?: unknown }).status === "candidate-submitted") {
        submitted += 1;
        pending.set(templateHeight, { height: templateHeight, digest: batch.digest });
        if (pending.size > MAX_PENDING) pending.delete(pending.keys().next().value as string);
        post({ type: "candidate", height: templateHeight, digest: batch.digest, submitted });
      }
      await sleep(IDLE_WAIT_MS);
    }

    if (now() - lastMetrics >= METRICS_INTERVAL_MS) {
      post({ type: "metrics", attempts, submitted, height: templateHeight });
      lastMetrics = now();
    }
  }
  post({ type: "stopped", reason: "deadline", attempts, submitted });
}

interface WorkerScope {
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
  postMessage(message: unknown): void;
}

/** Wires a worker scope: its first "start" message begins the one run; every other message is ignored. */
export function serveMiningWorker(scope: WorkerScope, run: typeof runMiningWorker = runMiningWorker): void {
  let started = false;
  scope.addEventListener("message", (event) => {
    const data = event.data as { type?: unknown } | null;
    if (started || typeof data !== "object" || data === null || data.type !== "start") return;
    started = true;
    run(data as MiningStartMessage, { post: (message) => scope.postMessage(message) }).catch((error: unknown) => {
      scope.postMessage({ type: "worker-error", message: error instanceof Error ? error.message : String(error) });
    });
  });
}
