// Keys of the wallet: the password rule, a new phrase, phrase and private-key import, and keystore
// decryption with a bound on the key-derivation cost that an imported keystore may ask for. The
// phrase's seed (by the platform's Web Crypto where it has one) and PBKDF2 keystores derive in
// slices, so the page keeps running meanwhile.
import {
  HDNodeWallet,
  Mnemonic,
  Wallet,
  decryptKeystoreJson,
  decryptKeystoreJsonSync,
  randomBytes,
  type ProgressCallback,
} from "ethers";
import { createMacrotaskTurn } from "./event-loop-turn.ts";
import { withSlicedPbkdf2 } from "./pbkdf2.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export type WalletKey = Wallet | HDNodeWallet;

export const DERIVATION_PATH = "m/44'/60'/0'/0/0";
export const MIN_PASSWORD_LENGTH = 12;

// The wallet's own keystores use n 2^17, r 8, p 1. Other wallets trade r against p (n 2^18 with
// r 1 and p 8 is as common as r 8 and p 1), so the bound is on what a derivation costs: the memory
// it holds, 128·r·(n + p) bytes, and its block mixes, n·r·p. Above these a crafted backup could
// freeze the page or exhaust its memory before the password is even checked.
export const MAX_SCRYPT_MEMORY_BYTES = 128 * 8 * (2 ** 18 + 4);
export const MAX_SCRYPT_WORK = 2 ** 18 * 8 * 4;
export const MAX_PBKDF2_COUNT = 2 ** 22;

/** Whether an scrypt derivation with these parameters stays within the memory and work bounds. */
export function scryptCostAllowed(n: number, r: number, p: number): boolean {
  if (![n, r, p].every(Number.isFinite)) return false;
  const [big, width, lanes] = [n, r, p].map((value) => BigInt(Math.trunc(value))) as [bigint, bigint, bigint];
  return 128n * width * (big + lanes) <= BigInt(MAX_SCRYPT_MEMORY_BYTES) && big * width * lanes <= BigInt(MAX_SCRYPT_WORK);
}

const KDF_REFUSED = "Encrypted keystore asks for a key derivation beyond the supported cost";
const UNLOCK_FAILED = "Password or encrypted keystore is invalid";

export function requireStrongPassword(password: unknown): asserts password is string {
  if (typeof password !== "string" || password.length < MIN_PASSWORD_LENGTH) {
    throw new WalletCoreError("WEAK_PASSWORD", "Use a password with at least 12 characters");
  }
}

// The entropy of a new phrase: 128 bits, twelve words.
const NEW_PHRASE_ENTROPY_BYTES = 16;

/**
 * The wallet of `mnemonic` at `path` (the wallet's own when empty), as the library derives it: the
 * seed by the platform or in slices, then one level of the path per turn of the event loop.
 */
export async function walletOfMnemonic(mnemonic: Mnemonic, path: string = DERIVATION_PATH): Promise<HDNodeWallet> {
  let node = await withSlicedPbkdf2(() => HDNodeWallet.fromMnemonic(mnemonic, "m"), { platform: true });
  const levels = (path || DERIVATION_PATH).split("/");
  if (levels[0] === "m") levels.shift();
  const turn = createMacrotaskTurn();
  try {
    for (const level of levels) {
      await turn.next();
      node = node.derivePath(level);
    }
  } finally {
    turn.close();
  }
  return node;
}

/** A wallet of a new random twelve-word phrase. */
export async function createRandomWallet(): Promise<HDNodeWallet> {
  // The entropy is drawn once, outside the library call that may run again for its seed.
  return walletOfMnemonic(Mnemonic.fromEntropy(randomBytes(NEW_PHRASE_ENTROPY_BYTES)));
}

export async function walletFromMnemonic(phrase: unknown): Promise<HDNodeWallet> {
  const words = String(phrase).trim().replace(/\s+/g, " ").toLowerCase();
  let mnemonic: Mnemonic;
  try {
    mnemonic = Mnemonic.fromPhrase(words, "");
  } catch {
    throw new WalletCoreError("INVALID_MNEMONIC", "Recovery phrase is invalid");
  }
  return walletOfMnemonic(mnemonic);
}

export function walletFromPrivateKey(key: unknown): Wallet {
  const hex = typeof key === "string" && !key.startsWith("0x") ? `0x${key}` : key;
  if (typeof hex !== "string" || !/^0x[0-9a-fA-F]{64}$/.test(hex)) {
    throw new WalletCoreError("INVALID_PRIVATE_KEY", "Private key is invalid");
  }
  try {
    return new Wallet(hex);
  } catch {
    throw new WalletCoreError("INVALID_PRIVATE_KEY", "Private key is invalid");
  }
}

// Reads a member the way the keystore decoder does: the first key that matches regardless of case.
function member(value: unknown, name: string): unknown {
  if (value === null || typeof value !== "object") return undefined;
  for (const key in value) {
    if (key.toLowerCase() === name) return (value as Record<string, unknown>)[key];
  }
  return undefined;
}

// An integer as the decoder reads it (a number or a decimal text), or null when it reads none.
function integer(value: unknown): number | null {
  if (typeof value === "string" && /^-?[0-9]+$/.test(value)) return Number.parseInt(value, 10);
  if (typeof value === "number" && Number.isSafeInteger(value)) return value;
  return null;
}

/**
 * Refuses key-derivation parameters beyond the supported cost before any derivation starts.
 * Malformed parameters are left to the decoder, which refuses them as an invalid keystore.
 */
export function checkKeystoreKdfCost(data: unknown): void {
  const crypto = member(data, "crypto");
  const kdf = member(crypto, "kdf");
  if (typeof kdf !== "string") return;
  const params = member(crypto, "kdfparams");
  const refuse = () => {
    throw new WalletCoreError("KEYSTORE_KDF_UNSUPPORTED", KDF_REFUSED);
  };
  if (kdf.toLowerCase() === "scrypt") {
    const n = integer(member(params, "n"));
    const r = integer(member(params, "r"));
    const p = integer(member(params, "p"));
    if (n !== null && n > 0 && (!Number.isSafeInteger(n) || (n & (n - 1)) !== 0)) refuse();
    // A member the decoder cannot read makes it refuse the keystore before any derivation.
    if (n !== null && r !== null && p !== null && !scryptCostAllowed(n, r, p)) refuse();
  } else if (kdf.toLowerCase() === "pbkdf2") {
    const count = integer(member(params, "c"));
    if (count !== null && count > MAX_PBKDF2_COUNT) refuse();
  }
}

/**
 * Decrypts a V3 keystore. A keystore with phrase metadata gives back the phrase-backed wallet
 * when the phrase reproduces the key; otherwise the plain key wallet.
 */
export async function decryptKeystore(json: unknown, password: unknown, progress?: ProgressCallback): Promise<WalletKey> {
  let data: unknown;
  try {
    if (typeof json !== "string" || (typeof password !== "string" && !(password instanceof Uint8Array))) {
      throw new Error("not a keystore");
    }
    data = JSON.parse(json);
  } catch {
    throw new WalletCoreError("UNLOCK_FAILED", UNLOCK_FAILED);
  }
  checkKeystoreKdfCost(data);
  const kdf = member(member(data, "crypto"), "kdf");
  try {
    const text = json as string;
    const secret = password as string | Uint8Array;
    // The library's asynchronous decryption runs PBKDF2 in one blocking call; its synchronous one
    // is used instead with that derivation done in slices beforehand.
    const account =
      typeof kdf === "string" && kdf.toLowerCase() === "pbkdf2"
        ? await withSlicedPbkdf2(() => decryptKeystoreJsonSync(text, secret), { progress })
        : await decryptKeystoreJson(text, secret, progress);
    if (account.mnemonic && account.mnemonic.locale === "en") {
      const mnemonic = Mnemonic.fromEntropy(account.mnemonic.entropy);
      const wallet = await walletOfMnemonic(mnemonic, account.mnemonic.path);
      if (wallet.address === account.address && wallet.privateKey === account.privateKey) return wallet;
    }
    const wallet = new Wallet(account.privateKey);
    if (wallet.address !== account.address) throw new Error("address mismatch");
    return wallet;
  } catch {
    throw new WalletCoreError("UNLOCK_FAILED", UNLOCK_FAILED);
  }
}
