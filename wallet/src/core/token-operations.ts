// The wallet core's game-item and marketplace operations: each builds a fresh marketplace client or
// metadata loader bound to the approved identity, the wallet's account and either the verified
// provider (reads, also while locked) or a session signer (writes), and forwards one call to it.
import type { ContractRunner, JsonRpcProvider } from "ethers";
import type { CoreContext } from "./core-context.ts";
import type { SessionSigner } from "./session-signer.ts";
import {
  MarketplaceClient,
  type CreatedListing,
  type MarketItem,
  type MarketTransaction,
  type MarketplaceListing,
  type NewListing,
} from "../features/marketplace/marketplace-client.ts";
import { NftMetadataLoader, type VerifiedNftMetadata } from "../features/marketplace/nft-metadata-loader.ts";

/** The page's contract addresses; a member the core owns (identity, account, runner) is replaced. */
export interface MarketplaceConfig {
  readonly itemsAddress: unknown;
  readonly marketplaceAddress: unknown;
  readonly chainId?: unknown;
}

// Writes sign through a session signer for its own address; reads (`verifiedRead` gives the
// provider) act for the stored address, so they work while the wallet is locked.
async function marketplaceClientFor(core: CoreContext, config: MarketplaceConfig, signing: true): Promise<MarketplaceClient>;
async function marketplaceClientFor(core: CoreContext, config: MarketplaceConfig, signing: false, provider: JsonRpcProvider): Promise<MarketplaceClient>;
async function marketplaceClientFor(
  core: CoreContext,
  config: MarketplaceConfig,
  signing: boolean,
  provider?: JsonRpcProvider,
): Promise<MarketplaceClient> {
  const runner: ContractRunner = signing ? await core.createSessionSigner() : provider!;
  const account = signing ? await (runner as SessionSigner).getAddress() : await core.getAddress();
  // The caller's own identity, account or runner never reach the client.
  return new MarketplaceClient({ ...(config ?? {}), networkIdentity: core.networkIdentity, account, runner });
}

export function getNftItem(core: CoreContext, config: MarketplaceConfig, tokenId: unknown): Promise<MarketItem> {
  return core.verifiedRead(async (provider) => (await marketplaceClientFor(core, config, false, provider)).getItem(tokenId));
}

export async function getNftMetadata(
  core: CoreContext,
  config: MarketplaceConfig,
  tokenId: unknown,
  options: { gateway?: string } = {},
): Promise<VerifiedNftMetadata> {
  await getNftItem(core, config, tokenId);
  return core.verifiedRead((provider) =>
    new NftMetadataLoader({ provider, networkIdentity: core.networkIdentity }).load({
      itemsAddress: config?.itemsAddress,
      tokenId,
      gateway: options?.gateway ?? "",
    }),
  );
}

export function getMarketplaceListing(core: CoreContext, config: MarketplaceConfig, listingId: unknown): Promise<MarketplaceListing> {
  return core.verifiedRead(async (provider) => (await marketplaceClientFor(core, config, false, provider)).getListing(listingId));
}

export function getMarketplaceProceeds(core: CoreContext, config: MarketplaceConfig): Promise<{ amountWei: string; amountQor: string }> {
  return core.verifiedRead(async (provider) => (await marketplaceClientFor(core, config, false, provider)).getProceeds());
}

export async function setMarketplaceApproval(core: CoreContext, config: MarketplaceConfig, approved: unknown): Promise<MarketTransaction> {
  return (await marketplaceClientFor(core, config, true)).setApproval(approved);
}

export async function transferNft(
  core: CoreContext,
  config: MarketplaceConfig,
  recipient: unknown,
  tokenId: unknown,
  quantity: unknown,
): Promise<MarketTransaction> {
  return (await marketplaceClientFor(core, config, true)).transferItem(recipient, tokenId, quantity);
}

export async function createMarketplaceListing(core: CoreContext, config: MarketplaceConfig, listing: NewListing): Promise<CreatedListing> {
  return (await marketplaceClientFor(core, config, true)).createListing(listing);
}

export async function buyMarketplaceListing(
  core: CoreContext,
  config: MarketplaceConfig,
  listingId: unknown,
  quantity: unknown,
  confirmedTotal: unknown,
): Promise<MarketTransaction> {
  return (await marketplaceClientFor(core, config, true)).buy(listingId, quantity, confirmedTotal);
}

export async function cancelMarketplaceListing(core: CoreContext, config: MarketplaceConfig, listingId: unknown): Promise<MarketTransaction> {
  return (await marketplaceClientFor(core, config, true)).cancelListing(listingId);
}

export async function withdrawMarketplaceProceeds(core: CoreContext, config: MarketplaceConfig): Promise<MarketTransaction> {
  return (await marketplaceClientFor(core, config, true)).withdrawProceeds();
}
