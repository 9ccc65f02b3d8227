// The NFTs page: inventory from the catalog, one item looked up on the chain with its metadata
// check, transfers, operator approval, listings, purchases against a confirmed quote, and
// proceeds. Every transaction is first put to the user as a question; the quote is bound to the
// listing id and contracts it was loaded under.
import { formatEther, getAddress, parseEther } from "ethers";
import type { NetworkIdentity } from "../../base/network-identity.ts";
import { validateNetworkIdentity } from "../../base/network-identity.ts";
import type { SetStatus, WithBusy } from "../status-line.ts";
import { CatalogClient } from "../../features/marketplace/catalog-client.ts";
import { parseMarketInteger } from "../../features/marketplace/market-integer.ts";
import type { MarketplaceListing } from "../../features/marketplace/marketplace-client.ts";
import type { VerifiedNftMetadata } from "../../features/marketplace/nft-metadata-loader.ts";
import { createNftMetadataView } from "./nft-metadata-view.ts";

export const NO_QUOTE_TEXT = "Noch kein Angebot geladen.";
export const RELOAD_QUOTE_TEXT = "Angebot vor dem Kauf erneut laden.";
export const INVALID_HANDOFF_TEXT = "Ungültiger Marketplace-Link. Contract-Adressen und Angebot manuell prüfen.";
const HANDOFF_PARAMETERS = ["items", "marketplace", "listing", "networkIdentity", "chainId"];

export interface ContractConfiguration {
  readonly networkIdentity: NetworkIdentity | null;
  readonly itemsAddress: string;
  readonly marketplaceAddress: string;
}

interface Sent {
  readonly hash: string;
}

/** The wallet operations the page calls. */
export interface NftWallet {
  readonly networkIdentity: NetworkIdentity | null;
  readonly isUnlocked: boolean;
  getAddress(): Promise<string>;
  getNftItem(config: ContractConfiguration, tokenId: unknown): Promise<{ tokenId: string; quantity: string; uri: string; approved: boolean }>;
  getNftMetadata(config: ContractConfiguration, tokenId: unknown, options: { gateway: string }): Promise<VerifiedNftMetadata>;
  transferNft(config: ContractConfiguration, recipient: unknown, tokenId: unknown, quantity: unknown): Promise<Sent>;
  setMarketplaceApproval(config: ContractConfiguration, approved: boolean): Promise<Sent>;
  createMarketplaceListing(
    config: ContractConfiguration,
    listing: { tokenId: unknown; quantity: unknown; unitPriceWei: unknown; expiresAt: unknown },
  ): Promise<Sent & { listingId: string }>;
  getMarketplaceListing(config: ContractConfiguration, listingId: unknown): Promise<MarketplaceListing>;
  buyMarketplaceListing(config: ContractConfiguration, listingId: unknown, quantity: unknown, confirmedTotal: unknown): Promise<Sent>;
  cancelMarketplaceListing(config: ContractConfiguration, listingId: unknown): Promise<Sent>;
  getMarketplaceProceeds(config: ContractConfiguration): Promise<{ amountWei: string; amountQor: string }>;
  withdrawMarketplaceProceeds(config: ContractConfiguration): Promise<Sent>;
}

export interface NftPageOptions {
  readonly wallet: NftWallet;
  readonly elements: ReadonlyMap<string, HTMLElement>;
  readonly withBusy: WithBusy;
  readonly setStatus: SetStatus;
  /** The page's query, read once for a hand-off link; the page's own by default. */
  readonly search?: string;
  readonly confirm?: (question: string) => boolean;
  readonly fetch?: typeof fetch;
}

interface Quote {
  readonly listing: MarketplaceListing;
  readonly config: ContractConfiguration;
}

const field = (form: HTMLFormElement | undefined, name: string) => form?.elements.namedItem(name) as HTMLInputElement | null | undefined;

export function createNftPage(options: NftPageOptions): { clearQuote: () => void } {
  const { wallet, elements, withBusy, setStatus } = options;
  const ask = options.confirm ?? ((question: string) => window.confirm(question));
  const el = <T extends HTMLElement = HTMLElement>(id: string) => elements.get(id) as T | undefined;
  const itemsField = el<HTMLInputElement>("items-address");
  const marketplaceField = el<HTMLInputElement>("marketplace-address");
  const catalogField = el<HTMLInputElement>("inventory-catalog");
  const inventory = el("nft-inventory");
  const nextButton = el<HTMLButtonElement>("inventory-next");
  const nftForm = el<HTMLFormElement>("nft-form");
  const transferForm = el<HTMLFormElement>("nft-transfer-form");
  const listingForm = el<HTMLFormElement>("listing-form");
  const purchaseForm = el<HTMLFormElement>("purchase-form");
  const buyButton = el<HTMLButtonElement>("buy-listing");
  const listingDetails = el("listing-details");
  const metadataBox = el("nft-metadata");
  const proceedsText = el("marketplace-proceeds");

  let quote: Quote | null = null;
  let cursor: string | null = null;
  let generation = 0;
  let metadataView: { element: HTMLElement; dispose: () => void } | null = null;

  const contractConfiguration = (): ContractConfiguration => ({
    networkIdentity: wallet.networkIdentity,
    itemsAddress: (itemsField?.value ?? "").trim(),
    marketplaceAddress: (marketplaceField?.value ?? "").trim(),
  });

  const clearQuote = () => {
    quote = null;
    if (buyButton) buyButton.disabled = true;
    if (listingDetails) listingDetails.textContent = NO_QUOTE_TEXT;
  };

  const resetInventory = () => {
    metadataView?.dispose();
    metadataView = null;
    metadataBox?.replaceChildren();
    generation += 1;
    cursor = null;
    inventory?.replaceChildren();
    if (nextButton) nextButton.disabled = true;
  };

  for (const input of [itemsField, marketplaceField]) {
    input?.addEventListener("input", () => {
      clearQuote();
      resetInventory();
    });
  }
  catalogField?.addEventListener("input", resetInventory);
  field(purchaseForm, "listingId")?.addEventListener("input", clearQuote);

  // ---- hand-off link from the marketplace web product

  const readHandOff = (search: string) => {
    const query = new URLSearchParams(search);
    if (!query.has("items") || !query.has("marketplace") || !query.has("listing")) return;
    try {
      const identityText = query.get("networkIdentity");
      if (identityText === null || identityText.length > 4096) throw new Error(INVALID_HANDOFF_TEXT);
      if (HANDOFF_PARAMETERS.some((name) => query.getAll(name).length !== 1)) throw new Error(INVALID_HANDOFF_TEXT);
      const identity = validateNetworkIdentity(JSON.parse(identityText));
      const approved = wallet.networkIdentity;
      if (approved === null || JSON.stringify(identity) !== JSON.stringify(approved)) throw new Error(INVALID_HANDOFF_TEXT);
      if (query.get("chainId") !== approved.evmChainId) throw new Error(INVALID_HANDOFF_TEXT);
      const items = getAddress(query.get("items")!);
      const marketplace = getAddress(query.get("marketplace")!);
      const listing = parseMarketInteger(query.get("listing"), "Listing ID", { positive: true });
      if (itemsField) itemsField.value = items;
      if (marketplaceField) marketplaceField.value = marketplace;
      const listingField = field(purchaseForm, "listingId");
      if (listingField) listingField.value = listing.toString();
    } catch {
      setStatus(INVALID_HANDOFF_TEXT, true);
    }
  };
  readHandOff(options.search ?? (typeof window === "undefined" ? "" : window.location.search));

  // ---- inventory

  const loadInventory = async (button: HTMLButtonElement, fromStart: boolean) => {
    if (!fromStart && cursor === null) return;
    if (fromStart) resetInventory();
    const started = generation;
    const config = contractConfiguration();
    await withBusy(button, async () => {
      const client = new CatalogClient({
        url: catalogField?.value ?? "",
        configuration: config,
        networkIdentity: wallet.networkIdentity,
        ...(options.fetch ? { fetch: options.fetch } : {}),
      });
      const account = await wallet.getAddress();
      const page = await client.inventory(account, fromStart ? "0" : cursor);
      if (generation !== started || !wallet.isUnlocked) return;
      for (const item of page.items) {
        const entry = document.createElement("article");
        entry.className = "catalog-item";
        const line = document.createElement("p");
        line.textContent = `Collection ${item.collectionId} · Item ${item.itemId} · Bestand ${item.quantity}`;
        const choose = document.createElement("button");
        choose.type = "button";
        choose.className = "secondary";
        choose.textContent = "NFT auswählen";
        choose.addEventListener("click", () => {
          for (const form of [nftForm, listingForm, transferForm]) {
            const input = field(form, "tokenId");
            if (input) input.value = String(item.tokenId);
          }
          const submit = nftForm?.querySelector<HTMLButtonElement>("button");
          if (nftForm) nftForm.requestSubmit(submit ?? undefined);
        });
        entry.append(line, choose);
        inventory?.append(entry);
      }
      cursor = page.next;
      if (nextButton) nextButton.disabled = cursor === null;
      setStatus(`NFT-Inventar aus Block ${page.indexedBlock} geladen. Ausgewählte Bestände werden auf der Chain erneut geprüft.`);
    });
    if (generation === started && nextButton) nextButton.disabled = cursor === null;
  };
  const loadButton = el<HTMLButtonElement>("load-inventory");
  loadButton?.addEventListener("click", () => void loadInventory(loadButton, true));
  nextButton?.addEventListener("click", () => void loadInventory(nextButton, false));

  // ---- one item and its metadata

  nftForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    const submit = nftForm.querySelector<HTMLButtonElement>("button[type=submit]");
    void withBusy(submit, async () => {
      const config = contractConfiguration();
      const tokenId = field(nftForm, "tokenId")?.value ?? "";
      const item = await wallet.getNftItem(config, tokenId);
      const details = el("nft-details");
      if (details) {
        details.textContent = [
          `Token-ID: ${item.tokenId}`,
          `Mein Bestand: ${item.quantity}`,
          `Marketplace-Freigabe: ${item.approved ? "erteilt" : "nicht erteilt"}`,
          `Metadaten-URI: ${item.uri}`,
        ].join("\n");
      }
      metadataView?.dispose();
      const gatewayField = el<HTMLInputElement>("nft-gateway");
      metadataView = createNftMetadataView({
        load: () => wallet.getNftMetadata(config, tokenId, { gateway: gatewayField?.value ?? "" }),
      });
      metadataBox?.replaceChildren(metadataView.element);
      setStatus("NFT-Bestand geladen.");
    });
  });

  // ---- transfer and approval

  transferForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    const config = contractConfiguration();
    void withBusy(transferForm.querySelector<HTMLButtonElement>("button[type=submit]"), async () => {
      const quantity = parseMarketInteger(field(transferForm, "quantity")?.value, "Quantity", { positive: true });
      const tokenId = parseMarketInteger(field(transferForm, "tokenId")?.value, "Token ID");
      const recipient = getAddress(field(transferForm, "recipient")?.value ?? "");
      if (!ask(`${quantity} × NFT ${tokenId} an ${recipient} übertragen?\nNFT-Contract: ${config.itemsAddress}`)) return;
      const sent = await wallet.transferNft(config, recipient, tokenId.toString(), quantity.toString());
      resetInventory();
      setStatus(`NFT-Übertragung bestätigt: ${sent.hash}`);
    });
  });

  const approval = (id: string, approved: boolean) => {
    const button = el<HTMLButtonElement>(id);
    button?.addEventListener("click", () => {
      const config = contractConfiguration();
      const question = approved
        ? `Marketplace ${config.marketplaceAddress} Zugriff auf ALLE NFTs im Contract ${config.itemsAddress} erlauben?`
        : `Marketplace-Freigabe für ${config.marketplaceAddress} widerrufen?`;
      if (!ask(question)) return;
      void withBusy(button, async () => {
        const sent = await wallet.setMarketplaceApproval(config, approved);
        setStatus(`NFT-Freigabe ${approved ? "erteilt" : "widerrufen"}: ${sent.hash}`);
      });
    });
  };
  approval("approve-marketplace", true);
  approval("revoke-marketplace", false);

  // ---- listings and purchases

  listingForm?.addEventListener("submit", (event) => {
    event.preventDefault();
    const config = contractConfiguration();
    void withBusy(listingForm.querySelector<HTMLButtonElement>("button[type=submit]"), async () => {
      const expiryText = field(listingForm, "expiresAt")?.value ?? "";
      const expirySeconds = Math.floor(new Date(expiryText).getTime() / 1000);
      const listing = {
        tokenId: field(listingForm, "tokenId")?.value ?? "",
        quantity: field(listingForm, "quantity")?.value ?? "",
        unitPriceWei: parseEther(field(listingForm, "unitPrice")?.value ?? ""),
        expiresAt: expirySeconds,
      };
      const tokenId = parseMarketInteger(listing.tokenId, "Token ID");
      const quantity = parseMarketInteger(listing.quantity, "Quantity", { positive: true });
      const unitPrice = parseMarketInteger(listing.unitPriceWei, "Price", { positive: true });
      const expiresAt = parseMarketInteger(listing.expiresAt, "Expiry", { positive: true, bits: 64 });
      const question = [
        `${quantity} × NFT ${tokenId} für je ${formatEther(unitPrice)} QOR anbieten?`,
        `Marketplace: ${config.marketplaceAddress}`,
        `NFT-Contract: ${config.itemsAddress}`,
        `Gültig bis: ${expiryText}`,
      ].join("\n");
      if (!ask(question)) return;
      const created = await wallet.createMarketplaceListing(config, {
        tokenId: tokenId.toString(),
        quantity: quantity.toString(),
        unitPriceWei: unitPrice.toString(),
        expiresAt: expiresAt.toString(),
      });
      const listingField = field(purchaseForm, "listingId");
      if (listingField) listingField.value = created.listingId;
      clearQuote();
      setStatus(`Angebot ${created.listingId} erstellt: ${created.hash}`);
    });
  });

  const checkButton = el<HTMLButtonElement>("load-listing");
  checkButton?.addEventListener("click", () => {
    clearQuote();
    const config = contractConfiguration();
    const listingId = field(purchaseForm, "listingId")?.value ?? "";
    void withBusy(checkButton, async () => {
      const listing = await wallet.getMarketplaceListing(config, listingId);
      quote = { listing, config };
      if (listingDetails) {
        listingDetails.textContent = [
          `Angebot: ${listing.listingId}`,
          `Verkäufer: ${listing.seller}`,
          `NFT: ${listing.tokenId}`,
          `Verfügbare Menge: ${listing.availableQuantity} / ${listing.remainingQuantity}`,
          `Preis je NFT: ${listing.unitPriceQor} QOR`,
          `Gültig bis: ${new Date(Number(listing.expiresAt) * 1000).toLocaleString()}`,
          `Status: ${listing.status}`,
        ].join("\n");
      }
      if (buyButton) buyButton.disabled = listing.status !== "active";
      setStatus("Angebot und NFT-Contract auf der Chain geprüft.");
    });
  });

  purchaseForm?.addEventListener("submit", async (event) => {
    event.preventDefault();
    const held = quote;
    await withBusy(buyButton, async () => {
      const listingText = field(purchaseForm, "listingId")?.value ?? "";
      if (
        held === null ||
        held.listing.listingId !== listingText ||
        JSON.stringify(held.config) !== JSON.stringify(contractConfiguration())
      ) {
        throw new Error(RELOAD_QUOTE_TEXT);
      }
      const quantity = parseMarketInteger(field(purchaseForm, "quantity")?.value, "Quantity", { positive: true });
      const total = quantity * BigInt(held.listing.unitPriceWei);
      const question = [
        `${quantity} × NFT ${held.listing.tokenId} für insgesamt ${formatEther(total)} QOR zuzüglich Netzwerkgebühr kaufen?`,
        `Verkäufer: ${held.listing.seller}`,
        `Marketplace: ${held.config.marketplaceAddress}`,
        `NFT-Contract: ${held.config.itemsAddress}`,
      ].join("\n");
      if (!ask(question)) return;
      const sent = await wallet.buyMarketplaceListing(held.config, held.listing.listingId, quantity.toString(), total.toString());
      clearQuote();
      setStatus(`NFT-Kauf bestätigt: ${sent.hash}`);
    });
    if (buyButton) buyButton.disabled = quote === null || quote.listing.status !== "active";
  });

  const cancelButton = el<HTMLButtonElement>("cancel-listing");
  cancelButton?.addEventListener("click", () => {
    const listingId = field(purchaseForm, "listingId")?.value ?? "";
    const config = contractConfiguration();
    if (!ask(`Eigenes Angebot ${listingId} auf ${config.marketplaceAddress} stornieren?`)) return;
    void withBusy(cancelButton, async () => {
      const sent = await wallet.cancelMarketplaceListing(config, listingId);
      clearQuote();
      setStatus(`Angebot storniert: ${sent.hash}`);
    });
  });

  // ---- proceeds

  const proceedsButton = el<HTMLButtonElement>("load-proceeds");
  proceedsButton?.addEventListener("click", () => {
    const config = contractConfiguration();
    void withBusy(proceedsButton, async () => {
      const proceeds = await wallet.getMarketplaceProceeds(config);
      if (proceedsText) proceedsText.textContent = `Abholbare Verkaufserlöse: ${proceeds.amountQor} QOR`;
      setStatus("Verkaufserlöse geladen.");
    });
  });

  const withdrawButton = el<HTMLButtonElement>("withdraw-proceeds");
  withdrawButton?.addEventListener("click", () => {
    const config = contractConfiguration();
    void withBusy(withdrawButton, async () => {
      const proceeds = await wallet.getMarketplaceProceeds(config);
      if (!ask(`${proceeds.amountQor} QOR Verkaufserlöse von ${config.marketplaceAddress} an dein Wallet auszahlen?`)) return;
      const sent = await wallet.withdrawMarketplaceProceeds(config);
      if (proceedsText) proceedsText.textContent = "Verkaufserlöse abgeholt.";
      setStatus(`Erlöse ausgezahlt: ${sent.hash}`);
    });
  });

  return Object.freeze({
    clearQuote: () => {
      clearQuote();
      resetInventory();
    },
  });
}
