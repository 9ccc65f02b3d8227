import { describe, expect, it } from "vitest";
import { identityRecord } from "../../../test/support/identity";
import { MarketplaceClient } from "./marketplace-client";

const ITEMS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const MARKET = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const ACCOUNT = "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB";

// A runner that records every use of the node; the checks below must fail before any.
function recordingRunner() {
  const used: string[] = [];
  const note = (name: string) => async () => {
    used.push(name);
    throw new Error(`${name} reached the node`);
  };
  const provider = { getBlock: note("getBlock"), send: note("send"), call: note("call"), getNetwork: note("getNetwork") };
  return { used, runner: { provider, call: note("call"), sendTransaction: note("sendTransaction"), estimateGas: note("estimateGas") } };
}

function client(options: Record<string, unknown> = {}) {
  const { used, runner } = recordingRunner();
  const made = new MarketplaceClient({
    itemsAddress: ITEMS.toLowerCase(),
    marketplaceAddress: MARKET,
    account: ACCOUNT,
    runner: runner as never,
    networkIdentity: identityRecord(),
    ...options,
  });
  return { used, made };
}

describe("MarketplaceClient", () => {
  it("holds checksummed addresses and checks identity, then addresses, at construction", () => {
    expect(client().made.itemsAddress).toBe(ITEMS);
    expect(() => client({ networkIdentity: null, itemsAddress: "bad" })).toThrow(expect.objectContaining({ code: "NETWORK_IDENTITY_INVALID" }));
    expect(() => client({ chainId: 1 })).toThrow(expect.objectContaining({ code: "NETWORK_CHAIN_ID_MISMATCH" }));
    expect(() => client({ account: `0x${"0".repeat(40)}` })).toThrow(expect.objectContaining({ code: "ZERO_MARKET_ADDRESS" }));
  });

  it.each([
    ["a total of 2 × 2^255", (c: MarketplaceClient) => c.createListing({ tokenId: "1", quantity: "2", unitPriceWei: (2n ** 255n).toString(), expiresAt: "1900000000" }), "INVALID_MARKET_INTEGER", "Total price exceeds uint256"],
    ["an expiry of 2^64", (c: MarketplaceClient) => c.createListing({ tokenId: "1", quantity: "1", unitPriceWei: "1", expiresAt: (2n ** 64n).toString() }), "INVALID_MARKET_INTEGER", "Expiry is outside the supported range"],
    ["approval given as the text true", (c: MarketplaceClient) => c.setApproval("true"), "INVALID_APPROVAL", "Approval must be explicit"],
    ["listing id 0", (c: MarketplaceClient) => c.getListing("0"), "INVALID_MARKET_INTEGER", "Listing ID is outside the supported range"],
    ["a transfer to the zero address", (c: MarketplaceClient) => c.transferItem(`0x${"0".repeat(40)}`, "1", "1"), "ZERO_MARKET_ADDRESS", "Contract and account addresses must be nonzero"],
    ["a transfer of quantity 0", (c: MarketplaceClient) => c.transferItem(ACCOUNT, "1", "0"), "INVALID_MARKET_INTEGER", "Quantity is outside the supported range"],
    ["a purchase without a confirmed total", (c: MarketplaceClient) => c.buy("1", "1", "0"), "INVALID_MARKET_INTEGER", "Confirmed total is outside the supported range"],
  ])("refuses %s before any call to the node", async (_name, run, code, message) => {
    const { used, made } = client();
    await expect(run(made)).rejects.toMatchObject({ name: "MarketplaceError", code, message });
    expect(used).toEqual([]);
  });
});
