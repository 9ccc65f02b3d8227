// Proves, within one deadline, that the node in the settings serves the approved network and,
// when asked, that the mining service offers a template of that network. It never mines or signs.

import { readBoundedBody } from "../base/bounded-body";
import { isLoopbackHost } from "../base/loopback-hosts";
import { NetworkIdentityError, validateNetworkIdentity, verifyNetworkAnchor, type NetworkIdentity } from "../base/network-identity";
import { validateMiningApiUrl, verifyMiningTemplate } from "../features/mining/mining-controller";

export const RPC_BODY_LIMIT = 2_097_152;
export const TEMPLATE_BODY_LIMIT = 16_384;
export const DEFAULT_CHECK_TIMEOUT_MS = 8_000;
const UINT64_MAX = (1n << 64n) - 1n;

export const NO_IDENTITY_TEXT = "Dieser Build enthält keine freigegebene Netzwerkidentität. Offline-Verwahrung bleibt verfügbar.";

export interface CheckConnectionOptions {
  readonly identity: unknown;
  readonly rpcUrl: unknown;
  readonly miningUrl?: unknown;
  readonly includeMining?: unknown;
  readonly fetch?: typeof fetch;
  readonly signal?: AbortSignal;
  readonly timeoutMs?: number;
  /** The monotonic clock in milliseconds, the page's own when absent. */
  readonly now?: () => number;
}

export interface ConnectionCheckResult {
  readonly chainId: string;
  readonly anchorNumber: string;
  readonly miningHeight: string | null;
  readonly miningPending?: true;
}

export function validateRpcUrl(value: unknown): string {
  if (typeof value !== "string" || value !== value.trim()) throw new Error("RPC-Adresse ist ungültig.");
  const url = new URL(value);
  const secure = url.protocol === "https:" || (url.protocol === "http:" && isLoopbackHost(url.hostname));
  if (!secure || url.username || url.password || url.hash || url.search) {
    throw new Error("RPC benötigt HTTPS oder eine lokale HTTP-Adresse ohne Zugangsdaten, Query oder Fragment.");
  }
  return url.href;
}

/** Reads a JSON body as a stream and stops at `limit` bytes, so no answer can make the page hold more. */
export async function readJsonLimited(response: Response, limit: number): Promise<unknown> {
  if (!response.ok || !response.body) throw new Error("Endpunkt nicht erreichbar oder Antwort ungültig.");
  const body = await readBoundedBody(response.body, limit, () => new Error("Antwort überschreitet die Größenbegrenzung."));
  return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(body));
}

function abortError(): DOMException {
  return new DOMException("The connection check was aborted", "AbortError");
}

export async function checkConnection(options: CheckConnectionOptions): Promise<ConnectionCheckResult> {
  const { identity: given, rpcUrl, miningUrl, includeMining = false, signal, timeoutMs = DEFAULT_CHECK_TIMEOUT_MS } = options;
  const request = options.fetch ?? globalThis.fetch.bind(globalThis);
  const now = options.now ?? (() => performance.now());
  if (given === undefined || given === null) throw new Error(NO_IDENTITY_TEXT);
  const identity: NetworkIdentity = validateNetworkIdentity(given);
  if (BigInt(identity.evmChainId) > UINT64_MAX) throw new Error("Freigegebene EVM-ID überschreitet uint64.");
  if (typeof includeMining !== "boolean") throw new Error("Mining-Prüfung muss ausdrücklich ausgewählt werden.");
  const nodeUrl = validateRpcUrl(rpcUrl);
  const miningOrigin = includeMining ? validateMiningApiUrl(miningUrl as string) : null;
  if (!Number.isInteger(timeoutMs) || timeoutMs < 1 || timeoutMs > DEFAULT_CHECK_TIMEOUT_MS) throw new Error("Ungültige Prüfdauer.");

  const controller = new AbortController();
  const onOuterAbort = () => controller.abort();
  if (signal) {
    if (signal.aborted) controller.abort();
    else signal.addEventListener("abort", onOuterAbort, { once: true });
  }
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const deadline = now() + timeoutMs;
  const failIfAborted = () => {
    if (controller.signal.aborted) throw abortError();
  };

  const send = async (url: string, init: RequestInit, limit: number, allowEmpty: boolean): Promise<{ pending: true } | { body: unknown }> => {
    failIfAborted();
    const response = await request(url, {
      ...init,
      credentials: "omit",
      redirect: "error",
      cache: "no-store",
      signal: controller.signal,
    });
    failIfAborted();
    // A redirect that slipped through (opaque or followed) is refused as well.
    if (response.redirected || response.type === "opaqueredirect" || (response.status >= 300 && response.status < 400)) {
      throw new Error("Endpunkt nicht erreichbar oder Antwort ungültig.");
    }
    if (allowEmpty && response.status === 204) return { pending: true };
    const body = await readJsonLimited(response, limit);
    failIfAborted();
    return { body };
  };

  let nextId = 1;
  const rpc = async (method: string, params: unknown[]): Promise<unknown> => {
    const id = nextId;
    nextId += 1;
    const answer = await send(
      nodeUrl,
      {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ jsonrpc: "2.0", id, method, params }),
      },
      RPC_BODY_LIMIT,
      false,
    );
    const reply = "body" in answer ? answer.body : null;
    if (
      reply === null ||
      typeof reply !== "object" ||
      Array.isArray(reply) ||
      (reply as Record<string, unknown>).jsonrpc !== "2.0" ||
      (reply as Record<string, unknown>).id !== id ||
      Object.hasOwn(reply, "error") ||
      !Object.hasOwn(reply, "result")
    ) {
      throw new Error("Ungültige JSON-RPC-Antwort.");
    }
    return (reply as Record<string, unknown>).result;
  };

  // The anchor check shares this check's clock and deadline; this check's timer ends it, so an anchor
  // check it cuts off has timed out even while the inner timer still runs.
  const anchorCheck = async () => {
    try {
      await verifyNetworkAnchor({ identity, send: rpc, timeoutMs: Math.max(1, Math.ceil(deadline - now())), now });
    } catch (error) {
      if (timedOut) throw new NetworkIdentityError("NETWORK_TIMEOUT");
      throw error;
    }
  };

  try {
    await anchorCheck();
    let miningHeight: string | null = null;
    let miningPending = false;
    if (miningOrigin !== null) {
      const answer = await send(`${miningOrigin}/v1/mining/template`, { method: "GET" }, TEMPLATE_BODY_LIMIT, true);
      if ("pending" in answer) {
        miningPending = true;
      } else {
        verifyMiningTemplate(answer.body, { chainId: identity.cosmosChainId, genesisHash: identity.hybridGenesisFingerprint });
        miningHeight = (answer.body as { height: string }).height;
      }
      await anchorCheck();
    }
    failIfAborted();
    const result: ConnectionCheckResult = {
      chainId: identity.evmChainId,
      anchorNumber: identity.evmAnchor.number,
      miningHeight,
      ...(miningPending ? { miningPending: true as const } : {}),
    };
    return Object.freeze(result);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onOuterAbort);
    controller.abort();
  }
}
