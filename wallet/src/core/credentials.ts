// The wallet's credentials and session: the stored keystore, the unlocked key, the session version
// that every asynchronous operation is tied to, and the one credential operation that may run.
import { getAddress as toChecksumAddress, type ProgressCallback } from "ethers";
import type { KeystoreStorage } from "../features/keystore/keystore-storage.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";
import {
  createRandomWallet,
  decryptKeystore,
  requireStrongPassword,
  walletFromMnemonic,
  walletFromPrivateKey,
  type WalletKey,
} from "./wallet-keys.ts";

export type SessionCheck = () => void;

const KEYSTORE_CHANGED = "The stored keystore is not the unlocked wallet's; lock the wallet and unlock it again";

/** False when the text is no JSON or names another address; a keystore without an address tells nothing. */
function holdsAddress(stored: string, address: string): boolean {
  let data: unknown;
  try {
    data = JSON.parse(stored);
  } catch {
    return false;
  }
  const named = data !== null && typeof data === "object" ? (data as { address?: unknown }).address : undefined;
  if (typeof named !== "string") return true;
  const hex = (named.startsWith("0x") ? named.slice(2) : named).toLowerCase();
  return `0x${hex}` === address.toLowerCase();
}

interface CredentialOperation {
  done: Promise<void>;
}

export interface CredentialSessionOptions {
  storage: KeystoreStorage;
  /** Runs before a credential operation takes the session (pending item-grant reviews end). */
  beforeCredentialOperation: () => void;
}

export class CredentialSession {
  readonly #storage: KeystoreStorage;
  readonly #beforeCredentialOperation: () => void;
  #wallet: WalletKey | null = null;
  #version = 0;
  #operation: CredentialOperation | null = null;
  #deletionInProgress = false;

  constructor(options: CredentialSessionOptions) {
    this.#storage = options.storage;
    this.#beforeCredentialOperation = options.beforeCredentialOperation;
  }

  /** Raised by every event that must cancel running work. */
  get version(): number {
    return this.#version;
  }

  get wallet(): WalletKey | null {
    return this.#wallet;
  }

  /** The unlocked wallet's phrase, when its keystore carried one (a wallet made from a phrase). */
  get recoveryPhrase(): string | null {
    const wallet = this.#wallet;
    return wallet !== null && "mnemonic" in wallet && wallet.mnemonic ? wallet.mnemonic.phrase : null;
  }

  /** A credential operation or a deletion is running; signing and updates must wait. */
  get busy(): boolean {
    return this.#operation !== null || this.#deletionInProgress;
  }

  get deletionInProgress(): boolean {
    return this.#deletionInProgress;
  }

  /** Ends every operation tied to the current session. */
  advance(): void {
    this.#version += 1;
  }

  async hasWallet(): Promise<boolean> {
    const stored = await this.#storage.load();
    return stored !== null && stored !== undefined && stored !== "";
  }

  async create(password: string, progress?: ProgressCallback): Promise<{ address: string; mnemonic: string }> {
    requireStrongPassword(password);
    let stored: { address: string; mnemonic: string } | null = null;
    try {
      return await this.run(async (check) => {
        await this.#refuseExistingWallet();
        const wallet = await createRandomWallet();
        const phrase = wallet.mnemonic?.phrase;
        if (!phrase) throw new WalletCoreError("MNEMONIC_UNAVAILABLE", "Could not create recovery phrase");
        await this.#encryptAndStore(wallet, password, progress, check);
        stored = { address: wallet.address, mnemonic: phrase };
        return { wallet, result: stored };
      });
    } catch (failure) {
      // Once the keystore is stored its phrase is the user's only backup: it is given even when the
      // session changed during a slow save, though the wallet then stays locked.
      if (stored !== null) return stored;
      throw failure;
    }
  }

  async importMnemonic(phrase: string, password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    requireStrongPassword(password);
    return this.run(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = await walletFromMnemonic(phrase);
      await this.#encryptAndStore(wallet, password, progress, check);
      return { wallet, result: { address: wallet.address } };
    });
  }

  async importPrivateKey(key: string, password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    requireStrongPassword(password);
    return this.run(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = walletFromPrivateKey(key);
      await this.#encryptAndStore(wallet, password, progress, check);
      return { wallet, result: { address: wallet.address } };
    });
  }

  async importEncryptedKeystore(json: string, password: string): Promise<{ address: string }> {
    return this.run(async (check) => {
      await this.#refuseExistingWallet();
      const wallet = await decryptKeystore(json, password);
      // The user's own text is kept, not a re-encryption of it.
      await this.#storeNew(json, check);
      return { wallet, result: { address: wallet.address } };
    });
  }

  async unlock(password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    return this.run(async () => {
      const stored = await this.loadStoredKeystore();
      const wallet = await decryptKeystore(stored, password, progress);
      return { wallet, result: { address: wallet.address } };
    });
  }

  lock(): void {
    this.#version += 1;
    this.#wallet = null;
  }

  /**
   * Clears the stored keystore after `lock` (given by the caller, which also ends its own pending
   * work); a running operation fails at its next check, so its save cannot land after the clear.
   */
  async deleteWallet(lock: () => void): Promise<void> {
    if (this.#deletionInProgress) throw new WalletCoreError("WALLET_BUSY", "Wallet deletion is already in progress");
    this.#deletionInProgress = true;
    try {
      lock();
      while (this.#operation !== null) await this.#operation.done;
      await this.#storage.clear();
    } finally {
      this.#deletionInProgress = false;
    }
  }

  async getAddress(): Promise<string> {
    if (this.#wallet !== null) return this.#wallet.address;
    const data: unknown = JSON.parse(await this.loadStoredKeystore());
    const address = data !== null && typeof data === "object" ? (data as { address?: unknown }).address : undefined;
    if (typeof address !== "string") throw new WalletCoreError("INVALID_KEYSTORE", "Keystore has no address");
    return toChecksumAddress(`0x${address.startsWith("0x") ? address.slice(2) : address}`);
  }

  /**
   * The stored text for a backup. While unlocked it must be the unlocked wallet's: another tab of
   * the page may have deleted that wallet and stored another one, and a backup named after the
   * unlocked address must not hold someone else's keystore.
   */
  async exportStoredKeystore(): Promise<string> {
    const stored = await this.loadStoredKeystore();
    const wallet = this.#wallet;
    if (wallet !== null && !holdsAddress(stored, wallet.address)) {
      throw new WalletCoreError("KEYSTORE_CHANGED", KEYSTORE_CHANGED);
    }
    return stored;
  }

  async loadStoredKeystore(): Promise<string> {
    const stored = await this.#storage.load();
    if (stored === null || stored === undefined || stored === "") {
      throw new WalletCoreError("NO_WALLET", "No wallet has been created or imported");
    }
    return stored;
  }

  /** Runs one credential operation; its key becomes the session's only if the session held still. */
  async run<T>(work: (check: SessionCheck) => Promise<{ wallet: WalletKey; result: T }>): Promise<T> {
    if (this.busy) throw new WalletCoreError("WALLET_BUSY", "Another wallet credential operation is in progress");
    this.#beforeCredentialOperation();
    const version = ++this.#version;
    let settle!: () => void;
    const operation: CredentialOperation = { done: new Promise<void>((resolve) => (settle = resolve)) };
    this.#operation = operation;
    const check: SessionCheck = () => {
      if (this.#version !== version || this.#deletionInProgress) {
        throw new WalletCoreError("WALLET_SESSION_CHANGED", "Wallet session changed; retry the operation");
      }
    };
    try {
      const { wallet, result } = await work(check);
      check();
      this.#wallet = wallet;
      this.#version += 1;
      return result;
    } finally {
      if (this.#operation === operation) this.#operation = null;
      settle();
    }
  }

  async #refuseExistingWallet(): Promise<void> {
    if (await this.hasWallet()) throw new WalletCoreError("WALLET_EXISTS", "A wallet already exists");
  }

  async #encryptAndStore(
    wallet: WalletKey,
    password: string,
    progress: ProgressCallback | undefined,
    check: SessionCheck,
  ): Promise<void> {
    const json = await wallet.encrypt(password, progress);
    await this.#storeNew(json, check);
  }

  // The first refusal ran before the key derivation; another tab of the page may have stored a
  // wallet in the seconds since, and that keystore must not be overwritten.
  async #storeNew(json: string, check: SessionCheck): Promise<void> {
    check();
    await this.#refuseExistingWallet();
    check();
    await this.#storage.save(json);
  }
}
