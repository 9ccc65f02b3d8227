// The wallet's own PBKDF2 and its hand-over to the library: agreement with two other
// implementations, progress and event-loop turns, and the library calls that now derive in slices
// (PBKDF2 keystores, the recovery phrase's seed) with the library's own results.
import { pbkdf2Sync, randomBytes } from "node:crypto";
import {
  HDNodeWallet,
  Mnemonic,
  Wallet,
  decryptKeystoreJsonSync,
  hexlify,
  pbkdf2,
  scrypt,
  scryptSync,
  toUtf8Bytes,
} from "ethers";
import { describe, expect, it, vi } from "vitest";
import { registerWalletKeyDerivation } from "../../src/core/key-derivation.ts";
import { pbkdf2Yielding, platformPbkdf2, withSlicedPbkdf2 } from "../../src/core/pbkdf2.ts";
import { WalletCore } from "../../src/core/wallet-core.ts";
import { walletOfMnemonic } from "../../src/core/wallet-keys.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { pbkdf2Keystore as buildPbkdf2Keystore } from "../support/pbkdf2-keystore.ts";

const PASSWORD = "correct horse battery";
const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

const pbkdf2Keystore = (rounds: number, algorithm: "sha256" | "sha512") => buildPbkdf2Keystore(KEY, PASSWORD, rounds, algorithm);

// Runs `work` beside a zero-delay timer and tells whether the timer ran before `work` ended.
async function timerRunsDuring<T>(work: () => Promise<T>): Promise<{ result: T; turned: boolean }> {
  let turned = false;
  const timer = setTimeout(() => (turned = true), 0);
  try {
    const result = await work();
    return { result, turned };
  } finally {
    clearTimeout(timer);
  }
}

describe("pbkdf2Yielding", () => {
  // RFC 7914, section 11.
  it("gives the RFC 7914 PBKDF2-HMAC-SHA256 key", async () => {
    expect(hexlify(await pbkdf2Yielding(toUtf8Bytes("passwd"), toUtf8Bytes("salt"), 1, 64, "sha256"))).toBe(
      "0x55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783",
    );
  });

  it.each([
    ["sha256", 1, 32],
    ["sha256", 1000, 20],
    ["sha256", 4097, 100],
    ["sha512", 2048, 64],
    ["sha512", 3, 130],
  ] as const)("%s with %i iterations and %i bytes agrees with Node's and the library's", async (algorithm, iterations, keylen) => {
    const password = randomBytes(Math.floor(Math.random() * 200));
    const salt = randomBytes(Math.floor(Math.random() * 40));
    const key = hexlify(await pbkdf2Yielding(password, salt, iterations, keylen, algorithm));
    expect(key).toBe(hexlify(pbkdf2Sync(password, salt, iterations, keylen, algorithm)));
    expect(key).toBe(hexlify(pbkdf2._(password, salt, iterations, keylen, algorithm)));
  });

  it("reports progress from 0 to 1, never backwards, and lets timers run between slices", async () => {
    const seen: number[] = [];
    const { turned } = await timerRunsDuring(() =>
      pbkdf2Yielding(toUtf8Bytes("pw"), toUtf8Bytes("salt"), 2 ** 16, 64, "sha256", { progress: (f) => seen.push(f), sliceMs: 1 }),
    );
    expect(turned).toBe(true);
    expect(seen[0]).toBe(0);
    expect(seen.at(-1)).toBe(1);
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.every((fraction, i) => fraction <= 1 && (i === 0 || fraction >= seen[i - 1]!))).toBe(true);
  });

  it.each([
    ["no iterations", 0, 32, "sha256"],
    ["a fractional count", 1.5, 32, "sha256"],
    ["no key bytes", 1, 0, "sha256"],
    ["an unknown hash", 1, 32, "sha1"],
  ])("refuses %s", async (_name, iterations, keylen, algorithm) => {
    await expect(
      pbkdf2Yielding(toUtf8Bytes("pw"), toUtf8Bytes("salt"), iterations, keylen, algorithm as "sha256"),
    ).rejects.toThrow("pbkdf2 parameters are invalid");
  });
});

describe("platformPbkdf2", () => {
  it.each([
    ["sha256", 1, 32],
    ["sha256", 4097, 100],
    ["sha512", 2048, 64],
  ] as const)("%s with %i iterations and %i bytes agrees with Node's", async (algorithm, iterations, keylen) => {
    const password = randomBytes(1 + Math.floor(Math.random() * 200));
    const salt = randomBytes(Math.floor(Math.random() * 40));
    const key = await platformPbkdf2(password, salt, iterations, keylen, algorithm);
    expect(key === null ? null : hexlify(key)).toBe(hexlify(pbkdf2Sync(password, salt, iterations, keylen, algorithm)));
  });

  it.each([
    ["a fractional count", 1.5, 32, "sha256"],
    ["more iterations than Web Crypto counts", 2 ** 32, 32, "sha256"],
    ["no key bytes", 1, 0, "sha256"],
    ["an unknown hash", 1, 32, "sha1"],
  ])("leaves %s to the sliced derivation", async (_name, iterations, keylen, algorithm) => {
    expect(await platformPbkdf2(toUtf8Bytes("pw"), toUtf8Bytes("salt"), iterations, keylen, algorithm as "sha256")).toBeNull();
  });

  it("without Web Crypto gives nothing, and the phrase's wallet is derived in slices instead", async () => {
    vi.stubGlobal("crypto", undefined);
    try {
      expect(await platformPbkdf2(toUtf8Bytes("pw"), toUtf8Bytes("salt"), 1, 32, "sha256")).toBeNull();
      const mnemonic = Mnemonic.fromPhrase(PHRASE);
      expect((await walletOfMnemonic(mnemonic)).privateKey).toBe(HDNodeWallet.fromMnemonic(mnemonic, "m/44'/60'/0'/0/0").privateKey);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("library calls with their PBKDF2 derived in slices", () => {
  it.each(["sha256", "sha512"] as const)("a PBKDF2 keystore (hmac-%s) decrypts as the library decrypts it, with timers running", async (algorithm) => {
    const json = pbkdf2Keystore(2 ** 16, algorithm);
    const { result, turned } = await timerRunsDuring(() => withSlicedPbkdf2(() => decryptKeystoreJsonSync(json, PASSWORD), { sliceMs: 1 }));
    expect(turned).toBe(true);
    expect(result).toEqual(decryptKeystoreJsonSync(json, PASSWORD));
  });

  it("the recovery phrase's seed gives the library's wallet, with timers running", async () => {
    const mnemonic = Mnemonic.fromPhrase(PHRASE);
    const { result, turned } = await timerRunsDuring(() => withSlicedPbkdf2(() => HDNodeWallet.fromMnemonic(mnemonic), { sliceMs: 0 }));
    expect(turned).toBe(true);
    const library = HDNodeWallet.fromPhrase(PHRASE);
    expect([result.privateKey, result.chainCode, result.mnemonic?.phrase]).toEqual([library.privateKey, library.chainCode, PHRASE]);
    // Level by level, the same node as the library's derivation of the whole path.
    const node = (wallet: HDNodeWallet) =>
      [wallet.address, wallet.privateKey, wallet.chainCode, wallet.path, wallet.index, wallet.depth, wallet.parentFingerprint, wallet.mnemonic?.phrase];
    for (const path of ["m/44'/60'/0'/0/0", "m/44'/60'/0'/0/7", "m/0/1'/2", "m", "", "44'/60'"]) {
      expect(node(await walletOfMnemonic(mnemonic, path)), path).toEqual(node(HDNodeWallet.fromMnemonic(mnemonic, path)));
    }
    await expect(walletOfMnemonic(mnemonic, "m/44'/x")).rejects.toThrow("invalid path component");
  });

  it("a call that asks for two derivations gets both, and a failing call fails with its own error", async () => {
    const twice = () => [pbkdf2(toUtf8Bytes("a"), toUtf8Bytes("s"), 3000, 32, "sha256"), pbkdf2(toUtf8Bytes("b"), toUtf8Bytes("s"), 10, 64, "sha512")];
    expect(await withSlicedPbkdf2(twice)).toEqual([
      hexlify(pbkdf2Sync("a", "s", 3000, 32, "sha256")),
      hexlify(pbkdf2Sync("b", "s", 10, 64, "sha512")),
    ]);
    const json = pbkdf2Keystore(10, "sha256");
    await expect(withSlicedPbkdf2(() => decryptKeystoreJsonSync(json, "wrong password"))).rejects.toThrow("incorrect password");
    // A call that asks for a fresh derivation each time it runs cannot be served; it stops.
    await expect(withSlicedPbkdf2(() => decryptKeystoreJsonSync(pbkdf2Keystore(10, "sha256"), PASSWORD))).rejects.toThrow(
      "pbkdf2 hand-over did not settle",
    );
    // Outside a hand-over the library derives as it always did.
    expect(pbkdf2(toUtf8Bytes("a"), toUtf8Bytes("s"), 3000, 32, "sha256")).toBe(hexlify(pbkdf2Sync("a", "s", 3000, 32, "sha256")));
  });

  it("WalletCore unlocks a PBKDF2 keystore of 2^18 rounds without holding timers back", async () => {
    const json = pbkdf2Keystore(2 ** 18, "sha512");
    const core = new WalletCore({ storage: new MemoryKeystore(json), rpcUrl: null });
    const fractions: number[] = [];
    const unlocked = await timerRunsDuring(() => core.unlock(PASSWORD, (fraction) => fractions.push(fraction)));
    expect(unlocked).toEqual({ result: { address: new Wallet(KEY).address }, turned: true });
    expect(fractions.length).toBeGreaterThan(2);
    expect(fractions.at(-1)).toBe(1);
  });
});

describe("the wallet's key derivations in the library", () => {
  it("are locked in place once registered: no module can put another derivation there", () => {
    registerWalletKeyDerivation();
    const replacement = () => new Uint8Array(64);
    expect(() => scrypt.register(async () => replacement())).toThrow("scrypt is locked");
    expect(() => pbkdf2.register(replacement)).toThrow("pbkdf2 is locked");
    expect(() => registerWalletKeyDerivation()).not.toThrow();
    expect(pbkdf2(toUtf8Bytes("pw"), toUtf8Bytes("salt"), 1, 64, "sha256")).toBe(hexlify(pbkdf2Sync("pw", "salt", 1, 64, "sha256")));
    expect(scryptSync(toUtf8Bytes("pw"), toUtf8Bytes("salt"), 16, 1, 1, 64)).toHaveLength(130);
  });
});
