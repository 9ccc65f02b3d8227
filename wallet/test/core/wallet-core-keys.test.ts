// Keys, keystore and session of WalletCore, offline: no identity, no node.
import { HDNodeWallet, Wallet, encryptKeystoreJson, getAddress } from "ethers";
import { beforeAll, describe, expect, it } from "vitest";
import { WalletCore, WalletCoreError } from "../../src/core/wallet-core.ts";
import { checkKeystoreKdfCost, decryptKeystore } from "../../src/core/wallet-keys.ts";
import { identityRecord } from "../support/identity.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { pbkdf2Keystore as buildPbkdf2Keystore } from "../support/pbkdf2-keystore.ts";

const PASSWORD = "correct horse battery";
// The BIP-39 test phrase and the address it gives at m/44'/60'/0'/0/0.
const PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const PHRASE_ADDRESS = "0x9858EfFD232B4033E47d90003D41EC34EcaEda94";
const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const KEY_ADDRESS = new Wallet(KEY).address;

// Shows the session version, which the page itself never reads.
class VersionedCore extends WalletCore {
  get version(): number {
    return this.sessionVersion;
  }
}

function offlineCore(storage = new MemoryKeystore()): VersionedCore {
  return new VersionedCore({ storage, rpcUrl: null });
}

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof WalletCoreError) return `${error.code}: ${error.message}`;
    throw error;
  }
  return "resolved";
}

// A cheap keystore (scrypt n 2^10) so import and unlock tests do not spend seconds deriving keys.
async function cheapKeystore(key = KEY, password = PASSWORD, n = 1024): Promise<string> {
  const wallet = new Wallet(key);
  return encryptKeystoreJson({ address: wallet.address, privateKey: wallet.privateKey }, password, { scrypt: { N: n } });
}

// A pbkdf2 keystore as other wallets write them, built by hand: the library only writes scrypt.
function pbkdf2Keystore(key = KEY, password = PASSWORD, rounds = 4096): string {
  return buildPbkdf2Keystore(key, password, rounds);
}

let created: { storage: MemoryKeystore; core: VersionedCore; address: string; mnemonic: string };

beforeAll(async () => {
  const storage = new MemoryKeystore();
  const core = offlineCore(storage);
  const fractions: number[] = [];
  const result = await core.create(PASSWORD, (fraction) => fractions.push(fraction));
  expect(fractions.length).toBeGreaterThan(3);
  expect(fractions.at(-1)).toBe(1);
  created = { storage, core, ...result };
});

describe("construction", () => {
  it.each([
    ["a clock that is no function", { now: 5, itemGrantMode: "desktop" }, "INVALID_CLOCK: A game-login clock is required"],
    ["an unknown grant mode", { itemGrantMode: "desktop" }, "INVALID_ITEM_GRANT_MODE: Select an explicit supported grant mode"],
    ["a plain http remote node", { rpcUrl: "http://node.example:8545" }, "INSECURE_RPC: Remote RPC endpoints must use HTTPS"],
    ["an identity beyond uint64", { networkIdentity: identityRecord({ evmChainId: "18446744073709551616" }) }, "NETWORK_CHAIN_ID_UNSUPPORTED: Approved EVM chain ID must fit a positive uint64"],
  ])("fails on %s", (_name, options, expected) => {
    let message = "constructed";
    try {
      new WalletCore({ storage: new MemoryKeystore(), ...(options as object) });
    } catch (error) {
      message = `${(error as WalletCoreError).code}: ${(error as Error).message}`;
    }
    expect(message).toBe(expected);
  });

  it("needs a storage while none is wired in as the default", () => {
    expect(() => new WalletCore()).toThrow("provide a storage adapter");
  });

  it("starts with the local node, no identity and no wallet", async () => {
    const core = new WalletCore({ storage: new MemoryKeystore() });
    expect(core.isUnlocked).toBe(false);
    expect(core.networkIdentity).toBeNull();
    expect(() => core.chainId).toThrow("Choose an approved network identity before connecting");
    expect(await core.hasWallet()).toBe(false);
    const withIdentity = new WalletCore({ storage: new MemoryKeystore(), networkIdentity: identityRecord() });
    expect(withIdentity.chainId).toBe(42801n);
    expect(Object.isFrozen(withIdentity.networkIdentity)).toBe(true);
  });
});

describe("create", () => {
  it("stores a V3 keystore with the wallet's parameters in the library's member order", () => {
    const text = created.storage.text!;
    const keystore = JSON.parse(text);
    expect(text).toBe(JSON.stringify(keystore));
    expect(Object.keys(keystore)).toEqual(["address", "id", "version", "Crypto", "x-ethers"]);
    expect(keystore.address).toBe(created.address.slice(2).toLowerCase());
    expect(keystore.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(keystore.version).toBe(3);
    expect(Object.keys(keystore.Crypto)).toEqual(["cipher", "cipherparams", "ciphertext", "kdf", "kdfparams", "mac"]);
    expect(keystore.Crypto.cipher).toBe("aes-128-ctr");
    expect(keystore.Crypto.cipherparams.iv).toMatch(/^[0-9a-f]{32}$/);
    expect(keystore.Crypto.ciphertext).toMatch(/^[0-9a-f]{64}$/);
    expect(keystore.Crypto.kdf).toBe("scrypt");
    expect(Object.keys(keystore.Crypto.kdfparams)).toEqual(["salt", "n", "dklen", "p", "r"]);
    expect(keystore.Crypto.kdfparams).toMatchObject({ n: 131072, dklen: 32, p: 1, r: 8 });
    expect(keystore.Crypto.kdfparams.salt).toMatch(/^[0-9a-f]{64}$/);
    expect(keystore.Crypto.mac).toMatch(/^[0-9a-f]{64}$/);
    const meta = keystore["x-ethers"];
    expect(Object.keys(meta)).toEqual(["client", "gethFilename", "path", "locale", "mnemonicCounter", "mnemonicCiphertext", "version"]);
    expect(meta.gethFilename).toMatch(new RegExp(`^UTC--\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}\\.0Z--${keystore.address}$`));
    expect(meta).toMatchObject({ path: "m/44'/60'/0'/0/0", locale: "en", version: "0.1" });
    expect(meta.mnemonicCounter).toMatch(/^[0-9a-f]{32}$/);
    expect(meta.mnemonicCiphertext).toMatch(/^[0-9a-f]{32}$/);
  });

  it("gives a 12-word phrase that derives the address, and leaves the wallet unlocked", async () => {
    expect(created.mnemonic.split(" ")).toHaveLength(12);
    expect(HDNodeWallet.fromPhrase(created.mnemonic, "", "m/44'/60'/0'/0/0").address).toBe(created.address);
    expect(created.core.isUnlocked).toBe(true);
    expect(await created.core.getAddress()).toBe(created.address);
  });

  it("unlocks its own keystore to the phrase-backed wallet, also from a fresh core", async () => {
    const core = offlineCore(new MemoryKeystore(created.storage.text));
    expect(await core.getAddress()).toBe(created.address);
    const before = core.version;
    expect(await core.unlock(PASSWORD)).toEqual({ address: created.address });
    expect(core.version).toBe(before + 2);
    const wallet = await decryptKeystore(created.storage.text, PASSWORD);
    expect(wallet).toBeInstanceOf(HDNodeWallet);
    expect((wallet as HDNodeWallet).mnemonic?.phrase).toBe(created.mnemonic);
  });

  it.each([
    ["create", (core: WalletCore, password: string) => core.create(password)],
    ["importMnemonic", (core: WalletCore, password: string) => core.importMnemonic(PHRASE, password)],
    ["importPrivateKey", (core: WalletCore, password: string) => core.importPrivateKey(KEY, password)],
  ])("%s refuses a password of 11 characters and changes nothing", async (_name, run) => {
    const storage = new MemoryKeystore();
    const core = offlineCore(storage);
    const before = core.version;
    expect(await failure(run(core, "a".repeat(11)))).toBe("WEAK_PASSWORD: Use a password with at least 12 characters");
    expect(core.version).toBe(before);
    expect(storage.saves).toBe(0);
  });

  it("accepts a password of exactly 12 characters, taken in NFKC form", async () => {
    const core = offlineCore();
    // U+FB01 (the ligature fi) is "fi" in NFKC: both spellings open the keystore.
    await core.importPrivateKey(KEY, "\uFB01ve-password");
    core.lock();
    expect(await core.unlock("five-password")).toEqual({ address: KEY_ADDRESS });
  });

  it("refuses when a keystore is stored, leaves it untouched and still raises the session once", async () => {
    const storage = new MemoryKeystore(created.storage.text);
    const core = offlineCore(storage);
    const before = core.version;
    expect(await failure(core.create(PASSWORD))).toBe("WALLET_EXISTS: A wallet already exists");
    expect(await failure(core.importEncryptedKeystore(await cheapKeystore(), PASSWORD))).toBe(
      "WALLET_EXISTS: A wallet already exists",
    );
    expect(core.version).toBe(before + 2);
    expect(storage.text).toBe(created.storage.text);
    expect(storage.saves).toBe(0);
  });

  // Another tab of the page stores its wallet while this one derives: the first read found none.
  it.each<[string, (core: WalletCore) => Promise<unknown>]>([
    ["create", (core) => core.create(PASSWORD)],
    ["importMnemonic", (core) => core.importMnemonic(PHRASE, PASSWORD)],
    ["importPrivateKey", (core) => core.importPrivateKey(KEY, PASSWORD)],
    ["importEncryptedKeystore", async (core) => core.importEncryptedKeystore(await cheapKeystore(), PASSWORD)],
  ])("%s refuses a keystore another tab stored meanwhile and leaves it untouched", async (_name, operation) => {
    const storage = new MemoryKeystore();
    const load = storage.load.bind(storage);
    let reads = 0;
    storage.load = async () => {
      reads += 1;
      if (reads === 2) storage.text = created.storage.text;
      return load();
    };
    const core = offlineCore(storage);
    expect(await failure(operation(core))).toBe("WALLET_EXISTS: A wallet already exists");
    expect(storage.text).toBe(created.storage.text);
    expect(storage.saves).toBe(0);
    expect(core.isUnlocked).toBe(false);
  });
});

describe("credential operations side by side", () => {
  it("admits one at a time; update preparation is refused meanwhile and does not lock", async () => {
    const core = offlineCore();
    await core.importEncryptedKeystore(await cheapKeystore(), PASSWORD);
    const first = offlineCore();
    expect(first.credentialsBusy).toBe(false);
    const running = first.create(PASSWORD);
    expect(first.credentialsBusy).toBe(true);
    expect(await failure(first.create(PASSWORD))).toBe(
      "WALLET_BUSY: Another wallet credential operation is in progress",
    );
    expect(() => first.prepareForUpdate()).toThrow(
      "Wait for the wallet credential operation to finish before installing an update",
    );
    await running;
    expect(first.credentialsBusy).toBe(false);
    expect(first.isUnlocked).toBe(true);
    const version = first.version;
    first.prepareForUpdate();
    expect(first.isUnlocked).toBe(false);
    expect(first.version).toBe(version + 1);
  });

  it.each([
    ["lock", (core: WalletCore) => core.lock()],
    ["setRpcUrl", (core: WalletCore) => core.setRpcUrl("http://localhost:8545")],
    ["setNetworkIdentity", (core: WalletCore) => core.setNetworkIdentity(identityRecord())],
    ["clearNetworkIdentity", (core: WalletCore) => core.clearNetworkIdentity()],
  ])("%s while create is encrypting makes it fail and store nothing", async (_name, interrupt) => {
    const storage = new MemoryKeystore();
    const core = offlineCore(storage);
    let interrupted = false;
    const outcome = failure(
      core.create(PASSWORD, () => {
        if (!interrupted) {
          interrupted = true;
          interrupt(core);
        }
      }),
    );
    expect(await outcome).toBe("WALLET_SESSION_CHANGED: Wallet session changed; retry the operation");
    expect(storage.text).toBeNull();
    expect(core.isUnlocked).toBe(false);
  });

  // A slow keyring can hold the save for many seconds; the stored wallet's phrase must still reach the user.
  it.each([
    ["lock", (core: WalletCore) => core.lock()],
    ["setRpcUrl", (core: WalletCore) => core.setRpcUrl("http://localhost:8545")],
  ])("%s during the save keeps the keystore, leaves the wallet locked and still gives its phrase", async (_name, interrupt) => {
    const storage = new MemoryKeystore();
    const core = offlineCore(storage);
    const { arrived, release } = storage.holdSaves();
    const outcome = core.create(PASSWORD);
    await arrived;
    interrupt(core);
    release();
    const { address, mnemonic } = await outcome;
    expect(storage.text).not.toBeNull();
    expect(core.isUnlocked).toBe(false);
    expect(await core.getAddress()).toBe(address);
    expect(HDNodeWallet.fromPhrase(mnemonic).address).toBe(address);
  });

  it("a save that fails, with the session changed meanwhile, gives no phrase", async () => {
    const storage = new MemoryKeystore();
    const core = offlineCore(storage);
    storage.save = async () => {
      core.lock();
      throw new Error("Speichern des Keystores konnte nicht bestätigt werden");
    };
    await expect(core.create(PASSWORD)).rejects.toThrow("Speichern des Keystores konnte nicht bestätigt werden");
    expect(storage.text).toBeNull();
    expect(core.isUnlocked).toBe(false);
  });

  it("deleteWallet during unlock: unlock fails, the clear comes after its derivation ended, a second deletion is refused", async () => {
    const events: string[] = [];
    const storage = new MemoryKeystore(await cheapKeystore());
    const clear = storage.clear.bind(storage);
    storage.clear = async () => {
      events.push("clear");
      await clear();
    };
    const core = offlineCore(storage);
    let deletion: Promise<void> | undefined;
    let second: Promise<string> | undefined;
    const unlocking = failure(
      core.unlock(PASSWORD, (fraction) => {
        if (fraction === 1) events.push("derived");
        if (deletion) return;
        deletion = core.deleteWallet();
        second = failure(core.deleteWallet());
      }),
    );
    expect(await unlocking).toBe("WALLET_SESSION_CHANGED: Wallet session changed; retry the operation");
    await deletion;
    expect(await second).toBe("WALLET_BUSY: Wallet deletion is already in progress");
    expect(events).toEqual(["derived", "clear"]);
    expect(storage.text).toBeNull();
    expect(core.isUnlocked).toBe(false);
    expect(await failure(core.unlock(PASSWORD))).toBe("NO_WALLET: No wallet has been created or imported");
  });
});

describe("imports", () => {
  it.each([
    ["the clean phrase", PHRASE],
    ["double blanks, tabs and line breaks", PHRASE.replaceAll(" ", "  \t").replace(" ", "\n")],
    ["blanks around it and capitals", `  ${PHRASE.toUpperCase()}\n`],
  ])("%s gives the same wallet", async (_name, phrase) => {
    const core = offlineCore();
    expect(await core.importMnemonic(phrase, PASSWORD)).toEqual({ address: PHRASE_ADDRESS });
    expect(core.isUnlocked).toBe(true);
  });

  it.each([
    ["11 words", PHRASE.split(" ").slice(1).join(" ")],
    ["a word changed so the checksum fails", PHRASE.replace(/about$/, "abandon")],
    ["a word outside the list", PHRASE.replace(/about$/, "qorvane")],
    ["13 words", `${PHRASE} about`],
    ["an empty text", ""],
  ])("%s fails INVALID_MNEMONIC", async (_name, phrase) => {
    const storage = new MemoryKeystore();
    expect(await failure(offlineCore(storage).importMnemonic(phrase, PASSWORD))).toBe(
      "INVALID_MNEMONIC: Recovery phrase is invalid",
    );
    expect(storage.saves).toBe(0);
  });

  it.each([
    ["with 0x", KEY, KEY_ADDRESS],
    ["without 0x", KEY.slice(2), KEY_ADDRESS],
    ["in upper case", `0x${KEY.slice(2).toUpperCase()}`, KEY_ADDRESS],
    ["of 63 digits", KEY.slice(0, -1), "INVALID_PRIVATE_KEY: Private key is invalid"],
    ["of 65 digits", `${KEY}0`, "INVALID_PRIVATE_KEY: Private key is invalid"],
    ["of zeros", `0x${"0".repeat(64)}`, "INVALID_PRIVATE_KEY: Private key is invalid"],
    ["at the curve order", "0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", "INVALID_PRIVATE_KEY: Private key is invalid"],
    ["with 0X", `0X${KEY.slice(2)}`, "INVALID_PRIVATE_KEY: Private key is invalid"],
  ])("a private key %s", async (_name, key, expected) => {
    const core = offlineCore();
    const outcome = await core.importPrivateKey(key, PASSWORD).then(
      (result) => result.address,
      (error: WalletCoreError) => `${error.code}: ${error.message}`,
    );
    expect(outcome).toBe(expected);
  });

  it("imports an encrypted keystore byte for byte, in the forms the library reads", async () => {
    const keystore = JSON.parse(await cheapKeystore());
    // Lowercase `crypto`, "0x" on the address and pretty printing: kept exactly as given.
    const { Crypto, ...rest } = keystore;
    const text = `${JSON.stringify({ ...rest, address: `0x${rest.address}`, crypto: Crypto }, null, 2)}\n`;
    const storage = new MemoryKeystore();
    const core = offlineCore(storage);
    expect(await failure(core.importEncryptedKeystore(text, "wrong password!"))).toBe(
      "UNLOCK_FAILED: Password or encrypted keystore is invalid",
    );
    expect(storage.saves).toBe(0);
    expect(await core.importEncryptedKeystore(text, PASSWORD)).toEqual({ address: KEY_ADDRESS });
    expect(storage.text).toBe(text);
    expect(await core.exportEncryptedKeystore()).toBe(text);
    core.lock();
    expect(await core.getAddress()).toBe(KEY_ADDRESS);
    // Short passwords are no obstacle to opening a keystore made with one.
    const short = offlineCore();
    expect(await short.importEncryptedKeystore(await cheapKeystore(KEY, "abc"), "abc")).toEqual({ address: KEY_ADDRESS });
  });

  it.each([
    ["not JSON", "{"],
    ["an address that does not match the key", "mismatch"],
    ["no keystore at all", "{}"],
  ])("an encrypted keystore that is %s fails UNLOCK_FAILED", async (_name, variant) => {
    let text = variant;
    if (variant === "mismatch") {
      const keystore = JSON.parse(await cheapKeystore());
      keystore.address = new Wallet(`0x${"11".repeat(32)}`).address.slice(2).toLowerCase();
      text = JSON.stringify(keystore);
    }
    expect(await failure(offlineCore().importEncryptedKeystore(text, PASSWORD))).toBe(
      "UNLOCK_FAILED: Password or encrypted keystore is invalid",
    );
  });
});

describe("key-derivation bound", () => {
  const REFUSED = "KEYSTORE_KDF_UNSUPPORTED: Encrypted keystore asks for a key derivation beyond the supported cost";
  const scryptWith = (change: (params: Record<string, unknown>, crypto: Record<string, unknown>) => void) =>
    async () => {
      const keystore = JSON.parse(await cheapKeystore());
      change(keystore.Crypto.kdfparams, keystore.Crypto);
      return JSON.stringify(keystore);
    };
  const pbkdf2 = (c: unknown) => async () => {
    const keystore = JSON.parse(await cheapKeystore());
    keystore.Crypto.kdf = "pbkdf2";
    keystore.Crypto.kdfparams = { c, dklen: 32, prf: "hmac-sha256", salt: keystore.Crypto.kdfparams.salt };
    return JSON.stringify(keystore);
  };

  it.each([
    ["n 2^19", scryptWith((p) => (p.n = 2 ** 19)), REFUSED],
    ["n 2^30", scryptWith((p) => (p.n = 2 ** 30)), REFUSED],
    ["n 3 * 2^10, no power of two", scryptWith((p) => (p.n = 3 * 1024)), REFUSED],
    ["n as the text 524288", scryptWith((p) => (p.n = "524288")), REFUSED],
    ["r 9 at n 2^18: memory above the bound", scryptWith((p) => ((p.n = 2 ** 18), (p.r = 9))), REFUSED],
    ["p 5 at n 2^18 and r 8: work above the bound", scryptWith((p) => ((p.n = 2 ** 18), (p.p = 5))), REFUSED],
    ["n 2^40", scryptWith((p) => (p.n = 2 ** 40)), REFUSED],
    ["p 2^30", scryptWith((p) => (p.p = 2 ** 30)), REFUSED],
    ["r 2^14 and p 2^14 at n 2: working blocks above the memory bound", scryptWith((p) => ((p.n = 2), (p.r = 2 ** 14), (p.p = 2 ** 14))), REFUSED],
    ["p 2^20 under upper-case member names", scryptWith((p, c) => {
      c.KDFPARAMS = { SALT: p.salt, N: p.n, DKLEN: p.dklen, P: 2 ** 20, R: p.r };
      delete c.kdfparams;
      c.KDF = "SCRYPT";
      delete c.kdf;
    }), REFUSED],
    ["pbkdf2 with 2^22 + 1 rounds", pbkdf2(2 ** 22 + 1), REFUSED],
    ["pbkdf2 with the rounds as text", pbkdf2(String(2 ** 24)), REFUSED],
    ["r 0, left to the decoder", scryptWith((p) => (p.r = 0)), "UNLOCK_FAILED: Password or encrypted keystore is invalid"],
    ["pbkdf2 parameters within bounds around a scrypt ciphertext", pbkdf2(1000), "UNLOCK_FAILED: Password or encrypted keystore is invalid"],
  ])("%s", async (_name, make, expected) => {
    const text = await make();
    const storage = new MemoryKeystore();
    expect(await failure(offlineCore(storage).importEncryptedKeystore(text, PASSWORD))).toBe(expected);
    expect(storage.saves).toBe(0);
    // The same bound holds for a stored keystore being unlocked.
    expect(await failure(offlineCore(new MemoryKeystore(text)).unlock(PASSWORD))).toBe(expected);
  });

  it("imports a pbkdf2 keystore within the bound and refuses one above it", async () => {
    const storage = new MemoryKeystore();
    const text = pbkdf2Keystore();
    expect(await offlineCore(storage).importEncryptedKeystore(text, PASSWORD)).toEqual({ address: KEY_ADDRESS });
    expect(storage.text).toBe(text);
    const costly = pbkdf2Keystore(KEY, PASSWORD, 1).replace('"c":1,', `"c":${2 ** 22 + 1},`);
    expect(await failure(offlineCore().importEncryptedKeystore(costly, PASSWORD))).toBe(REFUSED);
  });

  it("lets parameters at the bounds pass to the decoder", () => {
    const at = (kdf: string, kdfparams: Record<string, unknown>) => () => checkKeystoreKdfCost({ Crypto: { kdf, kdfparams } });
    expect(at("scrypt", { n: 2 ** 18, r: 8, p: 4 })).not.toThrow();
    expect(at("scrypt", { n: 2 ** 18, r: 1, p: 8 })).not.toThrow();
    expect(at("scrypt", { n: 2 ** 18, r: 8, p: 1 })).not.toThrow();
    expect(at("scrypt", { n: 2 ** 18, r: 2, p: 16 })).not.toThrow();
    expect(at("scrypt", { n: 1024, r: 9, p: 5 })).not.toThrow();
    expect(at("scrypt", { n: 131072, r: 8, p: 1 })).not.toThrow();
    expect(at("pbkdf2", { c: 2 ** 22 })).not.toThrow();
    expect(at("scrypt", { n: 2 ** 18 + 1, r: 8, p: 4 })).toThrow(REFUSED.split(": ")[1]);
  });

  // The scrypt example of the Web3 Secret Storage definition (n 2^18, r 1, p 8), in its own layout
  // (lower-case crypto, no address), encrypted here through the page's own derivation: the library's
  // synchronous one keeps to RFC 7914's n < 2^(16·r) and refuses these parameters.
  it("unlocks the Web3 Secret Storage scrypt example with its password", async () => {
    const key = "0x7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
    const written = JSON.parse(
      await encryptKeystoreJson({ address: new Wallet(key).address, privateKey: key }, "testpassword", {
        salt: "0xab0c7876052600dd703518d6fc3fe8984592145b591fc8fb5c6d43190334ba19",
        iv: "0x83dbcc02d8ccb40e466191a123791e0e",
        scrypt: { N: 262144, r: 1, p: 8 },
      }),
    );
    const { cipher, cipherparams, ciphertext, kdf, kdfparams, mac } = written.Crypto;
    // The definition's published ciphertext and MAC: the page derives these parameters as others do.
    expect([ciphertext, mac]).toEqual([
      "d172bf743a674da9cdad04534d56926ef8358534d458fffccd4e6ad2fbde479c",
      "2103ac29920d71da29f15d75b4a16dbe95cfd7ff8faea1056c33131d846e3097",
    ]);
    const example = JSON.stringify({
      crypto: { cipher, cipherparams, ciphertext, kdf, kdfparams: { dklen: 32, n: 262144, p: 8, r: 1, salt: kdfparams.salt }, mac },
      id: "3198bc9c-6672-5ab3-d995-4942343ae5b6",
      version: 3,
    });
    const storage = new MemoryKeystore();
    expect(await offlineCore(storage).importEncryptedKeystore(example, "testpassword")).toEqual({ address: new Wallet(key).address });
    expect(storage.text).toBe(example);
    expect(await failure(offlineCore(new MemoryKeystore(example)).unlock("testpassword!"))).toBe(
      "UNLOCK_FAILED: Password or encrypted keystore is invalid",
    );
  }, 60_000);

  it("lets the wallet's own keystores and cheaper ones pass", async () => {
    const atBound = await cheapKeystore(KEY, PASSWORD, 2 ** 10);
    const keystore = JSON.parse(atBound);
    expect(keystore.Crypto.kdfparams).toMatchObject({ n: 1024, r: 8, p: 1 });
    expect(await offlineCore().importEncryptedKeystore(atBound, PASSWORD)).toEqual({ address: KEY_ADDRESS });
    expect(await failure(offlineCore(new MemoryKeystore(created.storage.text)).unlock("wrong password!"))).toBe(
      "UNLOCK_FAILED: Password or encrypted keystore is invalid",
    );
  });
});

describe("stored keystore reads", () => {
  it.each([
    ["an address with 0x", { address: `0x${KEY_ADDRESS.slice(2).toLowerCase()}` }, KEY_ADDRESS],
    ["an address without 0x", { address: KEY_ADDRESS.slice(2).toLowerCase() }, KEY_ADDRESS],
    ["no address", { version: 3 }, "INVALID_KEYSTORE: Keystore has no address"],
    ["a numeric address", { address: 5 }, "INVALID_KEYSTORE: Keystore has no address"],
    ["null", null, "INVALID_KEYSTORE: Keystore has no address"],
  ])("getAddress while locked with %s", async (_name, keystore, expected) => {
    const core = offlineCore(new MemoryKeystore(JSON.stringify(keystore)));
    const outcome = await core.getAddress().then(
      (address) => address,
      (error: WalletCoreError) => `${error.code}: ${error.message}`,
    );
    expect(outcome).toBe(expected);
  });

  it("getAddress refuses a bad checksum with the library's error and bad JSON with the platform's", async () => {
    const mixed = KEY_ADDRESS.slice(2).replace(/[a-f]/gi, (c) => (c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase()));
    const badChecksum = offlineCore(new MemoryKeystore(JSON.stringify({ address: mixed })));
    await expect(badChecksum.getAddress()).rejects.toMatchObject({ code: "INVALID_ARGUMENT" });
    await expect(offlineCore(new MemoryKeystore("{")).getAddress()).rejects.toBeInstanceOf(SyntaxError);
  });

  it("without a wallet, unlock, getAddress and export fail NO_WALLET; the storage's own errors pass unchanged", async () => {
    for (const empty of [null, ""]) {
      const core = offlineCore(new MemoryKeystore(empty));
      for (const run of [core.unlock(PASSWORD), core.getAddress(), core.exportEncryptedKeystore()]) {
        expect(await failure(run)).toBe("NO_WALLET: No wallet has been created or imported");
      }
    }
    const broken = new MemoryKeystore();
    broken.save = async () => {
      throw new Error("Keystore write failed");
    };
    await expect(offlineCore(broken).importPrivateKey(KEY, PASSWORD)).rejects.toThrow(/^Keystore write failed$/);
  });

  it("exports the stored text while locked; deleteWallet locks and clears", async () => {
    const text = await cheapKeystore();
    const storage = new MemoryKeystore(text);
    const core = offlineCore(storage);
    await core.unlock(PASSWORD);
    core.lock();
    expect(await core.exportEncryptedKeystore()).toBe(text);
    await core.unlock(PASSWORD);
    const version = core.version;
    await core.deleteWallet();
    expect(core.version).toBe(version + 1);
    expect(core.isUnlocked).toBe(false);
    expect(await core.hasWallet()).toBe(false);
  });

  // Another tab deleted the unlocked wallet and stored another text: no backup of it under this wallet.
  it.each([
    ["another wallet's keystore", async () => cheapKeystore(`0x${"11".repeat(32)}`), "refused"],
    ["a text that is no JSON", async () => "not json", "refused"],
    ["a keystore naming no address", async () => JSON.stringify({ version: 3 }), "exported"],
    ["the same keystore with 0x and capitals", async () => {
      const data = JSON.parse(await cheapKeystore()) as { address: string };
      return JSON.stringify({ ...data, address: KEY_ADDRESS });
    }, "exported"],
  ])("export while unlocked with %s stored meanwhile", async (_name, replacement, expected) => {
    const storage = new MemoryKeystore(await cheapKeystore());
    const core = offlineCore(storage);
    await core.unlock(PASSWORD);
    storage.text = await replacement();
    const outcome = await core.exportEncryptedKeystore().then(
      (text) => (text === storage.text ? "exported" : text),
      (error: WalletCoreError) => `${error.code}: ${error.message}`,
    );
    expect(outcome).toBe(
      expected === "exported" ? expected : "KEYSTORE_CHANGED: The stored keystore is not the unlocked wallet's; lock the wallet and unlock it again",
    );
    core.lock();
    expect(await core.exportEncryptedKeystore()).toBe(storage.text);
  });

  it("a failed unlock keeps the wallet that was unlocked", async () => {
    const core = offlineCore(new MemoryKeystore(await cheapKeystore()));
    await core.unlock(PASSWORD);
    expect(await failure(core.unlock("wrong password!"))).toBe("UNLOCK_FAILED: Password or encrypted keystore is invalid");
    expect(core.isUnlocked).toBe(true);
    expect(await core.getAddress()).toBe(getAddress(KEY_ADDRESS));
  });
});

describe("network configuration", () => {
  it.each([
    ["http://localhost:8545", "accepted"],
    ["http://127.0.0.1:1", "accepted"],
    ["http://[::1]:9000/rpc?key=1", "accepted"],
    ["https://node.example/path?x=1", "accepted"],
    ["https://node.example:8443", "accepted"],
    ["http://node.example", "INSECURE_RPC: Remote RPC endpoints must use HTTPS"],
    ["http://127.0.0.2:8545", "INSECURE_RPC: Remote RPC endpoints must use HTTPS"],
    ["http://localhost.example", "INSECURE_RPC: Remote RPC endpoints must use HTTPS"],
    ["ws://localhost:8545", "INSECURE_RPC: Remote RPC endpoints must use HTTPS"],
    ["https://user:secret@node.example", "INVALID_RPC_URL: RPC URLs must not contain credentials or fragments"],
    ["https://user@node.example", "INVALID_RPC_URL: RPC URLs must not contain credentials or fragments"],
    ["https://node.example/#x", "INVALID_RPC_URL: RPC URLs must not contain credentials or fragments"],
    ["https://node.example/#", "INVALID_RPC_URL: RPC URLs must not contain credentials or fragments"],
  ])("setRpcUrl %s: %s", (url, expected) => {
    const core = offlineCore();
    const before = core.version;
    let outcome = "accepted";
    try {
      core.setRpcUrl(url);
    } catch (error) {
      outcome = `${(error as WalletCoreError).code}: ${(error as Error).message}`;
    }
    expect(outcome).toBe(expected);
    expect(core.version).toBe(outcome === "accepted" ? before + 1 : before);
  });

  it("setRpcUrl with no URL fails with the platform's URL error", () => {
    expect(() => offlineCore().setRpcUrl("not a url")).toThrow(TypeError);
  });

  it("setNetworkIdentity takes a chain id up to 2^64 - 1 and leaves everything as it was for a larger one", () => {
    const core = offlineCore();
    core.setNetworkIdentity(identityRecord({ evmChainId: "18446744073709551615" }));
    const version = core.version;
    const approved = core.networkIdentity;
    expect(() => core.setNetworkIdentity(identityRecord({ evmChainId: "18446744073709551616" }))).toThrow(
      expect.objectContaining({ code: "NETWORK_CHAIN_ID_UNSUPPORTED" }),
    );
    expect(() => core.setNetworkIdentity({})).toThrow(expect.objectContaining({ code: "NETWORK_IDENTITY_INVALID" }));
    expect(core.version).toBe(version);
    expect(core.networkIdentity).toBe(approved);
    core.clearNetworkIdentity();
    expect(core.networkIdentity).toBeNull();
    expect(core.version).toBe(version + 1);
  });
});
