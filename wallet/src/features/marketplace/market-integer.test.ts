import { getIcapAddress } from "ethers";
import { describe, expect, it } from "vitest";
import { parseMarketInteger, requireMarketAddress } from "./market-integer";

describe("parseMarketInteger", () => {
  it.each([
    ["the text 0", "0", {}, 0n],
    ["the number 0", 0, {}, 0n],
    ["the arbitrary-precision 0", 0n, {}, 0n],
    ["78 digits", "9".repeat(77), {}, BigInt("9".repeat(77))],
    ["2^64 − 1 with 64 bits", (2n ** 64n - 1n).toString(), { bits: 64 }, 2n ** 64n - 1n],
    ["the largest safe number", Number.MAX_SAFE_INTEGER, {}, BigInt(Number.MAX_SAFE_INTEGER)],
  ])("accepts %s", (_name, value, options, expected) => {
    expect(parseMarketInteger(value, "Token ID", options)).toBe(expected);
  });

  it.each([
    ["00", "00"],
    ["01", "01"],
    ["+1", "+1"],
    ["-1", "-1"],
    ["1e3", "1e3"],
    ["a leading blank", " 1"],
    ["a hexadecimal text", "0x10"],
    ["the number 1.5", 1.5],
    ["2^53 as a number", 2 ** 53],
    ["a negative arbitrary-precision integer", -1n],
    ["79 digits", "1".repeat(79)],
    ["null", null],
  ])("refuses %s as not canonical", (_name, value) => {
    expect(() => parseMarketInteger(value, "Quantity")).toThrow(
      expect.objectContaining({ name: "MarketplaceError", code: "INVALID_MARKET_INTEGER", message: "Quantity must be a canonical unsigned integer" }),
    );
  });

  it.each([
    ["0 when positive", "0", { positive: true }],
    ["0n when positive", 0n, { positive: true }],
    ["2^64 with 64 bits", (2n ** 64n).toString(), { bits: 64 }],
    ["2^256", (2n ** 256n).toString(), {}],
  ])("refuses %s as out of range", (_name, value, options) => {
    expect(() => parseMarketInteger(value, "Expiry", options)).toThrow(
      expect.objectContaining({ code: "INVALID_MARKET_INTEGER", message: "Expiry is outside the supported range" }),
    );
  });
});

describe("requireMarketAddress", () => {
  it("gives the checksummed form of lower-case, upper-case and ICAP addresses and refuses zero and bad checksums", () => {
    const checksummed = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
    expect(requireMarketAddress(checksummed.toLowerCase())).toBe(checksummed);
    expect(requireMarketAddress(`0x${checksummed.slice(2).toUpperCase()}`)).toBe(checksummed);
    expect(requireMarketAddress(checksummed.slice(2).toLowerCase())).toBe(checksummed);
    expect(requireMarketAddress(getIcapAddress(checksummed))).toBe(checksummed);
    expect(() => requireMarketAddress(`0x${"0".repeat(40)}`)).toThrow(
      expect.objectContaining({ code: "ZERO_MARKET_ADDRESS", message: "Contract and account addresses must be nonzero" }),
    );
    expect(() => requireMarketAddress("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD")).toThrow(/checksum/);
  });
});
