import { describe, expect, it } from "vitest";
import { validateRelayReceipt, validateRelayRequest, validateRelayerInfo } from "./relay-records.ts";

const DISTRIBUTOR = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
const ACCOUNT = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const RELAYER = "0x3c44cdddb6a900fa2b585dd299e03d12fa4293bc";
const NODE = `0x${"ab".repeat(32)}`;

const request = () => ({
  schema: "qor.reward-relay-request/v1",
  distributor: DISTRIBUTOR,
  epochId: "7",
  index: 0,
  account: ACCOUNT,
  amountWei: "1500",
  proof: [NODE],
});
const receipt = () => ({
  schema: "qor.reward-relay-receipt/v1",
  status: "confirmed",
  chainId: "42801",
  distributor: DISTRIBUTOR.toUpperCase().replace("0X", "0x"),
  account: ACCOUNT.toLowerCase(),
  relayerAddress: RELAYER,
  epochId: "7",
  amountWei: "1500",
  index: 0,
  blockNumber: 12,
  transactionHash: NODE,
});
const info = () => ({
  schema: "qor.reward-relayer-service/v1",
  chainId: "42801",
  relayerAddress: RELAYER,
  minimumClaimWei: "0",
  maxFeeWeiPerClaim: "1000",
  maxDailyFeeWei: "100000",
  maxGasLimit: "500000",
  distributors: ["0x0000000000000000000000000000000000000001", DISTRIBUTOR],
});

describe("relay records", () => {
  it("give back the very record they were given", () => {
    const sent = request();
    expect(validateRelayRequest(sent)).toBe(sent);
    const answer = receipt();
    expect(validateRelayReceipt(answer, { request: sent, expectedChainId: 42801n })).toBe(answer);
    expect(validateRelayReceipt(answer, { expectedChainId: "42801" })).toBe(answer);
    const description = info();
    expect(validateRelayerInfo(description, { expectedChainId: 42801 })).toBe(description);
  });

  it.each<[string, Record<string, unknown> | unknown, string]>([
    ["no object", null, "INVALID_RELAY_REQUEST"],
    ["a missing proof", (({ proof: _, ...rest }) => rest)(request()), "INVALID_RELAY_REQUEST_FIELDS"],
    ["a wrong schema", { ...request(), schema: "qor.reward-relay-request/v2" }, "INVALID_RELAY_REQUEST_SCHEMA"],
    // The distributor is checked before the account, whatever their order in the record.
    ["a bad distributor and account", { ...request(), distributor: "0x1", account: "0x2" }, "INVALID_RELAY_DISTRIBUTOR"],
    ["a bad account", { ...request(), account: ACCOUNT.slice(0, 41) }, "INVALID_RELAY_ACCOUNT"],
    ["epoch 0", { ...request(), epochId: "0" }, "INVALID_RELAY_EPOCH"],
    ["a 79-digit amount", { ...request(), amountWei: "1".repeat(79) }, "INVALID_RELAY_AMOUNT"],
    ["an amount above uint256", { ...request(), amountWei: (1n << 256n).toString() }, "INVALID_RELAY_AMOUNT"],
    ["a negative index", { ...request(), index: -1 }, "INVALID_RELAY_INDEX"],
    ["65 proof nodes", { ...request(), proof: Array(65).fill(NODE) }, "INVALID_RELAY_PROOF"],
    ["a short proof node", { ...request(), proof: ["0xab"] }, "INVALID_RELAY_PROOF"],
  ])("a request with %s fails with %s", (_name, value, code) => {
    expect(() => validateRelayRequest(value)).toThrowError(expect.objectContaining({ name: "RewardRelayProtocolError", code, message: code }));
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["status pending", { ...receipt(), status: "pending" }, "INVALID_RELAY_RECEIPT"],
    ["block 0", { ...receipt(), blockNumber: 0 }, "INVALID_RELAY_RECEIPT"],
    ["a short hash", { ...receipt(), transactionHash: "0x12" }, "INVALID_RELAY_RECEIPT"],
    ["an extra member", { ...receipt(), fee: "1" }, "INVALID_RELAY_RECEIPT_FIELDS"],
    ["chain 0", { ...receipt(), chainId: "0" }, "INVALID_RELAY_RECEIPT_CHAIN"],
    ["a bad relayer", { ...receipt(), relayerAddress: "relayer" }, "INVALID_RELAY_RECEIPT_RELAYER"],
    ["a bad amount", { ...receipt(), amountWei: "01" }, "INVALID_RELAY_RECEIPT_AMOUNT"],
    ["another chain", { ...receipt(), chainId: "1" }, "UNEXPECTED_RELAY_RECEIPT_CHAIN"],
    ["another account", { ...receipt(), account: RELAYER }, "RELAY_RECEIPT_REQUEST_MISMATCH"],
    ["another epoch", { ...receipt(), epochId: "8" }, "RELAY_RECEIPT_REQUEST_MISMATCH"],
    ["another index", { ...receipt(), index: 1 }, "RELAY_RECEIPT_REQUEST_MISMATCH"],
    ["another amount", { ...receipt(), amountWei: "1501" }, "RELAY_RECEIPT_REQUEST_MISMATCH"],
  ])("a receipt with %s fails with %s", (_name, value, code) => {
    expect(() => validateRelayReceipt(value, { request: request(), expectedChainId: "42801" })).toThrowError(expect.objectContaining({ code }));
  });

  it("checks the request given with a receipt by the request's own rules", () => {
    expect(() => validateRelayReceipt(receipt(), { request: { ...request(), index: 1.5 } })).toThrowError(
      expect.objectContaining({ code: "INVALID_RELAY_INDEX" }),
    );
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["a wrong schema", { ...info(), schema: "qor.reward-relayer/v1" }, "INVALID_RELAYER_INFO_SCHEMA"],
    ["chain 0", { ...info(), chainId: "0" }, "INVALID_RELAYER_CHAIN"],
    ["a bad relayer address", { ...info(), relayerAddress: "0x" }, "INVALID_RELAYER_ADDRESS"],
    ["a negative minimum", { ...info(), minimumClaimWei: "-1" }, "INVALID_RELAYER_MINIMUM"],
    ["fee cap 0", { ...info(), maxFeeWeiPerClaim: "0" }, "INVALID_RELAYER_FEE_CAP"],
    ["daily cap 0", { ...info(), maxDailyFeeWei: "0" }, "INVALID_RELAYER_DAILY_CAP"],
    ["gas cap 0", { ...info(), maxGasLimit: "0" }, "INVALID_RELAYER_GAS_CAP"],
    ["no distributors", { ...info(), distributors: [] }, "INVALID_RELAYER_DISTRIBUTORS"],
    ["one distributor twice in two cases", { ...info(), distributors: [DISTRIBUTOR, DISTRIBUTOR.toUpperCase().replace("0X", "0x")] }, "INVALID_RELAYER_DISTRIBUTORS"],
    ["descending distributors", { ...info(), distributors: [DISTRIBUTOR, "0x0000000000000000000000000000000000000001"] }, "INVALID_RELAYER_DISTRIBUTORS"],
    ["101 distributors", { ...info(), distributors: Array.from({ length: 101 }, (_, i) => `0x${i.toString(16).padStart(40, "0")}`) }, "INVALID_RELAYER_DISTRIBUTORS"],
    ["another chain", { ...info(), chainId: "5" }, "UNEXPECTED_RELAYER_CHAIN"],
  ])("a relayer info with %s fails with %s", (_name, value, code) => {
    expect(() => validateRelayerInfo(value, { expectedChainId: "42801" })).toThrowError(expect.objectContaining({ code }));
  });
});
