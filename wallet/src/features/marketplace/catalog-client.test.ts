import { describe, expect, it } from "vitest";
import { identityRecord } from "../../../test/support/identity";
import { CatalogClient } from "./catalog-client";

const ITEMS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const MARKET = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const ACCOUNT = "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB";
const identity = identityRecord();

function item(tokenId: string | number = "7", quantity: unknown = "2") {
  return { uri: "https://cdn.example/{id}.json", tokenId, collectionId: "1", itemId: "3", maxSupply: "100", supply: "10", quantity };
}

function reply(overrides: Record<string, unknown> = {}) {
  return {
    schema: "qor-marketplace-index/v1",
    chainId: "42801",
    networkIdentity: identity,
    itemsAddress: ITEMS.toLowerCase(),
    marketplaceAddress: MARKET,
    indexedBlock: 120,
    indexedBlockHash: `0x${"cd".repeat(32)}`,
    account: ACCOUNT.toLowerCase(),
    items: [item()],
    next: null,
    ...overrides,
  };
}

function catalog(body: unknown, options: { status?: number; url?: string; configured?: boolean } = {}) {
  const requests: string[] = [];
  const text = typeof body === "string" ? body : JSON.stringify(body);
  const client = new CatalogClient({
    url: options.url ?? "http://localhost:8800/",
    configuration: options.configured === false ? null : { itemsAddress: ITEMS, marketplaceAddress: MARKET.toLowerCase() },
    networkIdentity: identity,
    fetch: (async (url: string, init: RequestInit) => {
      requests.push(url);
      expect(init).toMatchObject({ redirect: "error", credentials: "omit", cache: "no-store" });
      return new Response(text, { status: options.status ?? 200 });
    }) as unknown as typeof fetch,
  });
  return { client, requests };
}

describe("CatalogClient construction", () => {
  it.each([
    ["plain http on a private-network host", "http://192.168.1.5:8800"],
    ["an https address with a user name", "https://user@catalog.example"],
    ["a query", "https://catalog.example/?x=1"],
    ["a fragment", "https://catalog.example/#top"],
  ])("refuses %s", (_name, url) => {
    expect(() => catalog(reply(), { url })).toThrow("Catalog requires HTTPS or loopback HTTP without credentials");
  });

  it("needs an approved identity before anything else", () => {
    expect(() => new CatalogClient({ url: "nonsense", networkIdentity: null })).toThrow(expect.objectContaining({ code: "NETWORK_IDENTITY_INVALID" }));
  });
});

describe("CatalogClient.inventory", () => {
  it("asks for the checksummed account after the base path with one slash, and passes unlisted members on", async () => {
    const { client, requests } = catalog(reply({ items: [{ ...item(), rarity: "gold" }], next: "30", operator: "x" }), { url: "https://catalog.example/market/" });
    const page = await client.inventory(ACCOUNT.toLowerCase(), "5", { limit: 2 });
    expect(requests).toEqual([`https://catalog.example/market/v1/inventory/${ACCOUNT}?after=5&limit=2`]);
    expect(page.next).toBe("30");
    expect(page.operator).toBe("x");
    expect(page.items[0]).toMatchObject({ rarity: "gold", quantity: "2" });
  });

  it("goes to the host followed directly by the path for a loopback base with a trailing slash", async () => {
    const { client, requests } = catalog(reply());
    await client.inventory(ACCOUNT);
    expect(requests).toEqual([`http://localhost:8800/v1/inventory/${ACCOUNT}?after=0&limit=24`]);
  });

  it.each([
    ["a reply of 1,048,577 bytes", `${JSON.stringify(reply())}${" ".repeat(1_048_577 - JSON.stringify(reply()).length)}`, "Catalog response exceeds limit"],
    ["next equal to the cursor", reply({ next: "0" }), "Invalid catalog inventory or pagination"],
    ["next missing", (({ next: _n, ...rest }) => rest)(reply()), "Invalid catalog inventory or pagination"],
    ["next as a number", reply({ next: 30 }), "Invalid catalog inventory or pagination"],
    ["next with a leading zero", reply({ next: "030" }), "Catalog cursor must be a canonical unsigned integer"],
    ["indexedBlock as a text of digits", reply({ indexedBlock: "120" }), "Invalid catalog identity or checkpoint"],
    ["indexedBlock 0", reply({ indexedBlock: 0 }), "Invalid catalog identity or checkpoint"],
    ["an upper-case block hash", reply({ indexedBlockHash: `0x${"CD".repeat(32)}` }), "Invalid catalog identity or checkpoint"],
    ["another schema", reply({ schema: "qor-marketplace-index/v2" }), "Invalid catalog identity or checkpoint"],
    ["the chain id as a number", reply({ chainId: 42801 }), "Invalid catalog identity or checkpoint"],
    ["another identity", reply({ networkIdentity: identityRecord({ evmAnchor: { number: "1", hash: `0x${"ef".repeat(32)}` } }) }), "Catalog network identity differs from the approved configuration"],
    ["other contracts", reply({ marketplaceAddress: ITEMS }), "Catalog belongs to different NFT contracts"],
    ["another account", reply({ account: MARKET }), "Invalid catalog inventory or pagination"],
    ["one more item than the limit", reply({ items: [item("1"), item("2"), item("3")] }), "Invalid catalog inventory or pagination"],
    ["an item of quantity 0", reply({ items: [item("1", "0")] }), "NFT quantity is outside the supported range"],
    ["an item without a uri", reply({ items: [{ ...item(), uri: undefined }] }), "Invalid NFT metadata URI"],
    ["an item uri of 4097 characters", reply({ items: [{ ...item(), uri: "u".repeat(4097) }] }), "Invalid NFT metadata URI"],
    ["an item supply of 2^256", reply({ items: [{ ...item(), supply: (2n ** 256n).toString() }] }), "supply is outside the supported range"],
  ])("refuses %s", async (_name, body, message) => {
    await expect(catalog(body).client.inventory(ACCOUNT, "0", { limit: 2 })).rejects.toThrow(message);
  });

  it("names the status of a failed answer and checks the limit before asking", async () => {
    await expect(catalog("", { status: 503 }).client.inventory(ACCOUNT)).rejects.toThrow("Catalog unavailable (HTTP 503)");
    const { client, requests } = catalog(reply());
    await expect(client.inventory(ACCOUNT, "0", { limit: 101 })).rejects.toThrow("Page limit must be between 1 and 100");
    await expect(client.inventory(ACCOUNT, "-1")).rejects.toThrow("Inventory cursor must be a canonical unsigned integer");
    expect(requests).toEqual([]);
  });

  it("takes replies naming other contracts when none are configured", async () => {
    const page = await catalog(reply({ itemsAddress: MARKET }), { configured: false }).client.inventory(ACCOUNT);
    expect(page.items).toHaveLength(1);
  });
});

describe("CatalogClient.listings", () => {
  const entry = (overrides: Record<string, unknown> = {}) => ({
    listingId: "4",
    tokenId: "7",
    remainingQuantity: "5",
    availableQuantity: 2,
    unitPriceWei: "250000000000000000",
    expiresAt: "1900000000",
    seller: ACCOUNT,
    status: "active",
    item: item("7"),
    ...overrides,
  });

  it("asks with cursor, limit and filter and checks each entry", async () => {
    const { client, requests } = catalog(reply({ listings: [entry()], next: "9" }));
    const page = await client.listings("3", { limit: 5, active: false });
    expect(requests).toEqual(["http://localhost:8800/v1/listings?after=3&limit=5&active=false"]);
    expect(page.listings).toHaveLength(1);
  });

  it.each([
    ["a closed listing on an active page", entry({ status: "closed" }), "Catalog returned an invalid listing status"],
    ["an item of another token", entry({ item: item("8") }), "Catalog NFT identifier mismatch"],
    ["the token as a number beside the item's text", entry({ tokenId: 7 }), "Catalog NFT identifier mismatch"],
    ["a negative price", entry({ unitPriceWei: "-1" }), "unitPriceWei must be a canonical unsigned integer"],
  ])("refuses %s", async (_name, listing, message) => {
    await expect(catalog(reply({ listings: [listing] })).client.listings()).rejects.toThrow(message);
  });

  it("refuses a filter that is not a boolean", async () => {
    await expect(catalog(reply({ listings: [] })).client.listings("0", { active: "true" })).rejects.toThrow("Listing active filter must be boolean");
  });
});
