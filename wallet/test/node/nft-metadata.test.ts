// Signed NFT metadata against the items stand-in on the local node and a loopback host for the
// documents and pictures: a verified load, and the chain changing under it (role revoked, expiry
// passed, the pinned block reorganised) while the picture downloads.
import { Wallet, sha256 } from "ethers";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { NftMetadataLoader, METADATA_ROLE } from "../../src/features/marketplace/nft-metadata-loader.ts";
import { WalletCore } from "../../src/core/wallet-core.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { startLoopbackService, type LoopbackService } from "../support/loopback-service.ts";
import { solidPng } from "../support/png.ts";
import { NODE_URL, rpc, setUpLocalChain, type LocalChain } from "./local-chain.ts";
import { deployMarket, signedMetadata, type MarketChain } from "./market-chain.ts";

const tokenPath = (token: number) => `/metadata/${token.toString(16).padStart(64, "0")}.json`;

describe.skipIf(!NODE_URL)("NFT metadata on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let market: MarketChain;
  let host: LoopbackService;
  let loader: NftMetadataLoader;
  const picture = solidPng(4, 3);
  // What the host serves: path → answer; a hook runs before the picture is answered.
  let files: Map<string, { type: string; body: string | Uint8Array }>;
  let beforePicture: () => Promise<void>;

  const payload = (token: number, image: boolean = true) => ({
    chainId: "42801",
    itemsAddress: market.itemsAddress,
    tokenId: String(token),
    name: `Item ${token}`,
    description: "A verified item",
    image: image ? { url: `${host.origin}/images/${token}.png`, sha256: sha256(picture), mimeType: "image/png" } : null,
    attributes: [{ trait_type: "Rarity", value: "Rare" }],
  });
  const publish = async (token: number, validUntil = "0", by: Pick<Wallet, "signTypedData"> = market.publisher) => {
    files.set(tokenPath(token), { type: "application/json; charset=utf-8", body: JSON.stringify(await signedMetadata(by, payload(token), validUntil)) });
  };
  const latest = async () => (await market.provider.getBlock("latest"))!;

  beforeAll(async () => {
    chain = await setUpLocalChain();
    host = await startLoopbackService(0, async (url) => {
      if (url.pathname.startsWith("/images/")) await beforePicture();
      return files.get(url.pathname) ?? null;
    });
    market = await deployMarket(chain, `${host.origin}/metadata/{id}.json`);
    loader = new NftMetadataLoader({ provider: market.provider, networkIdentity: chain.identity, pageHostname: "127.0.0.1" });
  });

  beforeEach(() => {
    files = new Map();
    for (const token of [1, 2, 3, 4, 5, 6]) files.set(`/images/${token}.png`, { type: "image/png", body: picture });
    beforePicture = async () => undefined;
  });

  afterAll(async () => {
    market?.provider.destroy();
    await host?.close();
    await chain?.restore();
  });

  const load = (token: number) => loader.load({ itemsAddress: market.itemsAddress.toLowerCase(), tokenId: String(token) });

  it("verifies document, signer role and picture at a pinned block", async () => {
    await publish(1);
    const verified = await load(1);
    expect(verified).toMatchObject({
      signer: market.publisher.address,
      validUntil: "0",
      uri: `${host.origin}${tokenPath(1)}`,
      verifiedBlock: (await latest()).number,
      image: { mimeType: "image/png", width: 4, height: 3 },
    });
    expect(verified.payload.name).toBe("Item 1");
    expect(verified.image!.bytes).toEqual(picture);
  });

  it("refuses a document whose signer lacks METADATA_ROLE, one expired at the pinned time, and a picture with another digest", async () => {
    await publish(2, "0", Wallet.createRandom());
    await expect(load(2)).rejects.toThrow("NFT metadata signer does not hold METADATA_ROLE");
    await publish(2, String((await latest()).timestamp));
    await expect(load(2)).rejects.toThrow("NFT metadata has expired");
    await publish(2);
    files.set("/images/2.png", { type: "image/png", body: solidPng(4, 3, [1, 2, 3]) });
    await expect(load(2)).rejects.toThrow("NFT image digest does not match signed metadata");
    files.set("/images/2.png", { type: "image/jpeg", body: picture });
    await expect(load(2)).rejects.toThrow("NFT asset has an unexpected content type");
  });

  it("fails when the role is revoked while the picture downloads", async () => {
    await publish(3);
    beforePicture = () => market.send(market.items, "revokeRole", METADATA_ROLE, market.publisher.address);
    try {
      await expect(load(3)).rejects.toThrow("NFT metadata authority or URI changed during validation");
    } finally {
      await market.send(market.items, "grantRole", METADATA_ROLE, market.publisher.address);
    }
  });

  it("fails when the URI changes or the expiry passes while the picture downloads", async () => {
    await publish(4);
    beforePicture = () => market.send(market.items, "setURI", `${host.origin}/moved/{id}.json`);
    try {
      await expect(load(4)).rejects.toThrow("NFT metadata authority or URI changed during validation");
    } finally {
      await market.send(market.items, "setURI", `${host.origin}/metadata/{id}.json`);
    }
    const now = (await latest()).timestamp;
    await publish(4, String(now + 2));
    beforePicture = async () => {
      await rpc("evm_setNextBlockTimestamp", [now + 5]);
      await rpc("evm_mine");
    };
    await expect(load(4)).rejects.toThrow("NFT metadata expired during validation");
  });

  it("fails when the pinned block is reorganised while the picture downloads", async () => {
    await publish(5);
    const fork = await rpc<string>("evm_snapshot");
    await rpc("evm_mine");
    const pinned = await latest();
    beforePicture = async () => {
      await rpc("evm_revert", [fork]);
      await rpc("evm_setNextBlockTimestamp", [pinned.timestamp + 7]);
      await rpc("evm_mine");
    };
    await expect(load(5)).rejects.toThrow("NFT metadata block was reorganized during validation");
    expect((await latest()).number).toBe(pinned.number);
  });

  it("through the wallet core, refuses a loopback document outside a loopback page, and loads nothing when the item read fails", async () => {
    await publish(6);
    const core = new WalletCore({ storage: new MemoryKeystore(JSON.stringify({ address: market.publisher.address.slice(2) })), rpcUrl: NODE_URL, networkIdentity: chain.identity });
    const config = { itemsAddress: market.itemsAddress, marketplaceAddress: await market.marketplace.getAddress() };
    await expect(core.getNftMetadata(config, "6")).rejects.toThrow("NFT assets require HTTPS or loopback HTTP without credentials");
    const asked = host.requests.length;
    await expect(core.getNftMetadata({ ...config, marketplaceAddress: market.itemsAddress }, "6")).rejects.toMatchObject({ code: "CALL_EXCEPTION" });
    expect(host.requests.length).toBe(asked);
  });
});
