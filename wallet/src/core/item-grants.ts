// The wallet core's side of an item grant: an approval tied to the session and to a context the
// trusted registry serves, one review of the concrete owner grant, one EIP-712 signature, and one
// dispatch that the page consumes right before it hands the authorization to the game. A replay
// register refuses a second signature for the same state service, account and nonce.
import type { JsonRpcProvider } from "ethers";
import { buildOwnerGrantTypedData, itemRecordDigest, type OwnerGrant, type OwnerGrantTypedData, type ProfileModifier } from "../features/games/game-item-records.ts";
import {
  selectItemGrantContext,
  type ItemGrantContext,
  type ItemGrantSelection,
  type ItemGrantTrust,
  type OwnerAuthorization,
} from "../features/games/item-grant-protocol.ts";
import { deepFreeze } from "../features/games/record-rules.ts";
import { readGameClock, sameIdentity, type GameCoreAccess } from "./game-access.ts";
import { checkApproval, snapshotApproval, type ApprovalSnapshot, type ApprovalTexts, type GameNeighbour } from "./game-approval.ts";
import { ReplayRegister } from "./replay-register.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export type ItemGrantMode = "web" | "unsupported-native";

export interface ItemGrantApproval {
  readonly approvalId: string;
  readonly account: string;
  readonly context: ItemGrantContext;
  readonly expiresAt: string;
}

export interface ItemGrantReview {
  readonly grant: OwnerGrant;
  readonly grantSha256: string;
  readonly domain: OwnerGrantTypedData["domain"];
  readonly types: OwnerGrantTypedData["types"];
  readonly primaryType: "OwnerGrant";
  readonly message: OwnerGrantTypedData["value"];
  readonly context: ItemGrantContext;
  readonly item: {
    readonly collectionId: string;
    readonly itemId: string;
    readonly tokenId: string;
    readonly maximumDurability: string | null;
    readonly templateId: string;
    readonly modifiers: readonly ProfileModifier[];
  };
  readonly meaning: {
    readonly globalAssetState: true;
    readonly onchainTransferOrApproval: false;
    readonly canConsume: boolean;
    readonly maximumDamage: string;
    readonly generalRevocationAvailable: false;
    readonly independentOwnershipVerified: false;
  };
}

interface Approval extends ApprovalSnapshot {
  readonly approvalId: string;
  readonly selected: ItemGrantSelection;
  review: { typed: OwnerGrantTypedData; digest: string } | null;
  reviewing: boolean;
}

interface Dispatch {
  readonly snapshot: Approval;
  readonly grantSha256: string;
  readonly expiresAt: bigint;
}

const NATIVE = "Native item-grant handoff is not supported";
const TRUST_REQUIRED = "No independently configured item registry is available";
const LOCKED = "Unlock before sharing an item-grant account";
const BUSY = "Wait for the current wallet operation";
const IDENTITY_REQUIRED = "Item grants require an approved network";
const OTHER_NETWORK = "The item grant requests a different approved network";
const SESSION_CHANGED = "Wallet or item-grant review changed; start a new request";
const REVIEW_EXPIRED = "The item-grant review expired";
const GRANT_EXPIRED = "The owner grant expired";
const DISPATCH_EXPIRED = "The owner grant expired before dispatch";
const REVIEW_ANEW = "Review a new item grant";
const SIGN_REVIEWED = "Approve the exact reviewed item grant first";
const OWNER_MISMATCH = "The grant owner differs from the shared account";
const REVIEW_CHANGED = "The reviewed grant changed";
const REPLAY = "This grant nonce was already reviewed";
const TOO_MANY = "Too many recent item grants";
const DISPATCH_GONE = "Request a new item-grant review";
const APPROVAL_TEXTS: ApprovalTexts = { sessionChanged: SESSION_CHANGED, expiredCode: "GRANT_EXPIRED", expired: REVIEW_EXPIRED };

export class ItemGrants {
  readonly #access: GameCoreAccess;
  readonly #mode: ItemGrantMode;
  readonly #trust: ItemGrantTrust | null;
  // The game-login side.
  #neighbour: GameNeighbour | null = null;
  #generation = 0;
  #pending: Approval | null = null;
  #signing = false;
  #signingSnapshot: Approval | null = null;
  #dispatch: Dispatch | null = null;
  // stateAuthoritySha256|account|nonce -> the grant's expiry in seconds; memory only.
  readonly #replay = new ReplayRegister<bigint>({ replayCode: "ITEM_GRANT_REPLAY", replay: REPLAY, full: TOO_MANY });

  constructor(access: GameCoreAccess, mode: ItemGrantMode, trust: ItemGrantTrust | null) {
    this.#access = access;
    this.#mode = mode;
    this.#trust = trust;
  }

  joinNeighbour(neighbour: GameNeighbour): void {
    this.#neighbour = neighbour;
  }

  get signing(): boolean {
    return this.#signing;
  }

  cancel(): void {
    this.#generation += 1;
    this.#pending = null;
    this.#dispatch = null;
  }

  async prepare(context: unknown): Promise<ItemGrantApproval> {
    const access = this.#access;
    if (this.#mode !== "web") throw new WalletCoreError("NATIVE_UNSUPPORTED", NATIVE);
    if (this.#trust === null) throw new WalletCoreError("ITEM_GRANT_TRUST_REQUIRED", TRUST_REQUIRED);
    if (access.wallet === null) throw new WalletCoreError("WALLET_LOCKED", LOCKED);
    if (access.busy || this.#signing || this.#neighbour?.signing === true) throw new WalletCoreError("WALLET_BUSY", BUSY);
    this.#neighbour?.cancel();
    this.cancel();
    const snapshot = snapshotApproval(access, this.#generation);
    const approved = access.identity;
    if (approved === null) throw new WalletCoreError("NETWORK_IDENTITY_REQUIRED", IDENTITY_REQUIRED);
    const selected = await selectItemGrantContext(context, this.#trust);
    this.#check(snapshot);
    if (!sameIdentity(selected.context.networkIdentity, approved)) throw new WalletCoreError("NETWORK_MISMATCH", OTHER_NETWORK);
    await access.verifiedProvider();
    this.#check(snapshot);
    const approval: Approval = { ...snapshot, approvalId: access.randomId(), selected, review: null, reviewing: false };
    this.#pending = approval;
    return Object.freeze({
      approvalId: approval.approvalId,
      account: snapshot.account,
      context: selected.context,
      expiresAt: new Date(snapshot.expires).toISOString(),
    });
  }

  async review(approvalId: unknown, grant: unknown): Promise<ItemGrantReview> {
    const approval = this.#pending;
    if (approval === null || approval.approvalId !== approvalId || approval.review !== null || approval.reviewing || this.#signing) {
      throw new WalletCoreError("INVALID_ITEM_GRANT_APPROVAL", REVIEW_ANEW);
    }
    approval.reviewing = true;
    try {
      this.#check(approval);
      const typed = await this.#typedData(approval, grant);
      this.#check(approval);
      if (typed.grant.owner !== approval.account) throw new WalletCoreError("ITEM_GRANT_OWNER_MISMATCH", OWNER_MISMATCH);
      const digest = await itemRecordDigest(typed.grant);
      this.#check(approval);
      if (BigInt(typed.grant.expiresAt) <= this.#nowSeconds()) throw new WalletCoreError("GRANT_EXPIRED", GRANT_EXPIRED);
      approval.review = { typed, digest };
      const { definition, profile, context } = approval.selected;
      return deepFreeze({
        grant: typed.grant,
        grantSha256: digest,
        domain: typed.domain,
        types: typed.types,
        primaryType: "OwnerGrant" as const,
        message: typed.value,
        context,
        item: {
          collectionId: definition.collectionId,
          itemId: definition.itemId,
          tokenId: definition.tokenId,
          maximumDurability: definition.maximumDurability,
          templateId: profile.templateId,
          modifiers: profile.modifiers,
        },
        meaning: {
          globalAssetState: true as const,
          onchainTransferOrApproval: false as const,
          canConsume: typed.grant.canConsume,
          maximumDamage: typed.grant.maximumDamage,
          generalRevocationAvailable: false as const,
          independentOwnershipVerified: false as const,
        },
      });
    } catch (failure) {
      this.cancel();
      throw failure;
    } finally {
      approval.reviewing = false;
    }
  }

  async sign(approvalId: unknown): Promise<OwnerAuthorization> {
    const approval = this.#pending;
    if (
      approval === null ||
      approval.approvalId !== approvalId ||
      approval.review === null ||
      approval.reviewing ||
      this.#signing ||
      this.#neighbour?.signing === true
    ) {
      throw new WalletCoreError("INVALID_ITEM_GRANT_APPROVAL", SIGN_REVIEWED);
    }
    // Out of the pending slot before the first wait: two calls cannot both sign.
    this.#pending = null;
    this.#signing = true;
    this.#signingSnapshot = approval;
    try {
      return await this.#sign(approval, approval.review);
    } finally {
      this.#signing = false;
      this.#signingSnapshot = null;
    }
  }

  async #sign(approval: Approval, review: { typed: OwnerGrantTypedData; digest: string }): Promise<OwnerAuthorization> {
    const access = this.#access;
    this.#check(approval);
    const typed = await this.#typedData(approval, review.typed.grant);
    this.#check(approval);
    if ((await itemRecordDigest(typed.grant)) !== review.digest) throw new WalletCoreError("ITEM_GRANT_REVIEW_CHANGED", REVIEW_CHANGED);
    this.#check(approval);

    // Kept when a later step fails: the nonce cannot be signed again before the grant expires.
    const expiresAt = BigInt(typed.grant.expiresAt);
    this.#replay.enter(`${typed.grant.stateAuthoritySha256}|${approval.account}|${typed.grant.nonce}`, expiresAt, this.#nowSeconds());

    const provider: JsonRpcProvider = await access.verifiedProvider();
    this.#check(approval);
    this.#checkGrantExpiry(expiresAt);
    const types = { OwnerGrant: typed.types.OwnerGrant.map((field) => ({ ...field })) };
    const signature = (await access.wallet!.signTypedData({ ...typed.domain }, types, { ...typed.value })).toLowerCase();
    this.#check(approval);
    await access.recheckProvider(provider);
    this.#check(approval);
    this.#checkGrantExpiry(expiresAt);
    const authorization: OwnerAuthorization = deepFreeze({
      schema: "qor.game-item-owner-authorization/v1" as const,
      grant: typed.grant as unknown as Readonly<Record<string, unknown>>,
      signature,
    });
    this.#dispatch = { snapshot: approval, grantSha256: review.digest, expiresAt };
    return authorization;
  }

  isApprovalCurrent(approvalId: unknown): boolean {
    const approval = this.#signing ? this.#signingSnapshot : this.#pending;
    if (approval === null || approval.approvalId !== approvalId) return false;
    try {
      this.#check(approval);
      return true;
    } catch {
      return false;
    }
  }

  isDispatchCurrent(approvalId: unknown): boolean {
    const dispatch = this.#dispatch;
    if (dispatch === null || dispatch.snapshot.approvalId !== approvalId) return false;
    try {
      this.#checkDispatch(dispatch);
      return true;
    } catch {
      if (this.#dispatch === dispatch) this.#dispatch = null;
      return false;
    }
  }

  consumeDispatch(approvalId: unknown, grantSha256: unknown): true {
    const dispatch = this.#dispatch;
    this.#dispatch = null;
    if (dispatch === null || dispatch.snapshot.approvalId !== approvalId || dispatch.grantSha256 !== grantSha256) {
      throw new WalletCoreError("INVALID_ITEM_GRANT_DISPATCH", DISPATCH_GONE);
    }
    this.#checkDispatch(dispatch);
    return true;
  }

  #typedData(approval: Approval, grant: unknown): Promise<OwnerGrantTypedData> {
    const { adapter, definition, profile, stateAuthority } = approval.selected;
    return buildOwnerGrantTypedData(grant, { adapter, definition, profile, stateAuthority, nowSeconds: Number(this.#nowSeconds()) });
  }

  #nowSeconds(): bigint {
    return BigInt(Math.floor(readGameClock(this.#access) / 1000));
  }

  #check(snapshot: ApprovalSnapshot): void {
    if (this.#mode !== "web") throw new WalletCoreError("NATIVE_UNSUPPORTED", NATIVE);
    checkApproval(this.#access, this.#generation, snapshot, APPROVAL_TEXTS);
  }

  #checkDispatch(dispatch: Dispatch): void {
    this.#check(dispatch.snapshot);
    if (dispatch.expiresAt <= this.#nowSeconds()) throw new WalletCoreError("GRANT_EXPIRED", DISPATCH_EXPIRED);
  }

  #checkGrantExpiry(expiresAt: bigint): void {
    if (expiresAt <= this.#nowSeconds()) throw new WalletCoreError("GRANT_EXPIRED", GRANT_EXPIRED);
  }
}
