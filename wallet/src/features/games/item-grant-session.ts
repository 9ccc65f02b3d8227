// One item-grant request in the wallet popup: reads the launch from the address, then runs the
// exchange with the opener window as a state machine. Every step checks that the session, the
// window, the deadline and the wallet's approval still hold (also on a 250 ms poll), and the
// signed grant goes out only after its dispatch was consumed.
import { itemRecordDigest } from "./game-item-records.ts";
import { errorCode } from "./game-connect-protocol.ts";
import {
  ITEM_GRANT_FRAGMENT_PREFIX,
  ITEM_GRANT_SCHEMA,
  parseItemGrantLaunch,
  toItemGrantWireCode,
  validateItemGrantLaunch,
  validateItemGrantMessage,
  type ItemGrantContext,
  type ItemGrantLaunch,
  type ItemGrantWireCode,
  type OwnerAuthorization,
} from "./item-grant-protocol.ts";
import { readLaunchFragment, type LaunchLocation } from "./launch-fragment.ts";
import { createPopupWatch } from "./popup-watch.ts";

export const ITEM_GRANT_SESSION_TTL_MS = 300_000;

export type ItemGrantPhase = "waiting" | "share" | "sharing" | "grant" | "sign" | "signing" | "complete" | "cancelled" | "unavailable";

/** The review as the session keeps it; the panel reads the grant, the item and the typed data. */
export interface ItemGrantSessionReview {
  readonly grant: { readonly owner: string; readonly expiresAt: string; readonly maximumDamage: string; readonly canConsume: boolean };
  readonly grantSha256: string;
  readonly domain: unknown;
  readonly types: unknown;
  readonly primaryType: string;
  readonly message: unknown;
  readonly item: {
    readonly collectionId: string;
    readonly itemId: string;
    readonly tokenId: string;
    readonly maximumDurability: string | null;
    readonly templateId: string;
    readonly modifiers: readonly { readonly stat: string; readonly valueBps: string; readonly base: string; readonly rounding: string; readonly stacking: string; readonly slot: string }[];
  };
}

export interface ItemGrantState {
  phase: ItemGrantPhase;
  context?: ItemGrantContext | null;
  account?: string | null;
  review?: ItemGrantSessionReview | null;
  grantExpiresAt?: string | null;
  expiresAt?: string;
  code?: string;
}

export type ItemGrantLaunchReading = { launch: ItemGrantLaunch } | { error: "INVALID_REQUEST" } | null;

export interface ItemGrantWallet {
  readonly isUnlocked: boolean;
  prepareGameItemGrant(context: ItemGrantContext): Promise<{ approvalId: string; account: string; expiresAt: string }>;
  reviewGameItemGrant(approvalId: string, grant: unknown): Promise<ItemGrantSessionReview>;
  signGameItemGrant(approvalId: string): Promise<OwnerAuthorization>;
  isGameItemGrantApprovalCurrent(approvalId: string): boolean;
  isGameItemGrantDispatchCurrent(approvalId: string): boolean;
  consumeGameItemGrantDispatch(approvalId: string, grantSha256: string): true;
  cancelGameItemGrant(): void;
}

export interface ItemGrantSessionOptions {
  window: Window;
  launch: unknown;
  wallet: ItemGrantWallet;
  isNative?: boolean;
  now?: () => number;
  onState?: (state: ItemGrantState) => void;
  closeWindow?: () => void;
}

export interface ItemGrantSession {
  shareAccount(): Promise<void>;
  approveGrant(consents?: { globalStateAccepted?: boolean; consumeAccepted?: boolean }): Promise<void>;
  deny(): void;
  cancel(): void;
  dispose(): void;
  refresh(): void;
}

/** Takes an item-grant launch out of the address (and history) once, at load, valid or not. */
export function readItemGrantLaunch(options: Partial<LaunchLocation> = {}): ItemGrantLaunchReading {
  return readLaunchFragment(ITEM_GRANT_FRAGMENT_PREFIX, parseItemGrantLaunch, options);
}

class SessionStop extends Error {
  readonly code: ItemGrantWireCode;

  constructor(code: ItemGrantWireCode) {
    super(code);
    this.code = code;
  }
}

const idleSession: ItemGrantSession = Object.freeze({
  shareAccount: async () => undefined,
  approveGrant: async () => undefined,
  deny: () => undefined,
  cancel: () => undefined,
  dispose: () => undefined,
  refresh: () => undefined,
});

export function createItemGrantSession(options: ItemGrantSessionOptions): ItemGrantSession {
  const { window: win, wallet } = options;
  const onState = options.onState ?? (() => undefined);
  const now = options.now ?? (() => Date.now());
  const closeWindow = options.closeWindow ?? (() => undefined);
  const report = (state: ItemGrantState) => onState(JSON.parse(JSON.stringify(state)) as ItemGrantState);
  const unavailable = (code: ItemGrantWireCode) => {
    report({ phase: "unavailable", code });
    return idleSession;
  };

  if (options.isNative === true) return unavailable("NATIVE_UNSUPPORTED");
  const launch = validateItemGrantLaunch(options.launch);
  const opener = win.opener as Window | null;
  if (win.top !== win || win.document.hidden || opener === null || opener === undefined || opener.closed) {
    return unavailable("GRANT_UNAVAILABLE");
  }

  const deadline = now() + ITEM_GRANT_SESSION_TTL_MS;
  const state: ItemGrantState & { expiresAt: string } = {
    phase: "waiting",
    context: null,
    account: null,
    review: null,
    grantExpiresAt: null,
    expiresAt: new Date(deadline).toISOString(),
  };
  let ended = false;
  let busy = false;
  let epoch = 0;
  let approvalId: string | null = null;
  let dispatchStage = false;

  const effectiveDeadline = () => Math.min(deadline, Date.parse(state.expiresAt));
  const post = (type: string, members: Record<string, unknown> = {}) => {
    opener.postMessage(
      { schema: ITEM_GRANT_SCHEMA, channelId: launch.channelId, requestId: launch.requestId, type, ...members },
      launch.gameOrigin,
    );
  };

  const liveness = (noted: number) => {
    if (ended || epoch !== noted || win.document.hidden || opener.closed) throw new SessionStop("GRANT_CANCELLED");
    if (now() >= effectiveDeadline()) throw new SessionStop("GRANT_EXPIRED");
    if (approvalId !== null) {
      const current = dispatchStage ? wallet.isGameItemGrantDispatchCurrent(approvalId) : wallet.isGameItemGrantApprovalCurrent(approvalId);
      if (!wallet.isUnlocked || !current) throw new SessionStop("GRANT_CANCELLED");
    }
  };
  const watch = createPopupWatch({
    window: win,
    now,
    onMessage: (event) => void onMessage(event),
    onLeave: () => cancelWith("GRANT_CANCELLED"),
    onPoll: () => poll(),
    onExpire: () => cancelWith("GRANT_EXPIRED"),
  });
  const armExpiry = () => watch.armExpiry(effectiveDeadline());

  const dispose = () => {
    if (ended) return;
    ended = true;
    epoch += 1;
    watch.stop();
    wallet.cancelGameItemGrant();
    approvalId = null;
    dispatchStage = false;
  };

  function cancelWith(code: ItemGrantWireCode): void {
    if (ended) return;
    dispose();
    state.phase = "cancelled";
    state.review = null;
    state.code = code;
    report(state);
    try {
      post("wallet-error", { code });
    } catch {
      // The game may be gone; the popup still shows the end.
    }
  }

  function poll(): void {
    if (ended) return;
    try {
      liveness(epoch);
    } catch (failure) {
      cancelWith(failure instanceof SessionStop ? failure.code : toItemGrantWireCode(failure));
    }
  }

  async function onMessage(event: MessageEvent): Promise<void> {
    if (ended || busy || event.source !== opener || event.origin !== launch.gameOrigin) return;
    busy = true;
    const noted = epoch;
    try {
      const message = await validateItemGrantMessage(event.data);
      liveness(noted);
      if (message.channelId !== launch.channelId || message.requestId !== launch.requestId) return;
      if (message.type === "game-item-context" && state.phase === "waiting") {
        if (message.context.origin !== launch.gameOrigin) {
          cancelWith("INVALID_REQUEST");
          return;
        }
        state.context = message.context;
        state.phase = "share";
        report(state);
      } else if (message.type === "game-item-grant" && state.phase === "grant") {
        const review = await wallet.reviewGameItemGrant(approvalId!, message.grant);
        liveness(noted);
        if (review.grant.owner !== state.account) {
          cancelWith("INVALID_REQUEST");
          return;
        }
        const grantExpiry = Number(review.grant.expiresAt) * 1000;
        state.review = review;
        state.phase = "sign";
        state.grantExpiresAt = new Date(grantExpiry).toISOString();
        state.expiresAt = new Date(Math.min(deadline, Date.parse(state.expiresAt), grantExpiry)).toISOString();
        armExpiry();
        report(state);
      }
    } catch (failure) {
      // A malformed message ends nothing unless the approval has gone meanwhile (always so after
      // a failed review) or time or network ran out.
      const code = failure instanceof SessionStop ? failure.code : errorCode(failure);
      const approvalGone = approvalId !== null && !wallet.isGameItemGrantApprovalCurrent(approvalId);
      if (approvalGone || code === "GRANT_EXPIRED" || code === "NETWORK_MISMATCH") {
        cancelWith(failure instanceof SessionStop ? failure.code : toItemGrantWireCode(failure));
      }
    } finally {
      busy = false;
    }
  }

  const shareAccount = async () => {
    if (ended || busy || state.phase !== "share") return;
    busy = true;
    const noted = epoch;
    try {
      state.phase = "sharing";
      report(state);
      const approval = await wallet.prepareGameItemGrant(state.context!);
      approvalId = approval.approvalId;
      liveness(noted);
      state.phase = "grant";
      state.account = approval.account;
      state.expiresAt = new Date(Math.min(deadline, Date.parse(approval.expiresAt))).toISOString();
      armExpiry();
      report(state);
      post("wallet-account", { account: approval.account });
    } catch (failure) {
      if (!ended) cancelWith(failure instanceof SessionStop ? failure.code : toItemGrantWireCode(failure));
    } finally {
      busy = false;
    }
  };

  const approveGrant = async (consents: { globalStateAccepted?: boolean; consumeAccepted?: boolean } = {}) => {
    const review = state.review;
    if (ended || busy || state.phase !== "sign" || review === null || review === undefined) return;
    if (consents.globalStateAccepted !== true) return;
    if (review.grant.canConsume && consents.consumeAccepted !== true) return;
    busy = true;
    const noted = epoch;
    try {
      state.phase = "signing";
      report(state);
      liveness(noted);
      const authorization = await wallet.signGameItemGrant(approvalId!);
      dispatchStage = true;
      liveness(noted);
      const outgoing = await validateItemGrantMessage({
        schema: ITEM_GRANT_SCHEMA,
        channelId: launch.channelId,
        requestId: launch.requestId,
        type: "wallet-item-grant",
        authorization,
      });
      liveness(noted);
      if (outgoing.type !== "wallet-item-grant") throw new SessionStop("INVALID_REQUEST");
      const checked = outgoing.authorization;
      if (checked.grant.owner !== state.account || (await itemRecordDigest(checked.grant)) !== review.grantSha256) {
        cancelWith("INVALID_REQUEST");
        return;
      }
      liveness(noted);
      wallet.consumeGameItemGrantDispatch(approvalId!, review.grantSha256);
      post("wallet-item-grant", { authorization: checked });
      dispose();
      state.phase = "complete";
      state.review = null;
      report(state);
      closeWindow();
    } catch (failure) {
      if (!ended) cancelWith(failure instanceof SessionStop ? failure.code : toItemGrantWireCode(failure));
    } finally {
      busy = false;
    }
  };

  watch.start(effectiveDeadline());
  if (!ended) {
    report(state);
    try {
      post("wallet-ready");
    } catch {
      cancelWith("GRANT_UNAVAILABLE");
    }
  }

  return Object.freeze({
    shareAccount,
    approveGrant,
    deny: () => cancelWith("USER_REJECTED"),
    cancel: () => cancelWith("GRANT_CANCELLED"),
    dispose,
    refresh: poll,
  });
}
