// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { identityRecord } from "../../../test/support/identity";
import { validateNetworkIdentity, type NetworkIdentity } from "../../base/network-identity";
import { createStatusLine } from "../status-line";
import { MarketplaceError } from "../../features/marketplace/marketplace-error";
import type { MarketplaceListing } from "../../features/marketplace/marketplace-client";
import { createNftPage, type NftWallet } from "./nft-page";

const markup = readFileSync(resolve(import.meta.dirname, "../../../index.html"), "utf8");
const body = markup.slice(markup.indexOf(">", markup.indexOf("<body")) + 1, markup.lastIndexOf("</body>")).replace(/<script[\s\S]*?<\/script>/g, "");
const settle = () => new Promise((done) => setTimeout(done, 0));

const ITEMS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const MARKET = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";
const ACCOUNT = "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB";
const identity = validateNetworkIdentity(identityRecord());

function listing(overrides: Partial<MarketplaceListing> = {}): MarketplaceListing {
  return {
    listingId: "4",
    seller: ACCOUNT,
    tokenId: "7",
    remainingQuantity: "5",
    availableQuantity: "2",
    unitPriceWei: "250000000000000000",
    unitPriceQor: "0.25",
    expiresAt: "1900000000",
    status: "active",
    blockNumber: 40,
    ...overrides,
  };
}

function setUp(options: { search?: string; approved?: NetworkIdentity | null; answers?: boolean[]; wallet?: Partial<NftWallet>; fetch?: typeof fetch } = {}) {
  document.body.innerHTML = body;
  const calls: string[] = [];
  const questions: string[] = [];
  const answers = options.answers ?? [];
  const sent = { hash: "0xfeed" };
  const wallet: NftWallet = {
    networkIdentity: options.approved === undefined ? identity : options.approved,
    isUnlocked: true,
    getAddress: async () => ACCOUNT,
    getNftItem: async () => ({ tokenId: "7", quantity: "3", uri: "https://cdn.example/{id}.json", approved: true }),
    getNftMetadata: async () => {
      throw new Error("not asked");
    },
    transferNft: async (_c, to, token, quantity) => (calls.push(`transfer ${quantity} ${token} ${to}`), sent),
    setMarketplaceApproval: async (_c, approved) => (calls.push(`approve ${approved}`), sent),
    createMarketplaceListing: async (_c, created) => (calls.push(`list ${JSON.stringify(created)}`), { ...sent, listingId: "9" }),
    getMarketplaceListing: async (_c, id) => (calls.push(`check ${id}`), listing()),
    buyMarketplaceListing: async (config, id, quantity, total) => (calls.push(`buy ${id} ${quantity} ${total} ${config.itemsAddress}`), sent),
    cancelMarketplaceListing: async (_c, id) => (calls.push(`cancel ${id}`), sent),
    getMarketplaceProceeds: async () => ({ amountWei: "500000000000000000", amountQor: "0.5" }),
    withdrawMarketplaceProceeds: async () => (calls.push("withdraw"), sent),
    ...options.wallet,
  };
  const elements = new Map<string, HTMLElement>();
  for (const node of document.querySelectorAll<HTMLElement>("[id]")) elements.set(node.id, node);
  const status = createStatusLine(elements.get("status"));
  const page = createNftPage({
    wallet,
    elements,
    withBusy: status.withBusy,
    setStatus: status.setStatus,
    search: options.search ?? "",
    confirm: (question) => {
      questions.push(question);
      return answers.shift() ?? true;
    },
    ...(options.fetch ? { fetch: options.fetch } : {}),
  });
  const $ = <T extends HTMLElement = HTMLInputElement>(selector: string) => document.querySelector<T>(selector)!;
  const type = (selector: string, value: string) => {
    const input = $(selector);
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const submit = async (form: string) => {
    $<HTMLFormElement>(form).dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
  };
  const click = async (selector: string) => {
    $<HTMLButtonElement>(selector).click();
    await settle();
  };
  const statusText = () => document.getElementById("status")!.textContent;
  return { page, calls, questions, $, type, submit, click, statusText };
}

describe("hand-off link", () => {
  const valid = () =>
    new URLSearchParams({ items: ITEMS.toLowerCase(), marketplace: MARKET.toLowerCase(), listing: "5", networkIdentity: JSON.stringify(identity), chainId: "42801" });

  it("fills the checksummed addresses and the listing id, and loads nothing", () => {
    const t = setUp({ search: `?${valid()}` });
    expect([t.$("#items-address").value, t.$("#marketplace-address").value, t.$("#purchase-form [name=listingId]").value]).toEqual([ITEMS, MARKET, "5"]);
    expect(t.calls).toEqual([]);
    expect(t.statusText()).toBe("");
  });

  it("ignores a link with only the two contracts", () => {
    const t = setUp({ search: `?items=${ITEMS}&marketplace=${MARKET}` });
    expect(t.$("#items-address").value).toBe("");
    expect(t.statusText()).toBe("");
  });

  it.each([
    ["two listing parameters", (q: URLSearchParams) => q.append("listing", "6"), identity],
    ["no chainId", (q: URLSearchParams) => q.delete("chainId"), identity],
    ["another chainId", (q: URLSearchParams) => q.set("chainId", "1"), identity],
    ["a networkIdentity of 4097 characters", (q: URLSearchParams) => q.set("networkIdentity", `${JSON.stringify(identity)}${" ".repeat(4097 - JSON.stringify(identity).length)}`), identity],
    ["another identity", (q: URLSearchParams) => q.set("networkIdentity", JSON.stringify(identityRecord({ cosmosChainId: "other-1" }))), identity],
    ["listing 0", (q: URLSearchParams) => q.set("listing", "0"), identity],
    ["a bad address", (q: URLSearchParams) => q.set("items", "0x123"), identity],
    ["no approved identity in the wallet", () => undefined, null],
  ])("refuses %s and fills nothing", (_name, change, approved) => {
    const query = valid();
    change(query);
    const t = setUp({ search: `?${query}`, approved });
    expect([t.$("#items-address").value, t.$("#purchase-form [name=listingId]").value]).toEqual(["", ""]);
    expect(t.statusText()).toBe("Ungültiger Marketplace-Link. Contract-Adressen und Angebot manuell prüfen.");
  });
});

describe("quote and purchase", () => {
  let t: ReturnType<typeof setUp>;
  const loadQuote = async () => {
    t.type("#items-address", ITEMS);
    t.type("#marketplace-address", MARKET);
    t.type("#purchase-form [name=listingId]", "4");
    await t.click("#load-listing");
  };

  beforeEach(() => {
    t = setUp({ answers: [false, true] });
  });

  it("shows the checked listing, enables buying, and clears the quote on typing into the contracts or the listing id", async () => {
    await loadQuote();
    const lines = t.$("#listing-details").textContent!.split("\n");
    expect(lines.slice(0, 5)).toEqual(["Angebot: 4", `Verkäufer: ${ACCOUNT}`, "NFT: 7", "Verfügbare Menge: 2 / 5", "Preis je NFT: 0.25 QOR"]);
    expect(lines[6]).toBe("Status: active");
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(false);
    expect(t.statusText()).toBe("Angebot und NFT-Contract auf der Chain geprüft.");
    t.type("#items-address", `${ITEMS}x`);
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(true);
    expect(t.$("#listing-details").textContent).toBe("Noch kein Angebot geladen.");
    t.type("#items-address", ITEMS);
    await t.click("#load-listing");
    t.type("#purchase-form [name=listingId]", "5");
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(true);
    await t.submit("#purchase-form");
    expect(t.statusText()).toBe("Angebot vor dem Kauf erneut laden.");
    expect(t.calls.filter((call) => call.startsWith("buy"))).toEqual([]);
  });

  it("keeps the quote when the question is declined and buys at the confirmed total on consent", async () => {
    await loadQuote();
    t.$("#purchase-form [name=quantity]").value = "2";
    await t.submit("#purchase-form");
    expect(t.calls.filter((call) => call.startsWith("buy"))).toEqual([]);
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(false);
    await t.submit("#purchase-form");
    expect(t.questions[1]).toBe(
      `2 × NFT 7 für insgesamt 0.5 QOR zuzüglich Netzwerkgebühr kaufen?\nVerkäufer: ${ACCOUNT}\nMarketplace: ${MARKET}\nNFT-Contract: ${ITEMS}`,
    );
    expect(t.calls.at(-1)).toBe(`buy 4 2 500000000000000000 ${ITEMS}`);
    expect(t.statusText()).toBe("NFT-Kauf bestätigt: 0xfeed");
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(true);
  });

  it("leaves buying disabled for a listing that is not active, and keeps the quote when the purchase finds it sold out", async () => {
    t = setUp({
      wallet: {
        getMarketplaceListing: async () => listing({ status: "expired" }),
      },
    });
    await loadQuote();
    expect(t.$("#listing-details").textContent).toContain("Status: expired");
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(true);

    t = setUp({
      wallet: {
        buyMarketplaceListing: async () => {
          throw new MarketplaceError("LISTING_UNAVAILABLE", "Listing is no longer available for this quantity");
        },
      },
    });
    await loadQuote();
    await t.submit("#purchase-form");
    expect(t.statusText()).toBe("LISTING_UNAVAILABLE: Listing is no longer available for this quantity");
    expect(t.$<HTMLButtonElement>("#buy-listing").disabled).toBe(false);
  });
});

describe("new listing", () => {
  it.each([
    ["price 0", "0", "2030-01-01T12:00", "INVALID_MARKET_INTEGER: Price is outside the supported range"],
    ["a negative price", "-1", "2030-01-01T12:00", "INVALID_MARKET_INTEGER: Price must be a canonical unsigned integer"],
    ["a price with 19 decimals", "0.0000000000000000001", "2030-01-01T12:00", /^NUMERIC_FAULT: /],
    ["an empty expiry", "1", "", "INVALID_MARKET_INTEGER: Expiry must be a canonical unsigned integer"],
  ])("refuses %s before any question", async (_name, price, expiry, message) => {
    const t = setUp();
    t.$("#listing-form [name=tokenId]").value = "7";
    t.$("#listing-form [name=quantity]").value = "2";
    t.$("#listing-form [name=unitPrice]").value = price;
    t.$("#listing-form [name=expiresAt]").value = expiry;
    await t.submit("#listing-form");
    expect(t.statusText()).toMatch(message);
    expect(t.questions).toEqual([]);
  });

  it("asks with the price as QOR and the expiry as typed, then writes the new listing id", async () => {
    const t = setUp();
    t.type("#items-address", ITEMS);
    t.type("#marketplace-address", MARKET);
    t.$("#listing-form [name=tokenId]").value = "7";
    t.$("#listing-form [name=quantity]").value = "2";
    t.$("#listing-form [name=unitPrice]").value = "0.250";
    t.$("#listing-form [name=expiresAt]").value = "2030-01-01T12:00";
    await t.submit("#listing-form");
    expect(t.questions).toEqual([`2 × NFT 7 für je 0.25 QOR anbieten?\nMarketplace: ${MARKET}\nNFT-Contract: ${ITEMS}\nGültig bis: 2030-01-01T12:00`]);
    const expected = Math.floor(new Date("2030-01-01T12:00").getTime() / 1000);
    expect(t.calls).toEqual([`list {"tokenId":"7","quantity":"2","unitPriceWei":"250000000000000000","expiresAt":"${expected}"}`]);
    expect(t.$("#purchase-form [name=listingId]").value).toBe("9");
    expect(t.statusText()).toBe("Angebot 9 erstellt: 0xfeed");
  });
});

describe("inventory", () => {
  function catalogReply(items: number[], next: string | null) {
    return {
      schema: "qor-marketplace-index/v1",
      chainId: "42801",
      networkIdentity: identity,
      itemsAddress: ITEMS,
      marketplaceAddress: MARKET,
      indexedBlock: 77,
      indexedBlockHash: `0x${"cd".repeat(32)}`,
      account: ACCOUNT,
      items: items.map((token) => ({ uri: "https://cdn.example/{id}.json", tokenId: String(token), collectionId: "1", itemId: String(token), maxSupply: "9", supply: "9", quantity: "1" })),
      next,
    };
  }

  it("pages through the catalog and selects an item into the three forms", async () => {
    const pages = [catalogReply([1, 2], "2"), catalogReply([3], null)];
    const asked: string[] = [];
    const t = setUp({
      fetch: (async (url: string) => {
        asked.push(url);
        return new Response(JSON.stringify(pages.shift()));
      }) as unknown as typeof fetch,
    });
    t.type("#items-address", ITEMS);
    t.type("#marketplace-address", MARKET);
    t.type("#inventory-catalog", "http://127.0.0.1:8800");
    await t.click("#load-inventory");
    await settle();
    expect(t.statusText()).toBe("NFT-Inventar aus Block 77 geladen. Ausgewählte Bestände werden auf der Chain erneut geprüft.");
    expect(t.$<HTMLButtonElement>("#inventory-next").disabled).toBe(false);
    await t.click("#inventory-next");
    await settle();
    expect(asked[1]).toBe(`http://127.0.0.1:8800/v1/inventory/${ACCOUNT}?after=2&limit=24`);
    const entries = Array.from(document.querySelectorAll("#nft-inventory .catalog-item p"), (p) => p.textContent);
    expect(entries).toEqual(["Collection 1 · Item 1 · Bestand 1", "Collection 1 · Item 2 · Bestand 1", "Collection 1 · Item 3 · Bestand 1"]);
    expect(t.$<HTMLButtonElement>("#inventory-next").disabled).toBe(true);
    document.querySelectorAll<HTMLButtonElement>("#nft-inventory button")[2]!.click();
    await settle();
    for (const form of ["#nft-form", "#listing-form", "#nft-transfer-form"]) expect(t.$(`${form} [name=tokenId]`).value).toBe("3");
  });

  it("drops a reply that arrives after the catalog field changed", async () => {
    let answer!: (response: Response) => void;
    const t = setUp({ fetch: (() => new Promise<Response>((done) => (answer = done))) as unknown as typeof fetch });
    t.type("#items-address", ITEMS);
    t.type("#marketplace-address", MARKET);
    t.type("#inventory-catalog", "http://127.0.0.1:8800");
    t.$<HTMLButtonElement>("#load-inventory").click();
    await settle();
    t.type("#inventory-catalog", "http://127.0.0.1:8800/other");
    answer(new Response(JSON.stringify(catalogReply([1], "1"))));
    await settle();
    await settle();
    expect(document.querySelectorAll("#nft-inventory .catalog-item")).toHaveLength(0);
    expect(t.$<HTMLButtonElement>("#inventory-next").disabled).toBe(true);
  });
});

describe("transfer, approval, cancel and proceeds", () => {
  it("asks before each transaction and sends nothing when declined", async () => {
    const t = setUp({ answers: [false, true, false, true] });
    t.type("#items-address", ITEMS);
    t.type("#marketplace-address", MARKET);
    await t.click("#approve-marketplace");
    await t.click("#approve-marketplace");
    expect(t.questions[0]).toBe(`Marketplace ${MARKET} Zugriff auf ALLE NFTs im Contract ${ITEMS} erlauben?`);
    expect(t.statusText()).toBe("NFT-Freigabe erteilt: 0xfeed");
    t.$("#nft-transfer-form [name=tokenId]").value = "7";
    t.$("#nft-transfer-form [name=quantity]").value = "2";
    t.$("#nft-transfer-form [name=recipient]").value = ACCOUNT.toLowerCase();
    await t.submit("#nft-transfer-form");
    await t.submit("#nft-transfer-form");
    expect(t.questions[2]).toBe(`2 × NFT 7 an ${ACCOUNT} übertragen?\nNFT-Contract: ${ITEMS}`);
    expect(t.calls).toEqual(["approve true", `transfer 2 7 ${ACCOUNT}`]);
    expect(t.statusText()).toBe("NFT-Übertragung bestätigt: 0xfeed");
    t.$("#purchase-form [name=listingId]").value = "4";
    await t.click("#cancel-listing");
    expect(t.questions.at(-1)).toBe(`Eigenes Angebot 4 auf ${MARKET} stornieren?`);
    expect(t.statusText()).toBe("Angebot storniert: 0xfeed");
    await t.click("#withdraw-proceeds");
    await settle();
    expect(t.questions.at(-1)).toBe(`0.5 QOR Verkaufserlöse von ${MARKET} an dein Wallet auszahlen?`);
    expect(t.$("#marketplace-proceeds").textContent).toBe("Verkaufserlöse abgeholt.");
    expect(t.statusText()).toBe("Erlöse ausgezahlt: 0xfeed");
  });
});
