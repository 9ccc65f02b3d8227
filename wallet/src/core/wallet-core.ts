// The one object through which the page touches keys and the chain. Keys live only as an encrypted
// keystore in the given storage; every use of the node sits between anchor checks; a session
// version ties each asynchronous operation to the state it began in. Each concern lives in its own
// module beside this one; WalletCore joins them and is what the page sees.
import { hexlify, randomBytes, type JsonRpcProvider, type ProgressCallback } from "ethers";
import { createCoreContext, type CoreContext, type SessionBinding } from "./core-context.ts";
import { CredentialSession } from "./credentials.ts";
import type { GameCoreAccess } from "./game-access.ts";
import { GameLogin, type GameLoginApproval, type GameLoginSignature } from "./game-login.ts";
import { ItemGrants, type ItemGrantApproval, type ItemGrantMode, type ItemGrantReview } from "./item-grants.ts";
import { parseItemGrantTrust, type OwnerAuthorization } from "../features/games/item-grant-protocol.ts";
import { createDefaultKeystoreStorage } from "./default-keystore-storage.ts";
import type { KeystoreStorage } from "../features/keystore/keystore-storage.ts";
import type { NetworkIdentity } from "../base/network-identity.ts";
import type { SessionSigner } from "./session-signer.ts";
import {
  getDelegation,
  getGovernanceParams,
  getGovernanceProposal,
  sendStakingTransaction,
  voteOnProposal,
  type Delegation,
  type GovernanceParams,
  type GovernanceProposal,
  type StakingTransaction,
  type VoteTransaction,
} from "./staking-governance.ts";
import {
  buyMarketplaceListing,
  cancelMarketplaceListing,
  createMarketplaceListing,
  getMarketplaceListing,
  getMarketplaceProceeds,
  getNftItem,
  getNftMetadata,
  setMarketplaceApproval,
  transferNft,
  withdrawMarketplaceProceeds,
  type MarketplaceConfig,
} from "./token-operations.ts";
import { getBalance, sendQOR, type SentTransaction } from "./transactions.ts";
import { DEFAULT_RPC_URL, NodeConnection, checkApprovedIdentity, checkRpcUrl } from "./verified-provider.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";
import type {
  CreatedListing,
  MarketItem,
  MarketTransaction,
  MarketplaceListing,
  NewListing,
} from "../features/marketplace/marketplace-client.ts";
import type { VerifiedNftMetadata } from "../features/marketplace/nft-metadata-loader.ts";
import {
  claimReward,
  inspectRewardArtifact,
  verifyRelayedRewardClaim,
  type RelayedRewardClaimResult,
  type RewardClaimResult,
  type RewardInspection,
} from "./reward-claims.ts";

export { WalletCoreError } from "../base/wallet-core-error.ts";
export { SessionSigner } from "./session-signer.ts";
export { DEFAULT_RPC_URL, RPC_REQUEST_TIMEOUT_MS } from "./verified-provider.ts";
export type { CoreContext, SessionBinding } from "./core-context.ts";
export type { Confirmation, SentTransaction } from "./transactions.ts";
export type { GameLoginApproval, GameLoginSignature } from "./game-login.ts";
export type { ItemGrantApproval, ItemGrantMode, ItemGrantReview } from "./item-grants.ts";
export type { RelayedRewardClaimResult, RewardClaimResult, RewardInspection } from "./reward-claims.ts";
export type {
  Delegation,
  GovernanceParams,
  GovernanceProposal,
  StakingTransaction,
  VoteTransaction,
} from "./staking-governance.ts";


export interface WalletCoreOptions {
  storage?: KeystoreStorage;
  rpcUrl?: string | null;
  networkIdentity?: unknown;
  now?: () => number;
  itemGrantTrust?: unknown;
  itemGrantMode?: ItemGrantMode;
}

export class WalletCore {
  readonly #session: CredentialSession;
  readonly #node: NodeConnection;
  readonly #core: CoreContext;
  readonly #now: () => number;
  readonly #itemGrantMode: ItemGrantMode;
  readonly #itemGrantTrust: unknown;
  readonly #gameLogin: GameLogin;
  readonly #itemGrants: ItemGrants;

  constructor(options?: WalletCoreOptions | null) {
    const given = options ?? {};
    const storage = given.storage ?? createDefaultKeystoreStorage();
    const rpcUrl = given.rpcUrl === undefined ? DEFAULT_RPC_URL : given.rpcUrl;
    const identity = given.networkIdentity ?? null;
    const now = given.now === undefined ? Date.now : given.now;
    const mode = given.itemGrantMode === undefined ? "unsupported-native" : given.itemGrantMode;
    const trust = given.itemGrantTrust ?? null;

    if (typeof now !== "function") throw new WalletCoreError("INVALID_CLOCK", "A game-login clock is required");
    this.#now = now;
    if (mode !== "web" && mode !== "unsupported-native") {
      throw new WalletCoreError("INVALID_ITEM_GRANT_MODE", "Select an explicit supported grant mode");
    }
    this.#itemGrantMode = mode;
    const checkedTrust = parseItemGrantTrust(trust);
    this.#itemGrantTrust = checkedTrust;
    this.#session = new CredentialSession({ storage, beforeCredentialOperation: () => this.cancelGameItemGrant() });
    this.#node = new NodeConnection(() => this.#session.version);
    this.#core = createCoreContext(this.#session, this.#node, now);
    const access = this.#gameAccess();
    this.#gameLogin = new GameLogin(access);
    this.#itemGrants = new ItemGrants(access, mode, checkedTrust);
    this.#gameLogin.joinNeighbour(this.#itemGrants);
    this.#itemGrants.joinNeighbour(this.#gameLogin);
    if (rpcUrl !== null) this.setRpcUrl(rpcUrl);
    if (identity !== null) this.setNetworkIdentity(identity);
  }

  // ---- state seen by the page

  /** Raised by every event that must cancel running work; see the session checks. */
  protected get sessionVersion(): number {
    return this.#session.version;
  }

  get isUnlocked(): boolean {
    return this.#session.wallet !== null;
  }

  /** The unlocked wallet's recovery phrase, when its keystore carries one; null while locked. */
  recoveryPhrase(): string | null {
    return this.#session.recoveryPhrase;
  }

  /** A credential operation (create, import, unlock) or a deletion is running. */
  get credentialsBusy(): boolean {
    return this.#session.busy;
  }

  get networkIdentity(): NetworkIdentity | null {
    return this.#node.identity;
  }

  get chainId(): bigint {
    return this.#node.chainId;
  }

  /** The clock of game logins and item grants. */
  protected get now(): () => number {
    return this.#now;
  }

  protected get itemGrantMode(): ItemGrantMode {
    return this.#itemGrantMode;
  }

  protected get itemGrantTrust(): unknown {
    return this.#itemGrantTrust;
  }

  // ---- game login and item grants: their state arrives with those features

  // ---- game login

  async prepareGameLogin(context: unknown): Promise<GameLoginApproval> {
    return this.#gameLogin.prepare(context);
  }

  async signGameLogin(approvalId: string, message: string): Promise<GameLoginSignature> {
    return this.#gameLogin.sign(approvalId, message);
  }

  /** Ends a pending or running game-login approval. */
  cancelGameLogin(): void {
    this.#gameLogin.cancel();
  }

  // ---- item grants

  async prepareGameItemGrant(context: unknown): Promise<ItemGrantApproval> {
    return this.#itemGrants.prepare(context);
  }

  async reviewGameItemGrant(approvalId: string, grant: unknown): Promise<ItemGrantReview> {
    return this.#itemGrants.review(approvalId, grant);
  }

  async signGameItemGrant(approvalId: string): Promise<OwnerAuthorization> {
    return this.#itemGrants.sign(approvalId);
  }

  isGameItemGrantApprovalCurrent(approvalId: string): boolean {
    return this.#itemGrants.isApprovalCurrent(approvalId);
  }

  isGameItemGrantDispatchCurrent(approvalId: string): boolean {
    return this.#itemGrants.isDispatchCurrent(approvalId);
  }

  consumeGameItemGrantDispatch(approvalId: string, grantSha256: string): true {
    return this.#itemGrants.consumeDispatch(approvalId, grantSha256);
  }

  /** Ends a pending approval and an unconsumed dispatch; a running signature fails its next check. */
  cancelGameItemGrant(): void {
    this.#itemGrants.cancel();
  }

  // ---- keys and credentials

  async hasWallet(): Promise<boolean> {
    return this.#session.hasWallet();
  }

  async create(password: string, progress?: ProgressCallback): Promise<{ address: string; mnemonic: string }> {
    return this.#session.create(password, progress);
  }

  async importMnemonic(phrase: string, password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    return this.#session.importMnemonic(phrase, password, progress);
  }

  async importPrivateKey(key: string, password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    return this.#session.importPrivateKey(key, password, progress);
  }

  async importEncryptedKeystore(json: string, password: string): Promise<{ address: string }> {
    return this.#session.importEncryptedKeystore(json, password);
  }

  async unlock(password: string, progress?: ProgressCallback): Promise<{ address: string }> {
    return this.#session.unlock(password, progress);
  }

  lock(): void {
    this.#session.lock();
    this.cancelGameLogin();
    this.cancelGameItemGrant();
  }

  prepareForUpdate(): void {
    if (this.#session.busy) {
      throw new WalletCoreError(
        "WALLET_BUSY",
        "Wait for the wallet credential operation to finish before installing an update",
      );
    }
    this.lock();
  }

  async deleteWallet(): Promise<void> {
    return this.#session.deleteWallet(() => this.lock());
  }

  async getAddress(): Promise<string> {
    return this.#session.getAddress();
  }

  async exportEncryptedKeystore(): Promise<string> {
    return this.#session.exportStoredKeystore();
  }

  // ---- network configuration

  setNetworkIdentity(identity: unknown): void {
    const validated = checkApprovedIdentity(identity);
    this.cancelGameItemGrant();
    this.#session.advance();
    this.#node.useIdentity(validated);
  }

  clearNetworkIdentity(): void {
    this.cancelGameItemGrant();
    this.#session.advance();
    this.#node.useIdentity(null);
  }

  setRpcUrl(url: string): void {
    const href = checkRpcUrl(url);
    this.cancelGameItemGrant();
    this.#session.advance();
    this.#node.useRpcUrl(href);
  }

  // ---- what the feature modules build on (see CoreContext)

  #gameAccess(): GameCoreAccess {
    const session = this.#session;
    const node = this.#node;
    return {
      now: this.#now,
      get sessionVersion() {
        return session.version;
      },
      get busy() {
        return session.busy;
      },
      get identity() {
        return node.identity;
      },
      get wallet() {
        return session.wallet;
      },
      verifiedProvider: () => node.verifiedProvider(),
      recheckProvider: (provider) => node.recheckProvider(provider),
      randomId: () => hexlify(randomBytes(32)).slice(2),
    };
  }

  protected get core(): CoreContext {
    return this.#core;
  }

  protected sessionBinding(): SessionBinding {
    return this.#core.sessionBinding();
  }

  protected async verifiedProvider(): Promise<JsonRpcProvider> {
    return this.#core.verifiedProvider();
  }

  protected async createSessionSigner(): Promise<SessionSigner> {
    return this.#core.createSessionSigner();
  }

  // ---- balances, transfers, staking and governance

  async getBalance(): Promise<{ aqor: bigint; qor: string }> {
    return getBalance(this.#core);
  }

  async getDelegation(validator: string): Promise<Delegation> {
    return getDelegation(this.#core, validator);
  }

  async getGovernanceParams(): Promise<GovernanceParams> {
    return getGovernanceParams(this.#core);
  }

  async getGovernanceProposal(proposalId: string): Promise<GovernanceProposal> {
    return getGovernanceProposal(this.#core, proposalId);
  }

  async sendQOR(recipient: string, amount: string): Promise<SentTransaction> {
    return sendQOR(this.#core, recipient, amount);
  }

  async delegateQOR(validator: string, amount: string): Promise<StakingTransaction> {
    return sendStakingTransaction(this.#core, "delegate", validator, amount);
  }

  async undelegateQOR(validator: string, amount: string): Promise<StakingTransaction> {
    return sendStakingTransaction(this.#core, "undelegate", validator, amount);
  }

  async voteOnProposal(proposalId: string, option: string, metadata: string = ""): Promise<VoteTransaction> {
    return voteOnProposal(this.#core, proposalId, option, metadata);
  }

  // ---- game items and the marketplace

  async getNftItem(config: MarketplaceConfig, tokenId: unknown): Promise<MarketItem> {
    return getNftItem(this.#core, config, tokenId);
  }

  async getNftMetadata(config: MarketplaceConfig, tokenId: unknown, options: { gateway?: string } = {}): Promise<VerifiedNftMetadata> {
    return getNftMetadata(this.#core, config, tokenId, options);
  }

  async getMarketplaceListing(config: MarketplaceConfig, listingId: unknown): Promise<MarketplaceListing> {
    return getMarketplaceListing(this.#core, config, listingId);
  }

  async getMarketplaceProceeds(config: MarketplaceConfig): Promise<{ amountWei: string; amountQor: string }> {
    return getMarketplaceProceeds(this.#core, config);
  }

  async setMarketplaceApproval(config: MarketplaceConfig, approved: unknown): Promise<MarketTransaction> {
    return setMarketplaceApproval(this.#core, config, approved);
  }

  async transferNft(config: MarketplaceConfig, recipient: unknown, tokenId: unknown, quantity: unknown): Promise<MarketTransaction> {
    return transferNft(this.#core, config, recipient, tokenId, quantity);
  }

  async createMarketplaceListing(config: MarketplaceConfig, listing: NewListing): Promise<CreatedListing> {
    return createMarketplaceListing(this.#core, config, listing);
  }

  async buyMarketplaceListing(config: MarketplaceConfig, listingId: unknown, quantity: unknown, confirmedTotal: unknown): Promise<MarketTransaction> {
    return buyMarketplaceListing(this.#core, config, listingId, quantity, confirmedTotal);
  }

  async cancelMarketplaceListing(config: MarketplaceConfig, listingId: unknown): Promise<MarketTransaction> {
    return cancelMarketplaceListing(this.#core, config, listingId);
  }

  async withdrawMarketplaceProceeds(config: MarketplaceConfig): Promise<MarketTransaction> {
    return withdrawMarketplaceProceeds(this.#core, config);
  }

  // ---- rewards

  async inspectRewardArtifact(artifact: unknown): Promise<RewardInspection> {
    return inspectRewardArtifact(this.#core, artifact);
  }

  async claimReward(artifact: unknown): Promise<RewardClaimResult> {
    return claimReward(this.#core, artifact);
  }

  async verifyRelayedRewardClaim(artifact: unknown, receipt: unknown): Promise<RelayedRewardClaimResult> {
    return verifyRelayedRewardClaim(this.#core, artifact, receipt);
  }
}
