// A signer bound to one wallet session and one verified provider: every step re-tests the session,
// and the network is verified again before signing and before broadcasting.
import {
  AbstractSigner,
  Transaction,
  copyRequest,
  getAddress,
  keccak256,
  makeError,
  resolveAddress,
  type BlockTag,
  type JsonRpcProvider,
  type Provider,
  type TransactionLike,
  type TransactionRequest,
  type TransactionResponse,
  type TypedDataDomain,
  type TypedDataField,
} from "ethers";
import { WalletCoreError } from "../base/wallet-core-error.ts";
import type { WalletKey } from "./wallet-keys.ts";

export interface SessionSignerState {
  readonly provider: JsonRpcProvider;
  readonly address: string;
  /** Fails once the session moved; gives the wallet of this session. */
  readonly assertSigningSession: () => WalletKey;
  /** The anchor check again through this signer's provider, between session checks. */
  readonly reverifyNetwork: () => Promise<void>;
  readonly expectedChainId: bigint;
}

export class SessionSigner extends AbstractSigner<JsonRpcProvider> {
  readonly #state: SessionSignerState;
  #broadcastHash: string | null = null;

  constructor(state: SessionSignerState) {
    super(state.provider);
    this.#state = state;
  }

  /** The hash of the transaction handed to the node, once a broadcast has been attempted. */
  get broadcastHash(): string | null {
    return this.#broadcastHash;
  }

  override async getAddress(): Promise<string> {
    this.#state.assertSigningSession();
    return this.#state.address;
  }

  override connect(provider: null | Provider): SessionSigner {
    this.#state.assertSigningSession();
    if (provider !== this.#state.provider) {
      throw new WalletCoreError("RPC_CHANGED", "A session signer cannot attach to an unverified provider");
    }
    return new SessionSigner(this.#state);
  }

  override async getNonce(blockTag?: BlockTag): Promise<number> {
    this.#state.assertSigningSession();
    const count = await this.#sessionFirst(() => this.#state.provider.getTransactionCount(this.#state.address, blockTag));
    this.#state.assertSigningSession();
    return count;
  }

  override async estimateGas(tx: TransactionRequest): Promise<bigint> {
    this.#state.assertSigningSession();
    const estimate = await this.#sessionFirst(() => super.estimateGas(tx));
    this.#state.assertSigningSession();
    return estimate;
  }

  // A session change wins over the failure it caused (a dropped provider cancels its requests).
  async #sessionFirst<T>(ask: () => Promise<T>): Promise<T> {
    try {
      return await ask();
    } catch (error) {
      this.#state.assertSigningSession();
      throw error;
    }
  }

  override async signTransaction(tx: TransactionRequest): Promise<string> {
    await this.#state.reverifyNetwork();
    const request = copyRequest(tx);
    if (request.to != null) request.to = await resolveAddress(request.to, this);
    if (request.from != null) {
      const from = await resolveAddress(request.from, this);
      if (getAddress(from) !== this.#state.address) {
        throw makeError("transaction from address mismatch", "INVALID_ARGUMENT", {
          argument: "tx.from",
          value: request.from,
        } as never);
      }
      delete request.from;
    }
    const transaction = Transaction.from(request as TransactionLike<string>);
    if (transaction.chainId !== this.#state.expectedChainId) {
      throw new WalletCoreError("WRONG_CHAIN", "Refusing to sign a transaction for another chain");
    }
    const wallet = this.#state.assertSigningSession();
    transaction.signature = wallet.signingKey.sign(transaction.unsignedHash);
    return transaction.serialized;
  }

  override async sendTransaction(tx: TransactionRequest): Promise<TransactionResponse> {
    this.#state.assertSigningSession();
    const filled = await this.populateTransaction(tx);
    // The signature fixes the sender.
    delete filled.from;
    const signed = await this.signTransaction(filled);
    this.#state.assertSigningSession();
    await this.#state.reverifyNetwork();
    const hash = keccak256(signed);
    this.#broadcastHash = hash;
    return await this.#broadcast(signed, hash);
  }

  // The library's own broadcast fails with a plain error when the node answers another hash; a
  // BAD_DATA error keeps it a lost answer, so the page reports the sent transaction's own hash.
  async #broadcast(signed: string, hash: string): Promise<TransactionResponse> {
    const provider = this.#state.provider;
    const [blockNumber, answer, network] = await Promise.all([
      provider.getBlockNumber(),
      provider._perform({ method: "broadcastTransaction", signedTransaction: signed }) as Promise<unknown>,
      provider.getNetwork(),
    ]);
    if (typeof answer !== "string" || answer.toLowerCase() !== hash) {
      throw makeError("node answered the broadcast with another transaction hash", "BAD_DATA", { value: answer });
    }
    return provider._wrapTransactionResponse(Transaction.from(signed) as never, network).replaceableTransaction(blockNumber);
  }

  override async signMessage(): Promise<string> {
    throw makeError("session signers sign transactions only", "UNSUPPORTED_OPERATION", { operation: "signMessage" });
  }

  override async signTypedData(
    _domain: TypedDataDomain,
    _types: Record<string, TypedDataField[]>,
    _value: Record<string, unknown>,
  ): Promise<string> {
    throw makeError("session signers sign transactions only", "UNSUPPORTED_OPERATION", { operation: "signTypedData" });
  }
}
