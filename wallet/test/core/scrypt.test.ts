// The wallet's own scrypt: known answers, agreement with the library's derivation, the wallet's
// bounds, and the event loop turning while a keystore is unlocked.
import { Wallet, encryptKeystoreJson, hexlify, randomBytes, scrypt, scryptSync, toUtf8Bytes } from "ethers";
import { describe, expect, it, vi } from "vitest";
import { scryptYielding } from "../../src/core/scrypt.ts";
import { WalletCore } from "../../src/core/wallet-core.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";

const text = (value: string) => toUtf8Bytes(value);

describe("scryptYielding", () => {
  // RFC 7914, section 12.
  it.each([
    ["", "", 16, 1, 1, "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"],
    ["password", "NaCl", 1024, 8, 16, "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"],
    ["pleaseletmein", "SodiumChloride", 16384, 8, 1, "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d651e40dfcf017b45575887"],
  ])("(%j, %j, n %i, r %i, p %i) gives the RFC 7914 key", async (password, salt, n, r, p, expected) => {
    expect(hexlify(await scryptYielding(text(password), text(salt), n, r, p, 64))).toBe(`0x${expected}`);
  });

  it("agrees with the library's derivation on random inputs", async () => {
    for (const [n, r, p, dkLen] of [[2, 1, 1, 1], [64, 1, 3, 33], [256, 3, 2, 64], [1024, 8, 1, 32], [4096, 2, 1, 100]] as const) {
      const password = randomBytes(Math.floor(Math.random() * 80));
      const salt = randomBytes(32);
      expect(hexlify(await scryptYielding(password, salt, n, r, p, dkLen)), `n ${n} r ${r} p ${p}`).toBe(
        scryptSync(password, salt, n, r, p, dkLen),
      );
    }
  });

  it("reports progress from 0 to 1, never backwards, and yields between slices", async () => {
    const seen: number[] = [];
    let turns = 0;
    const ticker = setInterval(() => (turns += 1), 0);
    // A made-up clock, a millisecond per reading, so the reports do not depend on the machine's speed.
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    try {
      await scryptYielding(text("pw"), text("salt"), 2 ** 14, 8, 1, 64, { progress: (f) => seen.push(f), sliceMs: 1 });
    } finally {
      clearInterval(ticker);
      vi.restoreAllMocks();
    }
    expect(seen[0]).toBe(0);
    expect(seen.at(-1)).toBe(1);
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.every((fraction, i) => i === 0 || fraction >= seen[i - 1]!)).toBe(true);
    expect(turns).toBeGreaterThan(0);
  });

  // A page draws a frame for every new value it shows; a report per slice made the unlock a tenth
  // slower, one every four slices the desktop window's still ~65 ms.
  it("reports progress a few times a second, not at every turn", async () => {
    let turns = 0;
    const setImmediateOf = globalThis.setImmediate;
    vi.stubGlobal("setImmediate", (callback: () => void) => {
      turns += 1;
      return setImmediateOf(callback);
    });
    const seen: number[] = [];
    try {
      await scryptYielding(text("pw"), text("salt"), 2 ** 14, 8, 1, 64, { progress: (f) => seen.push(f), sliceMs: 1 });
    } finally {
      vi.unstubAllGlobals();
    }
    expect(turns).toBeGreaterThan(24);
    // 0 and 1 besides those of the slices.
    expect(seen.length - 2).toBeLessThanOrEqual(Math.ceil(turns / 12));
  });

  // On a loaded machine the turns between slices stretch; reports must still come under a tenth of a
  // second apart. A made-up clock: a millisecond per reading, 40 ms per turn of the loop.
  it("keeps reports under a tenth of a second apart when the turns between slices are slow", async () => {
    let clock = 0;
    const setImmediateOf = globalThis.setImmediate;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    vi.stubGlobal("setImmediate", (callback: () => void) => {
      clock += 40;
      return setImmediateOf(callback);
    });
    const reportedAt: number[] = [];
    try {
      await scryptYielding(text("pw"), text("salt"), 2 ** 11, 8, 1, 64, { progress: () => reportedAt.push(clock) });
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
    const gaps = reportedAt.slice(1).map((at, i) => at - reportedAt[i]!);
    expect(gaps.length).toBeGreaterThan(10);
    expect(Math.max(...gaps)).toBeLessThan(100);
    // Not at every turn either: a report every other slice at most, 0 and 1 aside.
    expect(Math.min(...gaps.slice(1, -1))).toBeGreaterThanOrEqual(80);
  });

  // Node has check-phase callbacks; browsers post themselves a message; setTimeout is the last resort.
  it.each([
    ["setImmediate", [] as string[]],
    ["a message channel", ["setImmediate"]],
    ["setTimeout", ["setImmediate", "MessageChannel"]],
  ])("turns the event loop through %s", async (_name, missing) => {
    for (const name of missing) vi.stubGlobal(name, undefined);
    try {
      let turned = false;
      setTimeout(() => (turned = true), 0);
      const key = await scryptYielding(text("pw"), text("salt"), 2 ** 13, 8, 1, 32, { sliceMs: 1 });
      expect(turned).toBe(true);
      expect(hexlify(key)).toBe(scryptSync(text("pw"), text("salt"), 2 ** 13, 8, 1, 32));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["n not a power of two", 3 * 1024, 8, 1, 64],
    ["n 1", 1, 8, 1, 64],
    ["r 0", 1024, 0, 1, 64],
    ["p 0", 1024, 8, 0, 64],
    ["dkLen 0", 1024, 8, 1, 0],
    ["r fractional", 1024, 1.5, 1, 64],
  ])("refuses %s", async (_name, n, r, p, dkLen) => {
    await expect(scryptYielding(text("pw"), text("salt"), n, r, p, dkLen)).rejects.toThrow("scrypt parameters are invalid");
  });

  it("refuses a working memory above its limit before allocating it", async () => {
    await expect(scryptYielding(text("pw"), text("salt"), 2 ** 20, 8, 1, 64, { maxMemoryBytes: 2 ** 30 })).rejects.toThrow(
      "scrypt parameters exceed the memory limit",
    );
  });
});

describe("the library's scrypt once the wallet's key derivation is registered", () => {
  it("derives through the wallet's scrypt within the wallet's bounds", async () => {
    // The library's own derivation would hold the loop until the key is done.
    let turned = false;
    setTimeout(() => (turned = true), 0);
    const key = await scrypt(text("pw"), text("salt"), 2 ** 15, 8, 1, 64);
    expect(turned).toBe(true);
    expect(key).toBe(scryptSync(text("pw"), text("salt"), 2 ** 15, 8, 1, 64));
    // 2^19 with r 8 would take 512 MiB; 2^18, 8 and 5 runs past the work bound; 2^40 and p 2^30
    // are refused before any memory is taken. A cheap r 9 or p 5 passes.
    await expect(scrypt(text("pw"), text("salt"), 2 ** 19, 8, 1, 64)).rejects.toThrow("exceed the memory limit");
    await expect(scrypt(text("pw"), text("salt"), 2 ** 18, 8, 5, 64)).rejects.toThrow("exceed the memory limit");
    await expect(scrypt(text("pw"), text("salt"), 2 ** 40, 1, 1, 64)).rejects.toThrow("exceed the memory limit");
    await expect(scrypt(text("pw"), text("salt"), 1024, 1, 2 ** 30, 64)).rejects.toThrow("exceed the memory limit");
    expect(await scrypt(text("pw"), text("salt"), 1024, 9, 5, 64)).toBe(scryptSync(text("pw"), text("salt"), 1024, 9, 5, 64));
  });

  it("lets a timer scheduled during an unlock run before the unlock resolves", async () => {
    const wallet = Wallet.createRandom();
    const password = "correct horse battery";
    const json = await encryptKeystoreJson({ address: wallet.address, privateKey: wallet.privateKey }, password, {
      scrypt: { N: 2 ** 15 },
    });
    const core = new WalletCore({ storage: new MemoryKeystore(json), rpcUrl: null });
    const order: string[] = [];
    const unlocking = core.unlock(password).then(({ address }) => order.push(`unlocked ${address}`));
    setTimeout(() => order.push("timer"), 0);
    await unlocking;
    expect(order).toEqual(["timer", `unlocked ${wallet.address}`]);
  });
});
