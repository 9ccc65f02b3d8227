// The node the wallet talks to and the life of its provider: every use is checked against the
// approved network identity, and a provider dropped for a new node or identity is shut down once
// the broadcasts it carries have settled.
import { FetchRequest, JsonRpcProvider, isError } from "ethers";
import { isLoopbackHost } from "../base/loopback-hosts.ts";
import { createRpcGetUrl } from "../base/rpc-fetch.ts";
import { validateNetworkIdentity, verifyNetworkAnchor, type NetworkIdentity } from "../base/network-identity.ts";
import { UINT64_MAX } from "./transaction-inputs.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export const DEFAULT_RPC_URL = "http://127.0.0.1:8545";
export const RPC_REQUEST_TIMEOUT_MS = 10_000;

/** The node address as the wallet stores it: HTTPS, or HTTP on a loopback host; no credentials or fragment. */
export function checkRpcUrl(url: string): string {
  const parsed = new URL(url);
  const loopback = isLoopbackHost(parsed.hostname);
  if (!(parsed.protocol === "https:" || (parsed.protocol === "http:" && loopback))) {
    throw new WalletCoreError("INSECURE_RPC", "Remote RPC endpoints must use HTTPS");
  }
  // An empty fragment ("#") leaves `hash` empty but is a fragment all the same.
  if (parsed.username !== "" || parsed.password !== "" || parsed.href.includes("#")) {
    throw new WalletCoreError("INVALID_RPC_URL", "RPC URLs must not contain credentials or fragments");
  }
  return parsed.href;
}

/** An approved identity whose EVM chain id the wallet can sign for. */
export function checkApprovedIdentity(identity: unknown): NetworkIdentity {
  const validated = validateNetworkIdentity(identity);
  const chainId = BigInt(validated.evmChainId);
  if (chainId < 1n || chainId > UINT64_MAX) {
    throw new WalletCoreError("NETWORK_CHAIN_ID_UNSUPPORTED", "Approved EVM chain ID must fit a positive uint64");
  }
  return validated;
}

export function rpcChangedWhileChecking(): WalletCoreError {
  return new WalletCoreError("RPC_CHANGED", "RPC or approved network changed while checking; retry the operation");
}

export function identityRequired(): WalletCoreError {
  return new WalletCoreError("NETWORK_IDENTITY_REQUIRED", "Choose an approved network identity before connecting");
}

export class NodeConnection {
  readonly #sessionVersion: () => number;
  #rpcUrl: string | null = null;
  #provider: JsonRpcProvider | null = null;
  #identity: NetworkIdentity | null = null;
  // Providers shut down after a failed check; a receipt wait on one of them ends as unknown.
  readonly #shutDowns = new WeakMap<JsonRpcProvider, Promise<null>>();
  readonly #shutDownSignals = new WeakMap<JsonRpcProvider, () => void>();
  // Providers dropped for a new node or identity. One still carrying broadcasts (waiting for their
  // answer or receipt) is shut down when the last of them ends, so they keep their real outcome.
  readonly #replaced = new WeakSet<JsonRpcProvider>();
  readonly #broadcasts = new Map<JsonRpcProvider, number>();

  constructor(sessionVersion: () => number) {
    this.#sessionVersion = sessionVersion;
  }

  get identity(): NetworkIdentity | null {
    return this.#identity;
  }

  get chainId(): bigint {
    if (this.#identity === null) throw identityRequired();
    return BigInt(this.#identity.evmChainId);
  }

  /** Takes an address checked by `checkRpcUrl`. */
  useRpcUrl(href: string): void {
    this.#rpcUrl = href;
    this.#dropProvider();
  }

  /** Takes an identity checked by `checkApprovedIdentity`, or null for none. */
  useIdentity(identity: NetworkIdentity | null): void {
    this.#identity = identity;
    this.#dropProvider();
  }

  async verifiedProvider(): Promise<JsonRpcProvider> {
    if (this.#identity === null) throw identityRequired();
    if (this.#rpcUrl === null) {
      throw new WalletCoreError("RPC_NOT_CONFIGURED", "Die Netzwerkverbindung ist noch nicht eingerichtet.");
    }
    if (this.#provider === null) this.#provider = buildProvider(this.#rpcUrl);
    const provider = this.#provider;
    try {
      await this.recheckProvider(provider);
    } catch (error) {
      if (this.#provider === provider) {
        this.#provider = null;
        this.#shutDown(provider);
      }
      throw error;
    }
    if (this.#provider !== provider) {
      throw new WalletCoreError("RPC_CHANGED", "RPC changed while checking the network; retry the operation");
    }
    return provider;
  }

  async recheckProvider(provider: JsonRpcProvider): Promise<void> {
    const identity = this.#identity;
    if (identity === null) throw identityRequired();
    try {
      await verifyNetworkAnchor({ identity, send: (method: string, params: unknown[]) => provider.send(method, params) });
    } catch (error) {
      // A replaced provider is shut down, which cancels its requests: the change is the cause.
      if (this.#identity !== identity || this.#replaced.has(provider)) throw rpcChangedWhileChecking();
      throw error;
    }
    if (this.#identity !== identity || this.#provider !== provider) throw rpcChangedWhileChecking();
  }

  /** One read between two anchor checks, in one session. */
  async verifiedRead<T>(read: (provider: JsonRpcProvider) => Promise<T>): Promise<T> {
    const version = this.#sessionVersion();
    const provider = await this.verifiedProvider();
    let result: T;
    try {
      result = await read(provider);
    } catch (error) {
      // A read cut off by a new node or identity fails as the change, not as the cancellation.
      if (this.#replaced.has(provider)) throw rpcChangedWhileChecking();
      this.dropOnNetworkError(provider, error);
      throw error;
    }
    await this.recheckProvider(provider);
    if (this.#sessionVersion() !== version) {
      throw new WalletCoreError("WALLET_SESSION_CHANGED", "Wallet or network changed during the read; retry");
    }
    return result;
  }

  /**
   * The library keeps the chain id it first saw and fails every later use with NETWORK_ERROR once
   * the node named another: the next use gets a fresh provider instead of failing for good.
   */
  dropOnNetworkError(provider: JsonRpcProvider, error: unknown): void {
    if (isError(error, "NETWORK_ERROR") && this.#provider === provider) this.#dropProvider();
  }

  /** Keeps a dropped provider alive until `endBroadcast`, so a sent transaction keeps its real outcome. */
  beginBroadcast(provider: JsonRpcProvider): void {
    this.#broadcasts.set(provider, (this.#broadcasts.get(provider) ?? 0) + 1);
  }

  endBroadcast(provider: JsonRpcProvider): void {
    const left = this.#broadcasts.get(provider)! - 1;
    if (left > 0) {
      this.#broadcasts.set(provider, left);
    } else {
      this.#broadcasts.delete(provider);
      if (this.#replaced.has(provider)) this.#shutDown(provider);
    }
  }

  /** Resolves (with null) when the provider is shut down. */
  shutDownOf(provider: JsonRpcProvider): Promise<null> {
    let signal = this.#shutDowns.get(provider);
    if (signal === undefined) {
      signal = new Promise<null>((resolve) => this.#shutDownSignals.set(provider, () => resolve(null)));
      this.#shutDowns.set(provider, signal);
    }
    return signal;
  }

  // Forgets the current provider and shuts it down, at once or after its broadcasts: left running,
  // it would keep contacting a node the wallet no longer uses (and retry one that never answered).
  #dropProvider(): void {
    const provider = this.#provider;
    this.#provider = null;
    if (provider === null) return;
    this.#replaced.add(provider);
    if (!this.#broadcasts.has(provider)) this.#shutDown(provider);
  }

  #shutDown(provider: JsonRpcProvider): void {
    void this.shutDownOf(provider);
    this.#shutDownSignals.get(provider)?.();
    provider.destroy();
  }
}

// No fixed network (the node names its chain), no result cache and one request per batch, so
// every anchor check reaches the node itself.
function buildProvider(url: string): JsonRpcProvider {
  const request = new FetchRequest(url);
  request.timeout = RPC_REQUEST_TIMEOUT_MS;
  request.getUrlFunc = createRpcGetUrl();
  return new JsonRpcProvider(request, undefined, { cacheTimeout: -1, batchMaxCount: 1 });
}
