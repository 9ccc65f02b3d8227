import { describe, expect, it } from "vitest";
import { buildMiningProof, hexToBytes, miningPowDigest, verifyMiningTemplate, bytesToHex } from "./mining-rules";
import { searchMiningBatch } from "./mining-search";
import { GENESIS, HARD_TARGET, makeTemplate, PAYOUT } from "../../../test/support/mining-templates";
import { templateFixture } from "../../../test/support/template-fixture";

const fixtureIdentity = { chainId: templateFixture.template.chainId!, genesisHash: templateFixture.template.genesisHash!, payout: templateFixture.payout };
const identityFor = (chainId: string) => ({ chainId, genesisHash: GENESIS, payout: PAYOUT });
// A clock that moves `step` ms on every read.
const steppingClock = (step: number) => {
  let t = 0;
  return () => (t += step) - step;
};

describe("searchMiningBatch", () => {
  it("finds the shared fixture's solution with its proof and digest", () => {
    const nonce = BigInt(templateFixture.nonce);
    const result = searchMiningBatch(templateFixture.template, fixtureIdentity, { nonce });
    expect(result).toMatchObject({ nonce: nonce + 1n, attempts: 1, proof: templateFixture.proof, digest: templateFixture.digest });
  });

  it("reaches the fixture's solution from nonces before it, and that digest solves the target", () => {
    const nonce = BigInt(templateFixture.nonce);
    const result = searchMiningBatch(templateFixture.template, fixtureIdentity, { nonce: nonce - 40n, budgetMs: 25, now: () => 0 });
    const found = BigInt(`0x${result.proof!.slice(-16)}`);
    expect(found).toBeLessThanOrEqual(nonce);
    expect(result.nonce).toBe(found + 1n);
    expect(result.attempts).toBe(Number(found - (nonce - 40n)) + 1);
    expect(BigInt(result.digest!)).toBeLessThanOrEqual(BigInt(templateFixture.template.target!));
  });

  // Chain ids of every length modulo 4 put the nonce on and off word boundaries; 1 to 7 bytes put it
  // across two blocks of the message.
  it.each([1, 2, 3, 4, 5, 7, 8, 11, 12, 33, 50])("matches the plain double SHA-256 with a %d-byte chain id", (length) => {
    const chainId = "q".repeat(length);
    const template = makeTemplate({ chainId, target: `0x3${"f".repeat(63)}` });
    const identity = identityFor(chainId);
    const work = verifyMiningTemplate(template, identity);
    for (const start of [0n, 0xfffffffen, (1n << 64n) - 3n, 123456789012345n]) {
      const result = searchMiningBatch(template, identity, { nonce: start, now: () => 0 });
      const last = (result.nonce - 1n) & ((1n << 64n) - 1n);
      const expected = miningPowDigest(work, buildMiningProof(PAYOUT, last));
      expect(result.digest ?? null).toBe(BigInt(expected) <= BigInt(template.target!) ? expected : null);
      if (result.proof) expect(result.proof).toBe(bytesToHex(buildMiningProof(PAYOUT, last)));
    }
  });

  it("wraps the nonce from 2^64 - 1 to 0", () => {
    const template = makeTemplate({ target: HARD_TARGET });
    const result = searchMiningBatch(template, identityFor("qor-devnet-1"), { nonce: (1n << 64n) - 1n, now: steppingClock(30) });
    expect(result.attempts).toBe(64);
    expect(result.nonce).toBe(63n);
  });

  it.each([
    [20, 20, 80],
    [50, 20, 20],
    [5, 10, 190],
  ])("at %d %% a batch of %d ms rests %d ms", (cpuPercent, hashed, rest) => {
    const template = makeTemplate({ target: HARD_TARGET });
    let reads = 0;
    const now = () => (reads++ === 0 ? 1000 : 1000 + hashed);
    const result = searchMiningBatch(template, identityFor("qor-devnet-1"), { cpuPercent, now });
    expect(result.elapsedMs).toBe(hashed);
    expect(result.restMs).toBeCloseTo(rest, 9);
  });

  it("ends after 100,000 attempts on a clock that stands still, and hashes at least once", () => {
    const template = makeTemplate({ target: HARD_TARGET });
    expect(searchMiningBatch(template, identityFor("qor-devnet-1"), { now: () => 0 }).attempts).toBe(100_000);
    expect(searchMiningBatch(template, identityFor("qor-devnet-1"), { now: steppingClock(1000) }).attempts).toBeGreaterThanOrEqual(1);
  });

  it("never reports a negative time", () => {
    const clock = [10, 5, 5];
    const result = searchMiningBatch(makeTemplate({ target: HARD_TARGET }), identityFor("qor-devnet-1"), { now: () => clock.shift() ?? 5 });
    expect(result.elapsedMs).toBe(0);
    expect(result.restMs).toBe(0);
  });

  it.each([
    [{ cpuPercent: 4 }],
    [{ cpuPercent: 51 }],
    [{ cpuPercent: Number.NaN }],
    [{ cpuPercent: "20" as unknown as number }],
    [{ budgetMs: 0.5 }],
    [{ budgetMs: 26 }],
  ])("refuses the budget %j", (options) => {
    expect(() => searchMiningBatch(makeTemplate(), identityFor("qor-devnet-1"), options)).toThrow("Invalid mining CPU budget");
  });

  it("checks the template on every batch", () => {
    expect(() => searchMiningBatch({ ...makeTemplate(), height: "01" }, identityFor("qor-devnet-1"))).toThrow("Invalid mining height");
  });

  it("keeps the target's leading bytes in an unsigned comparison", () => {
    // A target with the top bit set: every digest below it solves, so the first attempt does.
    const template = makeTemplate({ target: `0x${"ff".repeat(32)}` });
    const result = searchMiningBatch(template, identityFor("qor-devnet-1"), { nonce: 7n });
    expect(result).toMatchObject({ attempts: 1, nonce: 8n });
    expect(hexToBytes(result.proof!).at(-1)).toBe(7);
  });
});
