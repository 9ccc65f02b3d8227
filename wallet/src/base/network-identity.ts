// The approved network identity and the anchor check that proves a JSON-RPC node belongs to it.
// Nothing here keeps state: every check works on its arguments only, and nothing is cached, so a
// node is never trusted between two checks.

export type NetworkIdentityErrorCode =
  | "NETWORK_IDENTITY_INVALID"
  | "NETWORK_ADAPTER_INVALID"
  | "NETWORK_TIMEOUT_INVALID"
  | "NETWORK_TIMEOUT"
  | "NETWORK_RPC_FAILED"
  | "NETWORK_RPC_MALFORMED"
  | "NETWORK_ANCHOR_MISSING"
  | "NETWORK_CHAIN_ID_MISMATCH"
  | "NETWORK_ANCHOR_MISMATCH"
  | "NETWORK_CHANGED";

export class NetworkIdentityError extends Error {
  override readonly name = "NetworkIdentityError";
  readonly code: NetworkIdentityErrorCode;

  constructor(code: NetworkIdentityErrorCode, message: string = code) {
    super(message);
    this.code = code;
  }
}

export interface NetworkAnchor {
  readonly number: string;
  readonly hash: string;
}

export interface NetworkIdentity {
  readonly schema: "qor-network-identity/v1";
  readonly evmChainId: string;
  readonly cosmosChainId: string;
  readonly genesisFileSha256: string;
  readonly hybridGenesisFingerprint: string;
  readonly evmAnchor: NetworkAnchor;
}

/** The caller's JSON-RPC function: method and parameters in, the `result` value out. */
export type JsonRpcSend = (method: string, params: unknown[]) => Promise<unknown>;

// Typed for callers; the check still tests every member, since pages may pass anything.
export interface VerifyNetworkAnchorOptions {
  identity?: unknown;
  send?: JsonRpcSend;
  timeoutMs?: number;
  /** The monotonic clock in milliseconds, the page's own when absent. */
  now?: () => number;
}

export const NETWORK_IDENTITY_SCHEMA = "qor-network-identity/v1";
export const DEFAULT_ANCHOR_TIMEOUT_MS = 4_000;
const UINT256_MAX = (1n << 256n) - 1n;
const MAX_TIMER_MS = 2_147_483_647;

const IDENTITY_MEMBERS = [
  "schema",
  "evmChainId",
  "cosmosChainId",
  "genesisFileSha256",
  "hybridGenesisFingerprint",
  "evmAnchor",
] as const;
const ANCHOR_MEMBERS = ["number", "hash"] as const;

const DECIMAL_FORM = /^[1-9][0-9]{0,77}$/;
const COSMOS_CHAIN_ID_FORM = /^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$/;
const SHA256_FORM = /^[0-9a-f]{64}$/;
const HASH_FORM = /^0x[0-9a-f]{64}$/;
const QUANTITY_FORM = /^0x(?:0|[1-9a-f][0-9a-f]{0,63})$/;

function fail(code: NetworkIdentityErrorCode, detail?: string): never {
  throw new NetworkIdentityError(code, detail === undefined ? code : `${code}: ${detail}`);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

// A plain record with exactly the listed members, each a stored, enumerable own value; copied so
// later changes of the caller's object cannot reach the checked values.
function readExactRecord(
  value: unknown,
  code: NetworkIdentityErrorCode,
  names: readonly string[],
): Record<string, unknown> {
  if (!isPlainObject(value)) fail(code);
  const ownKeys = Reflect.ownKeys(value);
  if (ownKeys.length !== names.length || !names.every((name) => ownKeys.includes(name))) {
    fail(code, "Unexpected fields");
  }
  const copy: Record<string, unknown> = Object.create(null);
  for (const name of names) {
    const descriptor = Object.getOwnPropertyDescriptor(value, name);
    if (descriptor === undefined || !("value" in descriptor) || !descriptor.enumerable) {
      fail(code, "Expected own data properties");
    }
    copy[name] = descriptor.value;
  }
  return copy;
}

function isBoundedDecimal(value: unknown): value is string {
  return typeof value === "string" && DECIMAL_FORM.test(value) && BigInt(value) <= UINT256_MAX;
}

function isNonZeroDigest(value: unknown, form: RegExp): value is string {
  return typeof value === "string" && form.test(value) && !/^(?:0x)?0+$/.test(value);
}

export function validateNetworkIdentity(value: unknown): NetworkIdentity {
  const record = readExactRecord(value, "NETWORK_IDENTITY_INVALID", IDENTITY_MEMBERS);
  const anchor = readExactRecord(record.evmAnchor, "NETWORK_IDENTITY_INVALID", ANCHOR_MEMBERS);
  const { schema, evmChainId, cosmosChainId, genesisFileSha256, hybridGenesisFingerprint } = record;
  const valid =
    schema === NETWORK_IDENTITY_SCHEMA &&
    isBoundedDecimal(evmChainId) &&
    typeof cosmosChainId === "string" &&
    COSMOS_CHAIN_ID_FORM.test(cosmosChainId) &&
    isNonZeroDigest(genesisFileSha256, SHA256_FORM) &&
    isNonZeroDigest(hybridGenesisFingerprint, HASH_FORM) &&
    isBoundedDecimal(anchor.number) &&
    isNonZeroDigest(anchor.hash, HASH_FORM);
  if (!valid) fail("NETWORK_IDENTITY_INVALID");
  return Object.freeze({
    schema: NETWORK_IDENTITY_SCHEMA,
    evmChainId: evmChainId as string,
    cosmosChainId: cosmosChainId as string,
    genesisFileSha256: genesisFileSha256 as string,
    hybridGenesisFingerprint: hybridGenesisFingerprint as string,
    evmAnchor: Object.freeze({ number: anchor.number as string, hash: anchor.hash as string }),
  });
}

/** A canonical, non-zero JSON-RPC quantity as decimal text. */
export function parseRpcQuantity(value: unknown): string {
  if (typeof value !== "string" || !QUANTITY_FORM.test(value) || value === "0x0") {
    fail("NETWORK_RPC_MALFORMED");
  }
  return BigInt(value).toString();
}

function readAnchorBlock(answer: unknown): NetworkAnchor {
  if (answer === null || answer === undefined) fail("NETWORK_ANCHOR_MISSING");
  if (!isPlainObject(answer)) fail("NETWORK_RPC_MALFORMED");
  const read = (name: string): unknown => {
    const descriptor = Object.getOwnPropertyDescriptor(answer, name);
    if (descriptor === undefined || !("value" in descriptor) || !descriptor.enumerable) {
      fail("NETWORK_RPC_MALFORMED");
    }
    return descriptor.value;
  };
  const number = read("number");
  const hash = read("hash");
  if (!isNonZeroDigest(hash, HASH_FORM)) fail("NETWORK_RPC_MALFORMED");
  return { number: parseRpcQuantity(number), hash };
}

function readTimeout(value: unknown): number {
  if (value === undefined) return DEFAULT_ANCHOR_TIMEOUT_MS;
  if (typeof value !== "number" || !Number.isInteger(value) || value < 1 || value > MAX_TIMER_MS) {
    fail("NETWORK_TIMEOUT_INVALID");
  }
  return value;
}

/**
 * Proves that the node behind `send` reports the identity's chain id and holds its anchor block,
 * reading each twice, all under one deadline. Never throws synchronously.
 */
export function verifyNetworkAnchor(options?: VerifyNetworkAnchorOptions): Promise<NetworkIdentity> {
  return new Promise<NetworkIdentity>((resolve, reject) => {
    let identity: NetworkIdentity;
    let send: JsonRpcSend;
    let timeoutMs: number;
    let now: () => number;
    try {
      identity = validateNetworkIdentity(options?.identity);
      const candidate = options?.send;
      if (typeof candidate !== "function") fail("NETWORK_ADAPTER_INVALID");
      send = candidate as JsonRpcSend;
      timeoutMs = readTimeout(options?.timeoutMs);
      const clock = options?.now;
      now = typeof clock === "function" ? clock : () => performance.now();
    } catch (error) {
      reject(error);
      return;
    }

    const blockTag = `0x${BigInt(identity.evmAnchor.number).toString(16)}`;
    const deadline = now() + timeoutMs;
    let settled = false;
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      outcome();
    };
    const timer = setTimeout(() => settle(() => reject(new NetworkIdentityError("NETWORK_TIMEOUT"))), timeoutMs);

    // The timer's end is always a time-out; the clock catches what the timer cannot: an answer or a
    // failure seen past the deadline while a busy thread kept the timer from running.
    const guard = () => {
      if (settled || now() >= deadline) fail("NETWORK_TIMEOUT");
    };
    const call = async (method: string, params: unknown[]): Promise<unknown> => {
      guard();
      let answer: unknown;
      try {
        answer = await send(method, params);
      } catch {
        // The node's own error text is not passed on: it is outside data.
        guard();
        fail("NETWORK_RPC_FAILED");
      }
      guard();
      return answer;
    };

    const check = async (): Promise<NetworkIdentity> => {
      const chainId = parseRpcQuantity(await call("eth_chainId", []));
      if (chainId !== identity.evmChainId) fail("NETWORK_CHAIN_ID_MISMATCH");
      const first = readAnchorBlock(await call("eth_getBlockByNumber", [blockTag, false]));
      if (first.number !== identity.evmAnchor.number || first.hash !== identity.evmAnchor.hash) {
        fail("NETWORK_ANCHOR_MISMATCH");
      }
      const second = readAnchorBlock(await call("eth_getBlockByNumber", [blockTag, false]));
      if (second.number !== first.number || second.hash !== first.hash) fail("NETWORK_CHANGED");
      const closingChainId = parseRpcQuantity(await call("eth_chainId", []));
      if (closingChainId !== chainId) fail("NETWORK_CHANGED");
      return identity;
    };
    check().then(
      (value) => settle(() => resolve(value)),
      (error: unknown) => settle(() => reject(error)),
    );
  });
}

/** Validates the identity and, when a chain id is given, requires it to name the same chain. */
export function bindNetworkChain(identity: unknown, chainId?: unknown): NetworkIdentity {
  const validated = validateNetworkIdentity(identity);
  if (chainId === undefined) return validated;
  let text: string | null = null;
  if (typeof chainId === "string" && DECIMAL_FORM.test(chainId)) text = chainId;
  else if (typeof chainId === "bigint" && chainId > 0n) text = chainId.toString();
  else if (typeof chainId === "number" && Number.isSafeInteger(chainId) && chainId > 0) text = String(chainId);
  if (text !== validated.evmChainId) fail("NETWORK_CHAIN_ID_MISMATCH");
  return validated;
}

/** The anchor check through a runner's own `send` (a provider, or a signer's provider). */
export function recheckNetworkAnchor(runner: unknown, identity: unknown): Promise<NetworkIdentity> {
  let send: JsonRpcSend | undefined;
  try {
    const own = (runner as { send?: unknown } | null | undefined)?.send;
    if (typeof own === "function") {
      send = (method, params) => Reflect.apply(own, runner, [method, params]) as Promise<unknown>;
    }
  } catch {
    send = undefined;
  }
  return verifyNetworkAnchor({ identity, send });
}

/** Requires a received identity to equal the approved one; gives the validated copy. */
export function requireSameNetworkIdentity(value: unknown, approved: NetworkIdentity): NetworkIdentity {
  const validated = validateNetworkIdentity(value);
  if (JSON.stringify(validated) !== JSON.stringify(approved)) {
    throw new NetworkIdentityError(
      "NETWORK_ANCHOR_MISMATCH",
      "Catalog network identity differs from the approved configuration",
    );
  }
  return validated;
}
