// Reads and writes the items contract and the fixed-price marketplace for one account. Every
// operation first proves the marketplace is bound to the items contract, between anchor checks,
// and every value a listing shows is read at one block.
import {
  Contract,
  Interface,
  type ContractRunner,
  type ContractTransactionResponse,
  type Provider,
  type TransactionReceipt,
} from "ethers";
import { bindNetworkChain, recheckNetworkAnchor, type NetworkIdentity } from "../../base/network-identity.ts";
import { formatQorText, parseMarketInteger, requireMarketAddress } from "./market-integer.ts";
import { itemsContractAbi, marketplaceContractAbi } from "./market-contracts.ts";
import {
  BLOCK_UNAVAILABLE_TEXT,
  INSUFFICIENT_BALANCE_TEXT,
  INVALID_APPROVAL_TEXT,
  ITEMS_MISMATCH_TEXT,
  LISTING_UNAVAILABLE_TEXT,
  MISSING_LISTING_EVENT_TEXT,
  MarketplaceError,
  NFT_PAUSED_TEXT,
  PRICE_CHANGED_TEXT,
  TOTAL_TOO_LARGE_TEXT,
  TRANSACTION_FAILED_TEXT,
} from "./marketplace-error.ts";

export type ListingStatus = "missing" | "closed" | "expired" | "paused" | "unapproved" | "unavailable" | "active";

export interface MarketplaceListing {
  readonly listingId: string;
  readonly seller: string;
  readonly tokenId: string;
  readonly remainingQuantity: string;
  readonly availableQuantity: string;
  readonly unitPriceWei: string;
  readonly unitPriceQor: string;
  readonly expiresAt: string;
  readonly status: ListingStatus;
  readonly blockNumber: number;
}

export interface MarketItem {
  readonly tokenId: string;
  readonly quantity: string;
  readonly uri: string;
  readonly approved: boolean;
}

export interface MarketTransaction {
  readonly hash: string;
  readonly blockNumber: number;
  readonly receipt: TransactionReceipt;
}

export interface CreatedListing {
  readonly hash: string;
  readonly blockNumber: number;
  readonly listingId: string;
}

export interface NewListing {
  readonly tokenId: unknown;
  readonly quantity: unknown;
  readonly unitPriceWei: unknown;
  readonly expiresAt: unknown;
}

export interface MarketplaceClientOptions {
  readonly itemsAddress: unknown;
  readonly marketplaceAddress: unknown;
  readonly account: unknown;
  readonly runner: ContractRunner;
  readonly networkIdentity: unknown;
  readonly chainId?: unknown;
}

const UINT256_LIMIT = 1n << 256n;
const marketplaceInterface = new Interface(marketplaceContractAbi as string[]);

export class MarketplaceClient {
  readonly itemsAddress: string;
  readonly marketplaceAddress: string;
  readonly account: string;
  readonly #identity: NetworkIdentity;
  readonly #provider: Provider;
  readonly #items: Contract;
  readonly #marketplace: Contract;

  constructor(options: MarketplaceClientOptions) {
    this.#identity = bindNetworkChain(options.networkIdentity, options.chainId);
    this.itemsAddress = requireMarketAddress(options.itemsAddress);
    this.marketplaceAddress = requireMarketAddress(options.marketplaceAddress);
    this.account = requireMarketAddress(options.account);
    const runner = options.runner;
    const provider = (runner as { provider?: Provider | null } | null)?.provider ?? (runner as Provider | null);
    if (provider === null || typeof (provider as Provider).getBlock !== "function") {
      throw new TypeError("The marketplace runner must offer block reads");
    }
    this.#provider = provider;
    this.#items = new Contract(this.itemsAddress, itemsContractAbi as string[], runner);
    this.#marketplace = new Contract(this.marketplaceAddress, marketplaceContractAbi as string[], runner);
    Object.freeze(this);
  }

  async getItem(tokenId: unknown): Promise<MarketItem> {
    const token = parseMarketInteger(tokenId, "Token ID");
    await this.#checkBinding();
    const [quantity, uri, approved] = await Promise.all([
      this.#read<bigint>(this.#items, "balanceOf", [this.account, token]),
      this.#read<string>(this.#items, "uri", [token]),
      this.#read<boolean>(this.#items, "isApprovedForAll", [this.account, this.marketplaceAddress]),
    ]);
    await this.#recheck();
    return Object.freeze({ tokenId: token.toString(), quantity: quantity.toString(), uri, approved });
  }

  async getListing(listingId: unknown): Promise<MarketplaceListing> {
    const id = parseMarketInteger(listingId, "Listing ID", { positive: true });
    await this.#checkBinding();
    return this.#readListing(id);
  }

  async setApproval(approved: unknown): Promise<MarketTransaction> {
    if (typeof approved !== "boolean") throw new MarketplaceError("INVALID_APPROVAL", INVALID_APPROVAL_TEXT);
    await this.#checkBinding();
    return this.#confirm(this.#send(this.#items, "setApprovalForAll", [this.marketplaceAddress, approved]));
  }

  async transferItem(recipient: unknown, tokenId: unknown, quantity: unknown): Promise<MarketTransaction> {
    const to = requireMarketAddress(recipient);
    const token = parseMarketInteger(tokenId, "Token ID");
    const amount = parseMarketInteger(quantity, "Quantity", { positive: true });
    await this.#checkBinding();
    if (await this.#read<boolean>(this.#items, "paused", [])) throw new MarketplaceError("NFT_PAUSED", NFT_PAUSED_TEXT);
    const holding = await this.#read<bigint>(this.#items, "balanceOf", [this.account, token]);
    if (holding < amount) throw new MarketplaceError("NFT_INSUFFICIENT_BALANCE", INSUFFICIENT_BALANCE_TEXT);
    await this.#recheck();
    return this.#confirm(this.#send(this.#items, "safeTransferFrom", [this.account, to, token, amount, "0x"]));
  }

  async createListing(listing: NewListing): Promise<CreatedListing> {
    const given = listing ?? ({} as NewListing);
    const token = parseMarketInteger(given.tokenId, "Token ID");
    const quantity = parseMarketInteger(given.quantity, "Quantity", { positive: true });
    const unitPrice = parseMarketInteger(given.unitPriceWei, "Unit price", { positive: true });
    const expiresAt = parseMarketInteger(given.expiresAt, "Expiry", { positive: true, bits: 64 });
    if (quantity * unitPrice >= UINT256_LIMIT) throw new MarketplaceError("INVALID_MARKET_INTEGER", TOTAL_TOO_LARGE_TEXT);
    await this.#checkBinding();
    const sent = await this.#confirm(this.#send(this.#marketplace, "createListing", [token, quantity, unitPrice, expiresAt]));
    const listingId = this.#createdListingId(sent.receipt);
    if (listingId === null) throw new MarketplaceError("MISSING_LISTING_EVENT", MISSING_LISTING_EVENT_TEXT);
    return Object.freeze({ hash: sent.hash, blockNumber: sent.blockNumber, listingId });
  }

  async buy(listingId: unknown, quantity: unknown, confirmedTotal: unknown): Promise<MarketTransaction> {
    const amount = parseMarketInteger(quantity, "Quantity", { positive: true });
    const total = parseMarketInteger(confirmedTotal, "Confirmed total", { positive: true });
    const listing = await this.getListing(listingId);
    if (listing.status !== "active" || amount > BigInt(listing.availableQuantity)) {
      throw new MarketplaceError("LISTING_UNAVAILABLE", LISTING_UNAVAILABLE_TEXT);
    }
    if (amount * BigInt(listing.unitPriceWei) !== total) {
      throw new MarketplaceError("MARKET_PRICE_CHANGED", PRICE_CHANGED_TEXT);
    }
    await this.#recheck();
    return this.#confirm(this.#send(this.#marketplace, "buy", [BigInt(listing.listingId), amount, { value: total }]));
  }

  async cancelListing(listingId: unknown): Promise<MarketTransaction> {
    const id = parseMarketInteger(listingId, "Listing ID", { positive: true });
    await this.#checkBinding();
    return this.#confirm(this.#send(this.#marketplace, "cancelListing", [id]));
  }

  async getProceeds(): Promise<{ amountWei: string; amountQor: string }> {
    await this.#checkBinding();
    const amount = await this.#read<bigint>(this.#marketplace, "proceeds", [this.account]);
    await this.#recheck();
    return Object.freeze({ amountWei: amount.toString(), amountQor: formatQorText(amount) });
  }

  async withdrawProceeds(): Promise<MarketTransaction> {
    await this.#checkBinding();
    return this.#confirm(this.#send(this.#marketplace, "withdrawProceeds", [this.account]));
  }

  // ---- internals

  async #recheck(): Promise<void> {
    await recheckNetworkAnchor(this.#provider, this.#identity);
  }

  async #checkBinding(): Promise<void> {
    await this.#recheck();
    const bound = await this.#read<string>(this.#marketplace, "gameItems", []);
    if (requireMarketAddress(bound) !== this.itemsAddress) {
      throw new MarketplaceError("MARKET_ITEMS_MISMATCH", ITEMS_MISMATCH_TEXT);
    }
    await this.#recheck();
  }

  #read<T>(contract: Contract, name: string, args: unknown[], blockTag?: number): Promise<T> {
    const call = contract.getFunction(name);
    return (blockTag === undefined ? call.staticCall(...args) : call.staticCall(...args, { blockTag })) as Promise<T>;
  }

  #send(contract: Contract, name: string, args: unknown[]): Promise<ContractTransactionResponse> {
    return contract.getFunction(name).send(...args) as Promise<ContractTransactionResponse>;
  }

  async #readListing(id: bigint): Promise<MarketplaceListing> {
    const block = await this.#provider.getBlock("latest");
    if (block === null) throw new MarketplaceError("MARKET_BLOCK_UNAVAILABLE", BLOCK_UNAVAILABLE_TEXT);
    const at = block.number;
    const [entry, marketPaused, itemsPaused] = await Promise.all([
      this.#read<[string, bigint, bigint, bigint, bigint]>(this.#marketplace, "listings", [id], at),
      this.#read<boolean>(this.#marketplace, "paused", [], at),
      this.#read<boolean>(this.#items, "paused", [], at),
    ]);
    const [sellerRaw, tokenId, remaining, unitPrice, expiresAt] = entry;
    const hasSeller = BigInt(sellerRaw) !== 0n;
    const seller = hasSeller ? requireMarketAddress(sellerRaw) : sellerRaw;
    const [holding, approved] = hasSeller
      ? await Promise.all([
          this.#read<bigint>(this.#items, "balanceOf", [seller, tokenId], at),
          this.#read<boolean>(this.#items, "isApprovedForAll", [seller, this.marketplaceAddress], at),
        ])
      : [0n, false];
    let status: ListingStatus;
    if (!hasSeller) status = "missing";
    else if (remaining === 0n) status = "closed";
    else if (BigInt(block.timestamp) >= expiresAt) status = "expired";
    else if (marketPaused || itemsPaused) status = "paused";
    else if (!approved) status = "unapproved";
    else if (holding === 0n) status = "unavailable";
    else status = "active";
    const available = holding < remaining ? holding : remaining;
    await this.#recheck();
    return Object.freeze({
      listingId: id.toString(),
      seller,
      tokenId: tokenId.toString(),
      remainingQuantity: remaining.toString(),
      availableQuantity: available.toString(),
      unitPriceWei: unitPrice.toString(),
      unitPriceQor: formatQorText(unitPrice),
      expiresAt: expiresAt.toString(),
      status,
      blockNumber: at,
    });
  }

  async #confirm(sending: Promise<ContractTransactionResponse>): Promise<MarketTransaction> {
    const response = await sending;
    const receipt = await response.wait(1);
    // A receipt of another transaction (a node may answer one) confirms nothing of this one.
    if (receipt === null || receipt.hash !== response.hash || receipt.status !== 1) {
      throw new MarketplaceError("MARKET_TRANSACTION_FAILED", TRANSACTION_FAILED_TEXT);
    }
    await this.#recheck();
    return Object.freeze({ hash: response.hash, blockNumber: receipt.blockNumber, receipt });
  }

  #createdListingId(receipt: TransactionReceipt): string | null {
    const marketplace = this.marketplaceAddress.toLowerCase();
    const account = this.account.toLowerCase();
    for (const log of receipt.logs) {
      if (log.address.toLowerCase() !== marketplace) continue;
      let parsed;
      try {
        parsed = marketplaceInterface.parseLog({ topics: [...log.topics], data: log.data });
      } catch {
        continue;
      }
      if (parsed?.name !== "ListingCreated") continue;
      if (String(parsed.args.seller).toLowerCase() === account) return (parsed.args.listingId as bigint).toString();
    }
    return null;
  }
}
