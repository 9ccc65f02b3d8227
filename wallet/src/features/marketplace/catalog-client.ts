// Reads the marketplace catalog, an off-chain index of listings and holdings used only to browse:
// replies are bounded, bound to the approved identity and contracts, and paged by a growing cursor.
// Unlike the wallet's other service records, members the checks do not name are passed on.
import { isLoopbackHost } from "../../base/loopback-hosts.ts";
import { getAddress } from "ethers";
import { bindNetworkChain, requireSameNetworkIdentity, type NetworkIdentity } from "../../base/network-identity.ts";
import { boundedGet } from "./bounded-get.ts";
import { parseMarketInteger } from "./market-integer.ts";

export const CATALOG_SCHEMA = "qor-marketplace-index/v1";
export const CATALOG_TIMEOUT_MS = 10_000;
export const CATALOG_MAX_BYTES = 1_048_576;
export const DEFAULT_CATALOG_LIMIT = 24;

export const CATALOG_URL_TEXT = "Catalog requires HTTPS or loopback HTTP without credentials";
export const CATALOG_LIMIT_TEXT = "Catalog response exceeds limit";
export const CATALOG_CHECKPOINT_TEXT = "Invalid catalog identity or checkpoint";
export const CATALOG_CONTRACTS_TEXT = "Catalog belongs to different NFT contracts";
export const PAGE_LIMIT_TEXT = "Page limit must be between 1 and 100";
export const ACTIVE_FILTER_TEXT = "Listing active filter must be boolean";
export const LISTINGS_PAGE_TEXT = "Invalid catalog listings or pagination";
export const LISTING_STATUS_TEXT = "Catalog returned an invalid listing status";
export const TOKEN_MISMATCH_TEXT = "Catalog NFT identifier mismatch";
export const INVENTORY_PAGE_TEXT = "Invalid catalog inventory or pagination";
export const METADATA_URI_TEXT = "Invalid NFT metadata URI";

const BLOCK_HASH_FORM = /^0x[0-9a-f]{64}$/;
const CATALOG_STATUSES = new Set(["active", "closed", "expired", "paused", "unapproved", "unavailable"]);
const LISTING_INTEGERS = ["listingId", "tokenId", "remainingQuantity", "availableQuantity", "unitPriceWei", "expiresAt"] as const;
const ITEM_INTEGERS = ["tokenId", "collectionId", "itemId", "maxSupply", "supply"] as const;

type CatalogRecord = Readonly<Record<string, unknown>>;

export interface CatalogConfiguration {
  readonly itemsAddress: unknown;
  readonly marketplaceAddress: unknown;
}

export interface CatalogClientOptions {
  readonly url: unknown;
  readonly configuration?: CatalogConfiguration | null;
  readonly networkIdentity: unknown;
  readonly chainId?: unknown;
  readonly fetch?: typeof fetch;
}

export interface CatalogItem extends CatalogRecord {
  readonly uri: string;
  readonly tokenId: string | number;
  readonly collectionId: string | number;
  readonly itemId: string | number;
  readonly maxSupply: string | number;
  readonly supply: string | number;
}

export interface InventoryPage extends CatalogRecord {
  readonly indexedBlock: number;
  readonly indexedBlockHash: string;
  readonly account: string;
  readonly items: readonly (CatalogItem & { readonly quantity: string | number })[];
  readonly next: string | null;
}

export interface ListingsPage extends CatalogRecord {
  readonly indexedBlock: number;
  readonly indexedBlockHash: string;
  readonly listings: readonly CatalogRecord[];
  readonly next: string | null;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** A catalog item's listed members, checked; the item is given back as it came. */
export function validateCatalogItem(value: unknown): CatalogItem {
  if (!isObject(value)) throw new Error(METADATA_URI_TEXT);
  if (typeof value.uri !== "string" || value.uri.length > 4096) throw new Error(METADATA_URI_TEXT);
  for (const name of ITEM_INTEGERS) parseMarketInteger(value[name], name);
  return value as CatalogItem;
}

function checkPageLimit(limit: unknown): number {
  if (typeof limit !== "number" || !Number.isSafeInteger(limit) || limit < 1 || limit > 100) throw new Error(PAGE_LIMIT_TEXT);
  return limit;
}

function nextAfter(next: unknown, cursor: bigint): boolean {
  return next === null || (typeof next === "string" && BigInt(next) > cursor);
}

export class CatalogClient {
  readonly #identity: NetworkIdentity;
  readonly #base: string;
  readonly #configuration: { itemsAddress: string; marketplaceAddress: string } | null;
  readonly #fetch: typeof fetch;

  constructor(options: CatalogClientOptions) {
    this.#identity = bindNetworkChain(options.networkIdentity, options.chainId);
    const url = new URL(String(options.url));
    const secure = url.protocol === "https:" || (url.protocol === "http:" && isLoopbackHost(url.hostname));
    if (!secure || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "" || url.href.includes("#")) {
      throw new Error(CATALOG_URL_TEXT);
    }
    this.#base = url.href.endsWith("/") ? url.href.slice(0, -1) : url.href;
    const configuration = options.configuration ?? null;
    this.#configuration =
      configuration === null
        ? null
        : Object.freeze({
            itemsAddress: getAddress(configuration.itemsAddress as string),
            marketplaceAddress: getAddress(configuration.marketplaceAddress as string),
          });
    this.#fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    Object.freeze(this);
  }

  info(): Promise<CatalogRecord> {
    return this.#request("/v1/info");
  }

  async listings(after: unknown = "0", options: { limit?: unknown; active?: unknown } = {}): Promise<ListingsPage> {
    const limit = checkPageLimit(options.limit ?? DEFAULT_CATALOG_LIMIT);
    const active = options.active ?? true;
    if (typeof active !== "boolean") throw new Error(ACTIVE_FILTER_TEXT);
    const cursor = parseMarketInteger(after, "Catalog cursor");
    const reply = await this.#request(`/v1/listings?after=${cursor}&limit=${limit}&active=${active}`);
    const entries = reply.listings;
    if (!Array.isArray(entries) || entries.length > limit || !("next" in reply) || !nextAfter(reply.next, cursor)) {
      throw new Error(LISTINGS_PAGE_TEXT);
    }
    for (const entry of entries as unknown[]) {
      if (!isObject(entry)) throw new Error(LISTINGS_PAGE_TEXT);
      for (const name of LISTING_INTEGERS) parseMarketInteger(entry[name], name);
      getAddress(entry.seller as string);
      if (typeof entry.status !== "string" || !CATALOG_STATUSES.has(entry.status) || (active && entry.status !== "active")) {
        throw new Error(LISTING_STATUS_TEXT);
      }
      const item = validateCatalogItem(entry.item);
      if (item.tokenId !== entry.tokenId) throw new Error(TOKEN_MISMATCH_TEXT);
    }
    return reply as ListingsPage;
  }

  async inventory(account: unknown, after: unknown = "0", options: { limit?: unknown } = {}): Promise<InventoryPage> {
    const limit = checkPageLimit(options.limit ?? DEFAULT_CATALOG_LIMIT);
    const owner = getAddress(account as string);
    const cursor = parseMarketInteger(after, "Inventory cursor");
    const reply = await this.#request(`/v1/inventory/${owner}?after=${cursor}&limit=${limit}`);
    let sameAccount = false;
    try {
      sameAccount = getAddress(reply.account as string) === owner;
    } catch {
      sameAccount = false;
    }
    const items = reply.items;
    if (!sameAccount || !Array.isArray(items) || items.length > limit || !("next" in reply) || !nextAfter(reply.next, cursor)) {
      throw new Error(INVENTORY_PAGE_TEXT);
    }
    for (const item of items as unknown[]) {
      const checked = validateCatalogItem(item);
      parseMarketInteger(checked.quantity, "NFT quantity", { positive: true });
    }
    return reply as InventoryPage;
  }

  async #request(path: string): Promise<Record<string, unknown>> {
    const bytes = await boundedGet(this.#fetch, `${this.#base}${path}`, CATALOG_TIMEOUT_MS, async (response, readBody) => {
      if (response.status < 200 || response.status > 299) throw new Error(`Catalog unavailable (HTTP ${response.status})`);
      return readBody(CATALOG_MAX_BYTES, CATALOG_LIMIT_TEXT);
    });
    // The content type is not looked at; invalid UTF-8 becomes replacement characters.
    return this.#checkRecord(JSON.parse(new TextDecoder("utf-8").decode(bytes)));
  }

  #checkRecord(reply: unknown): Record<string, unknown> {
    if (!isObject(reply)) throw new Error(CATALOG_CHECKPOINT_TEXT);
    const block = reply.indexedBlock;
    const checkpointValid =
      reply.schema === CATALOG_SCHEMA &&
      reply.chainId === this.#identity.evmChainId &&
      typeof block === "number" &&
      Number.isSafeInteger(block) &&
      block >= 1 &&
      typeof reply.indexedBlockHash === "string" &&
      BLOCK_HASH_FORM.test(reply.indexedBlockHash);
    if (!checkpointValid) throw new Error(CATALOG_CHECKPOINT_TEXT);
    requireSameNetworkIdentity(reply.networkIdentity, this.#identity);
    const items = getAddress(reply.itemsAddress as string);
    if (this.#configuration !== null && items !== this.#configuration.itemsAddress) throw new Error(CATALOG_CONTRACTS_TEXT);
    const marketplace = getAddress(reply.marketplaceAddress as string);
    if (this.#configuration !== null && marketplace !== this.#configuration.marketplaceAddress) {
      throw new Error(CATALOG_CONTRACTS_TEXT);
    }
    if (reply.next !== undefined && reply.next !== null) parseMarketInteger(reply.next, "Catalog cursor");
    return reply;
  }
}
