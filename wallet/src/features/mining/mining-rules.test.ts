import { describe, expect, it } from "vitest";
import { buildMiningProof, bytesToHex, miningPowDigest, validateMiningApiUrl, validateMiningIdentity, verifyMiningTemplate } from "./mining-rules";
import { GENESIS, makeTemplate, PAYOUT } from "../../../test/support/mining-templates";
import { templateFixture } from "../../../test/support/template-fixture";

const URL_TEXT = "Mining API requires HTTPS or loopback HTTP without credentials, query or path";

describe("validateMiningApiUrl", () => {
  it.each([
    ["http://127.0.0.1:8791", "http://127.0.0.1:8791"],
    ["https://mine.example/", "https://mine.example"],
    ["https://mine.example:8443", "https://mine.example:8443"],
    ["https://mine.example:443/", "https://mine.example"],
    ["http://localhost:8791/", "http://localhost:8791"],
    ["http://LOCALHOST:8791", "http://localhost:8791"],
    ["http://127.1:8791", "http://127.0.0.1:8791"],
    ["http://[::1]:8791", "http://[::1]:8791"],
    ["https://mine.example/?", "https://mine.example"],
    ["https://mine.example/#", "https://mine.example"],
  ])("accepts %s as %s", (url, origin) => {
    expect(validateMiningApiUrl(url)).toBe(origin);
  });

  it.each([
    "http://mine.example",
    "http://127.0.0.2:8791",
    "http://192.168.1.10:8791",
    "https://mine.example/api",
    "https://mine.example/?a=1",
    "https://user@mine.example",
    "https://:secret@mine.example",
    "https://mine.example/#top",
    "ftp://mine.example",
  ])("refuses %s", (url) => {
    expect(() => validateMiningApiUrl(url)).toThrow(URL_TEXT);
  });

  it("passes the URL parser's own error for a text that is no URL", () => {
    expect(() => validateMiningApiUrl("not a url")).toThrow(TypeError);
  });
});

describe("validateMiningIdentity", () => {
  const base = { chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT.toLowerCase() };

  it("keeps chain and genesis and checksums the payout", () => {
    expect(validateMiningIdentity(base)).toEqual({ chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT });
  });

  it.each([
    [{ chainId: "" }, "Invalid mining chain ID"],
    [{ chainId: undefined }, "Invalid mining chain ID"],
    [{ chainId: "x".repeat(51) }, "Invalid mining chain ID"],
    [{ chainId: "ü".repeat(26) }, "Invalid mining chain ID"],
    [{ genesisHash: GENESIS.toUpperCase().replace("0X", "0x") }, "Expected genesis fingerprint is required"],
    [{ genesisHash: `0x${"0".repeat(64)}` }, "Expected genesis fingerprint is required"],
    [{ genesisHash: undefined }, "Expected genesis fingerprint is required"],
    [{ payout: `0x${"0".repeat(40)}` }, "Mining payout cannot be zero"],
    [{ payout: "0x8ba1f109551bD432803012645Ac136ddd64dba72" }, /bad address checksum/],
    [{ payout: "0x1234" }, /invalid address/],
    [{ chainId: 7 }, /invalid string value/],
    [{ chainId: "\ud800x" }, /invalid surrogate pair/],
  ])("refuses %j", (change, text) => {
    expect(() => validateMiningIdentity({ ...base, ...change })).toThrow(text);
  });

  it("takes 50 bytes of chain id, counting UTF-8 bytes", () => {
    expect(validateMiningIdentity({ ...base, chainId: "ü".repeat(25) }).chainId).toBe("ü".repeat(25));
  });
});

describe("verifyMiningTemplate", () => {
  const identity = { chainId: "qor-devnet-1", genesisHash: GENESIS };
  const good = makeTemplate();

  it("gives the shared fixture's work bytes", () => {
    const { template } = templateFixture;
    expect(bytesToHex(verifyMiningTemplate(template, template as never))).toBe(templateFixture.workBytes);
  });

  it.each([
    ["1", "1"],
    ["2^63 - 1", "9223372036854775807"],
  ])("accepts height %s", (_name, height) => {
    expect(verifyMiningTemplate(makeTemplate({ height }), identity).length).toBe(168);
  });

  it("checks the digest over the whole work, to the id's last digit", () => {
    // Chain ids of 1 and 50 bytes: work of 157 and 206 bytes, three and four SHA-256 blocks.
    for (const chainId of ["q", "c".repeat(50)]) {
      const template = makeTemplate({ chainId });
      expect(verifyMiningTemplate(template, { chainId, genesisHash: GENESIS }).length).toBe(156 + chainId.length);
      const id = template.id!;
      const flip = (at: number) => id.slice(0, at) + (id[at] === "0" ? "1" : "0") + id.slice(at + 1);
      for (const at of [2, 40, 65]) {
        expect(() => verifyMiningTemplate({ ...template, id: flip(at) }, { chainId, genesisHash: GENESIS })).toThrow("Mining template digest mismatch");
      }
    }
  });

  it("ignores members of other names", () => {
    expect(() => verifyMiningTemplate({ ...good, extra: { deep: true } }, identity)).not.toThrow();
  });

  it.each([
    [null, "Unsupported mining template"],
    ["text", "Unsupported mining template"],
    [{ ...good, schema: "qor-mining-template/v2" }, "Unsupported mining template"],
    [{ ...good, algorithm: "scrypt" }, "Unsupported mining template"],
    [{ ...good, chainId: "qor-devnet-2" }, "Mining network identity mismatch"],
    [{ ...good, genesisHash: good.genesisHash!.replace("2a", "2A") }, "Mining network identity mismatch"],
    [{ ...good, height: "0" }, "Invalid mining height"],
    [{ ...good, height: "01" }, "Invalid mining height"],
    [{ ...good, height: "9223372036854775808" }, "Invalid mining height"],
    [{ ...good, height: 100 }, "Invalid mining height"],
    [{ ...good, id: good.id!.toUpperCase().replace("0X", "0x") }, "Invalid mining id"],
    [{ ...good, parentHash: "0x11" }, "Invalid mining parentHash"],
    [{ ...good, transactionsHash: undefined }, "Invalid mining transactionsHash"],
    [{ ...good, target: `0x${"0".repeat(64)}` }, "Mining target cannot be zero"],
    [{ ...good, id: `0x${"11".repeat(32)}` }, "Mining template digest mismatch"],
  ])("refuses %j", (template, text) => {
    expect(() => verifyMiningTemplate(template, identity)).toThrow(text);
  });
});

describe("buildMiningProof and miningPowDigest", () => {
  it("give the shared fixture's proof and digest", () => {
    const proof = buildMiningProof(templateFixture.payout, BigInt(templateFixture.nonce));
    expect(bytesToHex(proof)).toBe(templateFixture.proof);
    expect(miningPowDigest(Uint8Array.from(Buffer.from(templateFixture.workBytes.slice(2), "hex")), proof)).toBe(templateFixture.digest);
  });

  it.each([
    [PAYOUT, -1n],
    [PAYOUT, 1n << 64n],
    [PAYOUT, 5 as unknown as bigint],
    [`0x${"0".repeat(40)}`, 1n],
    ["0x1234", 1n],
  ])("refuses payout %s with nonce %s", (payout, nonce) => {
    expect(() => buildMiningProof(payout, nonce)).toThrow("Invalid mining proof payout or nonce");
  });

  it("writes the largest nonce big-endian", () => {
    expect(bytesToHex(buildMiningProof(PAYOUT, (1n << 64n) - 1n)).slice(-16)).toBe("ff".repeat(8));
  });
});
