// The marketplace client and the wallet core's token operations against the items and
// marketplace stand-ins on the local node: approval, listing, purchase at the confirmed total,
// proceeds, transfers, the listing states, the checks that stop a payment before it is sent, and
// odd call answers and foreign receipts from a hostile node.
import { AbiCoder, Contract, Wallet, encryptKeystoreJson, parseEther, type JsonRpcProvider } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WalletCore } from "../../src/core/wallet-core.ts";
import { itemsContractAbi } from "../../src/features/marketplace/market-contracts.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { NODE_URL, fund, rpc, setUpLocalChain, type LocalChain } from "./local-chain.ts";
import { deployMarket, type MarketChain } from "./market-chain.ts";
import { startHostileNode, type HostileAnswer, type HostileNode, type RpcCall } from "../support/hostile-node.ts";

const PASSWORD = "correct horse battery";
const DAY = 86_400;

async function walletFor(chain: LocalChain, key: Wallet): Promise<WalletCore> {
  await fund(key.address, parseEther("100"));
  const keystore = await encryptKeystoreJson({ address: key.address, privateKey: key.privateKey }, PASSWORD, { scrypt: { N: 1024 } });
  const core = new WalletCore({ storage: new MemoryKeystore(keystore), rpcUrl: NODE_URL, networkIdentity: chain.identity });
  await core.unlock(PASSWORD);
  return core;
}

async function latestTimestamp(provider: JsonRpcProvider): Promise<number> {
  return (await provider.getBlock("latest"))!.timestamp;
}

describe.skipIf(!NODE_URL)("marketplace on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let market: MarketChain;
  let sellerKey: Wallet;
  let buyerKey: Wallet;
  let seller: WalletCore;
  let buyer: WalletCore;
  let config: { itemsAddress: string; marketplaceAddress: string };
  let items: Contract;

  beforeAll(async () => {
    chain = await setUpLocalChain();
    market = await deployMarket(chain, "https://items.example/{id}.json");
    sellerKey = new Wallet(Wallet.createRandom().privateKey, market.provider);
    buyerKey = new Wallet(Wallet.createRandom().privateKey, market.provider);
    [seller, buyer] = await Promise.all([walletFor(chain, sellerKey), walletFor(chain, buyerKey)]);
    config = { itemsAddress: market.itemsAddress.toLowerCase(), marketplaceAddress: market.marketplaceAddress };
    items = new Contract(market.itemsAddress, itemsContractAbi as string[], market.provider);
    for (const [token, amount] of [[1, 5], [2, 3], [3, 5], [4, 1]]) await market.send(market.items, "mint", sellerKey.address, token, amount);
  });

  afterAll(async () => {
    market?.provider.destroy();
    await chain?.restore();
  });

  const expiresIn = async (seconds: number) => String((await latestTimestamp(market.provider)) + seconds);

  it("approves, lists, sells at the confirmed total and pays the proceeds out to the seller", async () => {
    expect(await seller.getNftItem(config, "1")).toEqual({ tokenId: "1", quantity: "5", uri: "https://items.example/{id}.json", approved: false });
    const approval = await seller.setMarketplaceApproval(config, true);
    expect(approval.receipt.status).toBe(1);
    expect((await seller.getNftItem(config, 1)).approved).toBe(true);

    const created = await seller.createMarketplaceListing(config, { tokenId: "1", quantity: "3", unitPriceWei: parseEther("0.25").toString(), expiresAt: await expiresIn(DAY) });
    expect(created).toMatchObject({ listingId: "1", hash: expect.stringMatching(/^0x[0-9a-f]{64}$/) });
    const listing = await buyer.getMarketplaceListing(config, created.listingId);
    expect(listing).toMatchObject({ seller: sellerKey.address, tokenId: "1", remainingQuantity: "3", availableQuantity: "3", unitPriceQor: "0.25", status: "active" });

    const bought = await buyer.buyMarketplaceListing(config, "1", "2", parseEther("0.5").toString());
    expect(bought.blockNumber).toBeGreaterThan(listing.blockNumber);
    expect(await items.getFunction("balanceOf")(buyerKey.address, 1)).toBe(2n);
    expect((await buyer.getMarketplaceListing(config, "1")).remainingQuantity).toBe("1");

    expect(await seller.getMarketplaceProceeds(config)).toEqual({ amountWei: parseEther("0.5").toString(), amountQor: "0.5" });
    const before = await market.provider.getBalance(sellerKey.address);
    const withdrawal = await seller.withdrawMarketplaceProceeds(config);
    const fee = withdrawal.receipt.gasUsed * withdrawal.receipt.gasPrice;
    expect(await market.provider.getBalance(sellerKey.address)).toBe(before + parseEther("0.5") - fee);
    expect((await seller.getMarketplaceProceeds(config)).amountQor).toBe("0.0");

    await seller.transferNft(config, buyerKey.address.toLowerCase(), "2", "1");
    expect(await items.getFunction("balanceOf")(buyerKey.address, 2)).toBe(1n);
    await expect(seller.transferNft(config, buyerKey.address, "2", "3")).rejects.toMatchObject({ code: "NFT_INSUFFICIENT_BALANCE" });
  });

  it("reads while locked with its own identity and account, refuses writes, and ignores a config's identity, account and runner", async () => {
    seller.lock();
    try {
      const foreign = { ...config, networkIdentity: { schema: "other" }, account: buyerKey.address, runner: null };
      expect((await seller.getNftItem(foreign, "3")).quantity).toBe("5");
      await expect(seller.setMarketplaceApproval(config, true)).rejects.toMatchObject({ code: "WALLET_LOCKED", message: "Unlock the wallet before signing" });
    } finally {
      await seller.unlock(PASSWORD);
    }
  });

  it("reads a listing never used as missing, a sold-out expired one as closed, and one expiring at the block time as expired", async () => {
    expect(await buyer.getMarketplaceListing(config, "999")).toMatchObject({ status: "missing", availableQuantity: "0" });
    const soldOut = await seller.createMarketplaceListing(config, { tokenId: "4", quantity: "1", unitPriceWei: "1000", expiresAt: await expiresIn(60) });
    await buyer.buyMarketplaceListing(config, soldOut.listingId, "1", "1000");
    const expiry = await expiresIn(30);
    const atExpiry = await seller.createMarketplaceListing(config, { tokenId: "3", quantity: "1", unitPriceWei: "1000", expiresAt: expiry });
    expect((await buyer.getMarketplaceListing(config, atExpiry.listingId)).status).toBe("active");
    await rpc("evm_setNextBlockTimestamp", [Number(expiry)]);
    await rpc("evm_mine");
    expect((await buyer.getMarketplaceListing(config, atExpiry.listingId)).status).toBe("expired");
    await rpc("evm_increaseTime", [120]);
    await rpc("evm_mine");
    expect((await buyer.getMarketplaceListing(config, soldOut.listingId)).status).toBe("closed");
  });

  it("reads paused and unapproved listings, pinned to one block", async () => {
    const { listingId } = await seller.createMarketplaceListing(config, { tokenId: "3", quantity: "2", unitPriceWei: "1000", expiresAt: await expiresIn(DAY) });
    await market.send(market.marketplace, "pause");
    expect((await buyer.getMarketplaceListing(config, listingId)).status).toBe("paused");
    await market.send(market.marketplace, "unpause");
    await market.send(market.items, "pause");
    expect((await buyer.getMarketplaceListing(config, listingId)).status).toBe("paused");
    await expect(seller.transferNft(config, buyerKey.address, "3", "1")).rejects.toMatchObject({ code: "NFT_PAUSED" });
    await market.send(market.items, "unpause");
    await seller.setMarketplaceApproval(config, false);
    const unapproved = await buyer.getMarketplaceListing(config, listingId);
    expect(unapproved.status).toBe("unapproved");
    expect(unapproved.blockNumber).toBe(await market.provider.getBlockNumber());
    await seller.setMarketplaceApproval(config, true);
  });

  it("stops a purchase beyond the seller's holding and one whose price changed before anything is sent", async () => {
    const { listingId } = await seller.createMarketplaceListing(config, { tokenId: "3", quantity: "5", unitPriceWei: "1000", expiresAt: await expiresIn(DAY) });
    const outsider = Wallet.createRandom().address;
    await seller.transferNft(config, outsider, "3", "3");
    expect(await buyer.getMarketplaceListing(config, listingId)).toMatchObject({ status: "active", remainingQuantity: "5", availableQuantity: "2" });
    const nonce = await market.provider.getTransactionCount(buyerKey.address);
    await expect(buyer.buyMarketplaceListing(config, listingId, "3", "3000")).rejects.toMatchObject({
      code: "LISTING_UNAVAILABLE",
      message: "Listing is no longer available for this quantity",
    });
    const marketplace = market.marketplace.connect(sellerKey) as Contract;
    await (await marketplace.getFunction("setUnitPrice")(listingId, 2000)).wait(1);
    await expect(buyer.buyMarketplaceListing(config, listingId, "1", "1000")).rejects.toMatchObject({
      code: "MARKET_PRICE_CHANGED",
      message: "Payment does not match the confirmed quote",
    });
    expect(await market.provider.getTransactionCount(buyerKey.address)).toBe(nonce);
    await buyer.buyMarketplaceListing(config, listingId, "1", "2000");
    await seller.cancelMarketplaceListing(config, listingId);
    expect((await buyer.getMarketplaceListing(config, listingId)).status).toBe("closed");
  });

  it("fails every operation, reads included, when the marketplace names another items contract", async () => {
    const other = await market.deployItems("https://other.example/{id}.json");
    await market.send(market.marketplace, "setGameItems", await other.getAddress());
    try {
      for (const attempt of [
        () => buyer.getNftItem(config, "1"),
        () => buyer.getMarketplaceListing(config, "1"),
        () => seller.getMarketplaceProceeds(config),
        () => seller.setMarketplaceApproval(config, true),
        () => buyer.getNftMetadata(config, "1"),
      ]) {
        await expect(attempt()).rejects.toMatchObject({ code: "MARKET_ITEMS_MISMATCH", message: "Marketplace is bound to a different NFT contract" });
      }
    } finally {
      await market.send(market.marketplace, "setGameItems", market.itemsAddress);
    }
  });

  describe("through a hostile node", () => {
    let node: HostileNode;
    let hostile: WalletCore;

    beforeAll(async () => {
      node = await startHostileNode(0, NODE_URL);
      const keystore = await encryptKeystoreJson({ address: sellerKey.address, privateKey: sellerKey.privateKey }, PASSWORD, { scrypt: { N: 1024 } });
      hostile = new WalletCore({ storage: new MemoryKeystore(keystore), rpcUrl: node.url, networkIdentity: chain.identity });
      await hostile.unlock(PASSWORD);
    });

    afterAll(async () => {
      hostile?.lock();
      await node?.close();
    });

    const onCall = (answer: (call: RpcCall) => HostileAnswer | null) => (call: RpcCall): HostileAnswer => (call.method === "eth_call" ? (answer(call) ?? { kind: "forward" }) : { kind: "forward" });
    const revert = `0x08c379a0${AbiCoder.defaultAbiCoder().encode(["string"], ["nope"]).slice(2)}`;

    it.each([
      ["short data", "0x12"],
      ["empty data", "0x"],
      ["revert data", revert],
      ["a word too few", `0x${"00".repeat(31)}01`],
    ])("refuses call answers with %s for items and listings", async (_name, data) => {
      node.reset(onCall(() => ({ kind: "alter", change: () => data })));
      await expect(hostile.getNftItem(config, "1")).rejects.toThrow();
      await expect(hostile.getMarketplaceListing(config, "1")).rejects.toThrow();
      node.reset();
      expect((await hostile.getNftItem(config, "1")).tokenId).toBe("1");
    });

    it("never confirms a write with the receipt of another transaction", async () => {
      const other = `0x${"ab".repeat(32)}`;
      node.reset((call) =>
        call.method === "eth_getTransactionReceipt"
          ? { kind: "alter", change: (real) => (real === null ? null : { ...(real as object), transactionHash: other }) }
          : { kind: "forward" },
      );
      await expect(hostile.setMarketplaceApproval(config, true)).rejects.toMatchObject({ code: "MARKET_TRANSACTION_FAILED" });
      node.reset();
    });
  });
});
