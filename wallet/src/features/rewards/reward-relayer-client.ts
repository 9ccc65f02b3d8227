// Asks a gasless relayer to send the wallet's claim: it reads the relayer's description, refuses a
// claim the relayer does not serve, posts the relay request and checks the receipt that comes back.
// Only the public Merkle proof ever leaves the wallet.
import {
  RELAY_REQUEST_SCHEMA,
  validateRelayReceipt,
  validateRelayRequest,
  validateRelayerInfo,
  type RelayReceipt,
  type RelayRequest,
  type RelayerInfo,
} from "./relay-records.ts";
import { exchangeJson, normaliseServiceAddress, platformFetch, type FetchImplementation, type ServiceFailureCodes } from "./service-http.ts";

export const DEFAULT_REWARD_RELAYER_URL = "http://127.0.0.1:8789";
export const RELAYER_RESPONSE_LIMIT = 65_536;
export const DEFAULT_RELAYER_TIMEOUT_MS = 120_000;
const UINT64_MAX = (1n << 64n) - 1n;
const CHAIN_ID_TEXT = /^[1-9][0-9]{0,19}$/;

export class RewardRelayerClientError extends Error {
  override readonly name = "RewardRelayerClientError";
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.code = code;
  }
}

export interface RewardRelayerClientOptions {
  readonly relayerUrl?: string;
  readonly expectedChainId?: string | number | bigint;
  readonly fetchImplementation?: FetchImplementation;
  readonly timeoutMs?: number;
}

export type RelayClaim = Omit<RelayRequest, "schema">;

export interface RelayResult {
  readonly info: RelayerInfo;
  readonly request: RelayRequest;
  readonly receipt: RelayReceipt;
}

function fail(code: string, message?: string): never {
  throw new RewardRelayerClientError(code, message);
}

// A read failure (the time-out firing mid-body, for one) is passed on as it is.
const RELAYER_FAILURE_CODES: ServiceFailureCodes = {
  unreachable: "REWARD_RELAYER_UNREACHABLE",
  tooLarge: "RELAYER_RESPONSE_TOO_LARGE",
  invalidResponse: "INVALID_RELAYER_RESPONSE",
  httpPrefix: "REWARD_RELAYER_HTTP_",
};

function readChainId(value: unknown): string | null {
  let number: bigint;
  if (typeof value === "string" && CHAIN_ID_TEXT.test(value)) number = BigInt(value);
  else if (typeof value === "bigint") number = value;
  else if (typeof value === "number" && Number.isSafeInteger(value)) number = BigInt(value);
  else return null;
  return number >= 1n && number <= UINT64_MAX ? number.toString() : null;
}

export class RewardRelayerClient {
  readonly #base: string;
  readonly #expectedChainId: string;
  readonly #fetch: FetchImplementation;
  readonly #timeoutMs: number;

  constructor(options: RewardRelayerClientOptions = {}) {
    const address = normaliseServiceAddress(options.relayerUrl ?? DEFAULT_REWARD_RELAYER_URL);
    if (address === "invalid") fail("INVALID_REWARD_RELAYER_URL");
    if (address === "insecure") fail("INSECURE_REWARD_RELAYER_URL");
    this.#base = address.base;
    const chainId = readChainId(options.expectedChainId ?? "42801");
    if (chainId === null) fail("INVALID_RELAYER_CHAIN_ID");
    this.#expectedChainId = chainId;
    const fetchImplementation = options.fetchImplementation === undefined ? platformFetch() : options.fetchImplementation;
    if (typeof fetchImplementation !== "function") fail("FETCH_UNAVAILABLE");
    this.#fetch = fetchImplementation;
    const timeoutMs = options.timeoutMs ?? DEFAULT_RELAYER_TIMEOUT_MS;
    if (!Number.isInteger(timeoutMs) || timeoutMs < 1_000 || timeoutMs > 300_000) fail("INVALID_RELAYER_TIMEOUT");
    this.#timeoutMs = timeoutMs;
  }

  async getInfo(): Promise<RelayerInfo> {
    return validateRelayerInfo(await this.#request("/v1/info"), { expectedChainId: this.#expectedChainId });
  }

  async relayClaim(claim: RelayClaim): Promise<RelayResult> {
    const request = validateRelayRequest({ schema: RELAY_REQUEST_SCHEMA, ...claim });
    const info = await this.getInfo();
    const distributor = request.distributor.toLowerCase();
    if (!info.distributors.some((served) => served.toLowerCase() === distributor)) fail("RELAYER_DISTRIBUTOR_NOT_ALLOWED");
    if (BigInt(request.amountWei) < BigInt(info.minimumClaimWei)) fail("RELAY_CLAIM_BELOW_MINIMUM");
    const answer = await this.#request("/v1/claims", { method: "POST", body: JSON.stringify(request) });
    const receipt = validateRelayReceipt(answer, { request, expectedChainId: this.#expectedChainId });
    if (receipt.relayerAddress.toLowerCase() !== info.relayerAddress.toLowerCase()) fail("UNEXPECTED_RELAY_RECEIPT_RELAYER");
    return Object.freeze({ info, request, receipt });
  }

  async #request(path: string, send: { method: string; body: string } | null = null): Promise<unknown> {
    return exchangeJson({
      fetchImplementation: this.#fetch,
      url: `${this.#base}${path}`,
      init: {
        method: send?.method ?? "GET",
        headers: { accept: "application/json", "content-type": "application/json" },
        redirect: "error",
        ...(send === null ? {} : { body: send.body }),
      },
      timeoutMs: this.#timeoutMs,
      timeoutMessage: `Reward relayer did not answer within ${this.#timeoutMs} ms`,
      limit: RELAYER_RESPONSE_LIMIT,
      codes: RELAYER_FAILURE_CODES,
      fail,
    });
  }
}
