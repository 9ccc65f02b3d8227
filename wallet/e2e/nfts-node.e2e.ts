// The NFTs page in Chromium on the local EVM node, with a network-test build, a catalog on its
// loopback port that also hosts the signed metadata and pictures: inventory paging, the item with
// verified metadata and picture, transfer, approval, listing, purchase, proceeds and withdrawal,
// each behind its question, and a marketplace hand-off link.
import { Contract, Wallet, parseEther, sha256 } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { NODE_URL, fund, setUpLocalChain, type LocalChain } from "../test/node/local-chain.ts";
import { deployMarket, signedMetadata, type MarketChain } from "../test/node/market-chain.ts";
import { startLoopbackService, type LoopbackService } from "../test/support/loopback-service.ts";
import { solidPng } from "../test/support/png.ts";
import { artifactPath } from "./support/browser";
import type { NetworkTestSite } from "./support/network-test-build";
import { createWallet, openNetworkTestPage, type NetworkTestPage } from "./support/network-test-page";

const PASSWORD = "correct horse battery";
const CATALOG_PORT = 8800;
const RECIPIENT = "0x000000000000000000000000000000000000dEaD";
const HASH = /0x[0-9a-f]{64}$/;

describe.skipIf(!NODE_URL)("NFTs page on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let market: MarketChain;
  let catalog: LoopbackService;
  let opened: NetworkTestPage;
  let site: NetworkTestSite;
  let page: Page;
  let problems: string[];
  let address = "";
  const questions: string[] = [];
  const picture = solidPng(6, 4);
  const files = new Map<string, { type: string; body: string | Uint8Array }>();
  const outsider = Wallet.createRandom();

  const tokenPath = (token: number) => `/metadata/${token.toString(16).padStart(64, "0")}.json`;
  const inventoryItem = (token: number, quantity: string) => ({
    uri: `${catalog.origin}/metadata/{id}.json`,
    tokenId: String(token),
    collectionId: "1",
    itemId: String(token),
    maxSupply: "100",
    supply: "10",
    quantity,
  });

  beforeAll(async () => {
    chain = await setUpLocalChain();
    catalog = await startLoopbackService(CATALOG_PORT, async (url) => {
      const inventory = /^\/v1\/inventory\/(0x[0-9a-fA-F]{40})$/.exec(url.pathname);
      if (inventory) {
        // One item a page, so the page has to follow the cursor.
        const first = url.searchParams.get("after") === "0";
        return {
          type: "application/json",
          body: JSON.stringify({
            schema: "qor-marketplace-index/v1",
            chainId: "42801",
            networkIdentity: chain.identity,
            itemsAddress: market.itemsAddress,
            marketplaceAddress: market.marketplaceAddress,
            indexedBlock: await market.provider.getBlockNumber(),
            indexedBlockHash: (await market.provider.getBlock("latest"))!.hash,
            account: inventory[1],
            items: first ? [inventoryItem(1, "5")] : [inventoryItem(2, "2")],
            next: first ? "1" : null,
          }),
        };
      }
      return files.get(url.pathname) ?? null;
    });
    market = await deployMarket(chain, `${catalog.origin}/metadata/{id}.json`);
    const payload = (token: number) => ({
      chainId: "42801",
      itemsAddress: market.itemsAddress.toLowerCase(),
      tokenId: String(token),
      name: `Schwert <${token}>`,
      description: "Geschmiedet im Morgengrauen",
      image: { url: `${catalog.origin}/images/${token}.png`, sha256: sha256(picture), mimeType: "image/png" },
      attributes: [{ trait_type: "Seltenheit", value: "Selten" }],
    });
    files.set(tokenPath(1), { type: "application/json", body: JSON.stringify(await signedMetadata(market.publisher, payload(1))) });
    // Token 2 is signed by a key without METADATA_ROLE.
    files.set(tokenPath(2), { type: "application/json", body: JSON.stringify(await signedMetadata(Wallet.createRandom(), payload(2))) });
    for (const token of [1, 2]) files.set(`/images/${token}.png`, { type: "image/png", body: picture });
    await fund(outsider.address, parseEther("10"));

    opened = await openNetworkTestPage({ networkIdentity: chain.identity, defaultRpcUrl: NODE_URL }, questions);
    ({ site, page, problems } = opened);
  });

  afterAll(async () => {
    market?.provider.destroy();
    await opened?.close();
    await catalog?.close();
    await chain?.restore();
  });

  const status = () => page.locator("#status").textContent();
  const clearStatus = () => page.evaluate(() => void (document.getElementById("status")!.textContent = ""));
  const outsiderMarket = () => market.marketplace.connect(outsider.connect(market.provider)) as Contract;

  it("creates a wallet that holds items", async () => {
    address = await createWallet(page, PASSWORD);
    await fund(address, parseEther("100"));
    await market.send(market.items, "mint", address, 1, 5);
    await market.send(market.items, "mint", address, 2, 2);
    await market.send(market.items, "mint", outsider.address, 3, 4);
    await page.goto(`${site.origin}index.html#wallet-nfts`);
    expect(await page.locator("#inventory-catalog").inputValue()).toBe("http://127.0.0.1:8800");
    await page.fill("#items-address", market.itemsAddress);
    await page.fill("#marketplace-address", market.marketplaceAddress);
  });

  it("pages through the inventory and shows an item with verified metadata and picture", async () => {
    await page.click("#load-inventory");
    await expect.poll(status).toMatch(/^NFT-Inventar aus Block \d+ geladen\./);
    expect(await page.locator("#inventory-next").isDisabled()).toBe(false);
    await page.click("#inventory-next");
    await expect.poll(() => page.locator("#nft-inventory .catalog-item").count()).toBe(2);
    expect(await page.locator("#inventory-next").isDisabled()).toBe(true);
    expect(await page.locator("#nft-inventory .catalog-item p").allTextContents()).toEqual([
      "Collection 1 · Item 1 · Bestand 5",
      "Collection 1 · Item 2 · Bestand 2",
    ]);

    await page.locator("#nft-inventory .catalog-item button").first().click();
    await expect.poll(() => page.locator("#nft-details").textContent()).toBe(
      `Token-ID: 1\nMein Bestand: 5\nMarketplace-Freigabe: nicht erteilt\nMetadaten-URI: ${catalog.origin}/metadata/{id}.json`,
    );
    expect(await page.locator("#listing-form [name=tokenId]").inputValue()).toBe("1");
    await page.click("#nft-metadata .nft-metadata button");
    await expect.poll(() => page.locator("#nft-metadata .nft-metadata").getAttribute("data-verified"), { timeout: 20_000 }).toBe("true");
    expect(await page.locator("#nft-metadata h3").textContent()).toBe("Schwert <1>");
    expect(await page.locator("#nft-metadata .hint").textContent()).toMatch(
      new RegExp(`^Signatur und METADATA_ROLE geprüft: ${market.publisher.address} · Block \\d+ · Bild-Digest geprüft$`),
    );
    const image = page.locator("#nft-metadata img.verified-nft-image");
    expect(await image.evaluate((node: HTMLImageElement) => [node.src.startsWith("blob:"), node.naturalWidth, node.naturalHeight])).toEqual([true, 6, 4]);
    await page.locator("#nft-metadata").screenshot({ path: artifactPath("nfts", "verified-metadata.png") });
  });

  it("shows metadata signed without METADATA_ROLE as unverified and never loads its picture", async () => {
    await page.fill("#nft-form [name=tokenId]", "2");
    await page.click("#nft-form button[type=submit]");
    await expect.poll(() => page.locator("#nft-details").textContent()).toMatch(/^Token-ID: 2\n/);
    await page.click("#nft-metadata .nft-metadata button");
    await expect.poll(() => page.locator("#nft-metadata .nft-metadata").getAttribute("data-verified"), { timeout: 20_000 }).toBe("false");
    expect(await page.locator("#nft-metadata .hint").textContent()).toBe("Metadaten nicht bestätigt: NFT metadata signer does not hold METADATA_ROLE");
    expect(await page.locator("#nft-metadata img").count()).toBe(0);
    expect(catalog.requests.filter((request) => request.startsWith("/images/2"))).toEqual([]);
  });

  it("approves the marketplace and transfers an item, each after its question", async () => {
    await clearStatus();
    await page.click("#approve-marketplace");
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^NFT-Freigabe erteilt: 0x/);
    expect(questions.at(-1)).toBe(`Marketplace ${market.marketplaceAddress} Zugriff auf ALLE NFTs im Contract ${market.itemsAddress} erlauben?`);

    await page.fill("#nft-transfer-form [name=tokenId]", "2");
    await page.fill("#nft-transfer-form [name=quantity]", "1");
    await page.fill("#nft-transfer-form [name=recipient]", RECIPIENT.toLowerCase());
    await page.click("#nft-transfer-form button[type=submit]");
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^NFT-Übertragung bestätigt: 0x/);
    expect(questions.at(-1)).toBe(`1 × NFT 2 an ${RECIPIENT} übertragen?\nNFT-Contract: ${market.itemsAddress}`);
    expect(await market.items.getFunction("balanceOf")(RECIPIENT, 2)).toBe(1n);
    expect(await page.locator("#nft-inventory .catalog-item").count()).toBe(0);
  });

  it("lists an item, and collects and withdraws the proceeds of a sale", async () => {
    await page.fill("#listing-form [name=tokenId]", "1");
    await page.fill("#listing-form [name=quantity]", "2");
    await page.fill("#listing-form [name=unitPrice]", "0.25");
    await page.fill("#listing-form [name=expiresAt]", "2030-06-01T12:00");
    await page.click("#listing-form button[type=submit]");
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^Angebot 1 erstellt: 0x/);
    expect(questions.at(-1)).toBe(
      `2 × NFT 1 für je 0.25 QOR anbieten?\nMarketplace: ${market.marketplaceAddress}\nNFT-Contract: ${market.itemsAddress}\nGültig bis: 2030-06-01T12:00`,
    );
    expect(await page.locator("#purchase-form [name=listingId]").inputValue()).toBe("1");
    await (await outsiderMarket().getFunction("buy")(1, 1, { value: parseEther("0.25") })).wait(1);

    await page.click("#load-proceeds");
    await expect.poll(() => page.locator("#marketplace-proceeds").textContent()).toBe("Abholbare Verkaufserlöse: 0.25 QOR");
    const before = await market.provider.getBalance(address);
    await page.click("#withdraw-proceeds");
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^Erlöse ausgezahlt: 0x/);
    expect(questions.at(-1)).toBe(`0.25 QOR Verkaufserlöse von ${market.marketplaceAddress} an dein Wallet auszahlen?`);
    expect(await page.locator("#marketplace-proceeds").textContent()).toBe("Verkaufserlöse abgeholt.");
    expect((await market.provider.getBalance(address)) > before).toBe(true);

    await page.click("#cancel-listing");
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^Angebot storniert: 0x/);
    expect(questions.at(-1)).toBe(`Eigenes Angebot 1 auf ${market.marketplaceAddress} stornieren?`);
  });

  it("opens a hand-off link, checks the listing and buys it at the confirmed total", async () => {
    const outsiderItems = market.items.connect(outsider.connect(market.provider)) as Contract;
    await (await outsiderItems.getFunction("setApprovalForAll")(market.marketplaceAddress, true)).wait(1);
    const expiry = (await market.provider.getBlock("latest"))!.timestamp + 86_400;
    await (await outsiderMarket().getFunction("createListing")(3, 4, parseEther("0.1"), expiry)).wait(1);
    const link = new URLSearchParams({
      items: market.itemsAddress.toLowerCase(),
      marketplace: market.marketplaceAddress.toLowerCase(),
      listing: "2",
      networkIdentity: JSON.stringify(chain.identity),
      chainId: "42801",
    });
    await page.goto(`${site.origin}index.html?${link}`);
    await page.fill("#unlock-form [name=password]", PASSWORD);
    await page.click("#unlock-form button[type=submit]");
    await page.locator("#wallet-panel:not([hidden])").waitFor();
    await page.evaluate(() => void (window.location.hash = "#wallet-nfts"));
    expect(await page.locator("#items-address").inputValue()).toBe(market.itemsAddress);
    expect(await page.locator("#purchase-form [name=listingId]").inputValue()).toBe("2");
    expect(await page.locator("#buy-listing").isDisabled()).toBe(true);

    await page.click("#load-listing");
    await expect.poll(status).toBe("Angebot und NFT-Contract auf der Chain geprüft.");
    expect((await page.locator("#listing-details").textContent())!.split("\n").filter((line) => !line.startsWith("Gültig bis"))).toEqual([
      "Angebot: 2",
      `Verkäufer: ${outsider.address}`,
      "NFT: 3",
      "Verfügbare Menge: 4 / 4",
      "Preis je NFT: 0.1 QOR",
      "Status: active",
    ]);
    await page.fill("#purchase-form [name=quantity]", "3");
    await page.click("#buy-listing");
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^NFT-Kauf bestätigt: 0x/);
    expect(await status()).toMatch(HASH);
    expect(questions.at(-1)).toBe(
      `3 × NFT 3 für insgesamt 0.3 QOR zuzüglich Netzwerkgebühr kaufen?\nVerkäufer: ${outsider.address}\nMarketplace: ${market.marketplaceAddress}\nNFT-Contract: ${market.itemsAddress}`,
    );
    expect(await market.items.getFunction("balanceOf")(address, 3)).toBe(3n);
    expect(await page.locator("#buy-listing").isDisabled()).toBe(true);
    expect(await page.locator("#listing-details").textContent()).toBe("Noch kein Angebot geladen.");
  });

  it("raised no page error or policy violation", () => {
    expect(problems).toEqual([]);
  });
});
