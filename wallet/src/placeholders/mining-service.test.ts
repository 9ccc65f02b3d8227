import { describe, expect, it } from "vitest";
import { validateMiningApiUrl, verifyMiningTemplate } from "./mining-service";

describe("validateMiningApiUrl", () => {
  it.each([
    ["http://127.0.0.1:8791", "http://127.0.0.1:8791"],
    ["http://localhost:8791/", "http://localhost:8791"],
    ["http://[::1]:8791", "http://[::1]:8791"],
    ["https://mine.example/", "https://mine.example"],
  ])("accepts %s", (url, origin) => {
    expect(validateMiningApiUrl(url)).toBe(origin);
  });
  it.each(["http://mine.example", "https://mine.example/api", "https://mine.example/?a=1", "https://u:p@mine.example", "https://mine.example/#x"])(
    "refuses %s",
    (url) => {
      expect(() => validateMiningApiUrl(url)).toThrow("Mining API requires HTTPS or loopback HTTP without credentials, query or path");
    },
  );
});

describe("verifyMiningTemplate", () => {
  const hash = `0x${"11".repeat(32)}`;
  const base = { schema: "qor-mining-template/v1", algorithm: "sha256d/v1", id: hash, chainId: "a", genesisHash: hash, height: "1", parentHash: hash, transactionsHash: hash, target: hash };
  it.each([
    [{ algorithm: "scrypt" }, "Unsupported mining template"],
    [{ chainId: "b" }, "Mining network identity mismatch"],
    [{ height: "01" }, "Invalid mining height"],
    [{ height: "9223372036854775808" }, "Invalid mining height"],
    [{ parentHash: "0x11" }, "Invalid mining parentHash"],
    [{ target: `0x${"00".repeat(32)}` }, "Mining target cannot be zero"],
    [{}, "Mining template digest mismatch"],
  ])("%j fails with %s", async (change, message) => {
    await expect(verifyMiningTemplate({ ...base, ...change }, "a", hash)).rejects.toThrow(message);
  });
});
