// One game login in the wallet popup: reads the launch from the address, then runs the exchange
// with the opener window as a state machine with a deadline, a guard after every wait and the
// mapping of failures onto the game's wire codes. Talks only to the opener, at the launch's origin.
import {
  GAME_CONNECT_FRAGMENT_PREFIX,
  GAME_CONNECT_SCHEMA,
  errorCode,
  parseGameConnectLaunch,
  toGameLoginWireCode,
  validateGameConnectLaunch,
  validateGameConnectMessage,
  verifyLoginChallenge,
  type GameConnectLaunch,
  type GameContext,
  type GameLoginWireCode,
} from "./game-connect-protocol.ts";
import { readLaunchFragment, type LaunchLocation } from "./launch-fragment.ts";
import { createPopupWatch } from "./popup-watch.ts";

export const GAME_SESSION_TTL_MS = 300_000;

export type GameLoginPhase =
  | "unavailable"
  | "waiting"
  | "share"
  | "sharing"
  | "challenge"
  | "sign"
  | "signing"
  | "complete"
  | "cancelled";

export interface GameLoginState {
  phase: GameLoginPhase;
  context?: GameContext | null;
  account?: string | null;
  message?: string | null;
  expiresAt?: string;
  code?: string;
}

export type GameLaunchReading = { launch: GameConnectLaunch } | { error: "INVALID_REQUEST" } | null;

export interface GameLoginWallet {
  readonly isUnlocked: boolean;
  prepareGameLogin(context: GameContext): Promise<{ approvalId: string; account: string; expiresAt: string }>;
  signGameLogin(approvalId: string, message: string): Promise<{ account: string; signature: string }>;
  cancelGameLogin(): void;
}

export interface GameLoginSessionOptions {
  window: Window;
  launch: unknown;
  wallet: GameLoginWallet;
  onState?: (state: GameLoginState) => void;
  now?: () => number;
  isNative?: boolean;
  closeWindow?: () => void;
}

export interface GameLoginSession {
  shareAccount(): Promise<void>;
  approveSignature(): Promise<void>;
  deny(): void;
  cancel(code?: string): void;
  dispose(): void;
  refresh(): void;
}

/** Takes a game-login launch out of the address (and history) once, at load. */
export function readGameConnectLaunch(options: Partial<LaunchLocation> = {}): GameLaunchReading {
  return readLaunchFragment(GAME_CONNECT_FRAGMENT_PREFIX, parseGameConnectLaunch, options);
}

class SessionStop extends Error {
  readonly code: GameLoginWireCode;

  constructor(code: GameLoginWireCode) {
    super(code);
    this.code = code;
  }
}

const idleSession: GameLoginSession = Object.freeze({
  shareAccount: async () => undefined,
  approveSignature: async () => undefined,
  deny: () => undefined,
  cancel: () => undefined,
  dispose: () => undefined,
  refresh: () => undefined,
});

export function createGameLoginSession(options: GameLoginSessionOptions): GameLoginSession {
  const { window: win, wallet } = options;
  const onState = options.onState ?? (() => undefined);
  const now = options.now ?? (() => Date.now());
  const closeWindow = options.closeWindow ?? (() => undefined);
  const launch = validateGameConnectLaunch(options.launch);
  const report = (state: GameLoginState) => onState(JSON.parse(JSON.stringify(state)) as GameLoginState);

  const opener = win.opener as Window | null;
  if (options.isNative === true || win.top !== win || opener === null || opener === undefined || opener.closed || win.document.hidden) {
    report({ phase: "unavailable", code: "WALLET_UNAVAILABLE" });
    return idleSession;
  }

  const deadline = now() + GAME_SESSION_TTL_MS;
  const state: Required<Omit<GameLoginState, "code">> & { code?: string } = {
    phase: "waiting",
    context: null,
    account: null,
    message: null,
    expiresAt: new Date(deadline).toISOString(),
  };
  let disposed = false;
  let busy = false;
  let epoch = 0;
  let approvalId: string | null = null;

  const effectiveDeadline = () => Math.min(deadline, Date.parse(state.expiresAt));
  const post = (type: string, members: Record<string, unknown> = {}) => {
    opener.postMessage(
      { schema: GAME_CONNECT_SCHEMA, type, channelId: launch.channelId, requestId: launch.requestId, ...members },
      launch.gameOrigin,
    );
  };
  const guard = (noted: number) => {
    if (disposed || epoch !== noted) throw new SessionStop("LOGIN_CANCELLED");
    if (now() >= effectiveDeadline()) throw new SessionStop("LOGIN_EXPIRED");
  };
  const watch = createPopupWatch({
    window: win,
    now,
    onMessage: (event) => void onMessage(event),
    onLeave: () => cancel("LOGIN_CANCELLED"),
    onPoll: () => {
      if (opener.closed) cancel("LOGIN_CANCELLED");
    },
    onExpire: () => cancel("LOGIN_EXPIRED"),
  });
  const armExpiry = () => watch.armExpiry(effectiveDeadline());

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    epoch += 1;
    watch.stop();
    wallet.cancelGameLogin();
    approvalId = null;
  };

  const cancel = (code: string = "LOGIN_CANCELLED") => {
    if (disposed) return;
    dispose();
    state.phase = "cancelled";
    state.message = null;
    state.code = code;
    report(state);
    try {
      post("wallet-error", { code });
    } catch {
      // The game may be gone; the popup still shows the end.
    }
  };

  async function onMessage(event: MessageEvent): Promise<void> {
    if (disposed || busy || event.source !== opener || event.origin !== launch.gameOrigin) return;
    busy = true;
    const noted = epoch;
    let accepted = false;
    try {
      const message = await validateGameConnectMessage(event.data);
      accepted = true;
      guard(noted);
      if (message.channelId !== launch.channelId || message.requestId !== launch.requestId) return;
      if (message.type === "game-context" && state.phase === "waiting") {
        if (message.context.origin !== launch.gameOrigin) {
          cancel("INVALID_REQUEST");
          return;
        }
        state.context = message.context;
        state.phase = "share";
        report(state);
      } else if (message.type === "game-challenge" && state.phase === "challenge") {
        const challenge = await verifyLoginChallenge(message.message, state.context, { account: state.account, now: now() });
        guard(noted);
        state.phase = "sign";
        state.message = challenge.message;
        state.expiresAt = new Date(Math.min(deadline, Date.parse(challenge.expiresAt))).toISOString();
        armExpiry();
        report(state);
      }
    } catch (failure) {
      // A malformed message or an unacceptable challenge gets no answer; the game may send another.
      const code = errorCode(failure);
      if (accepted && (code === "LOGIN_EXPIRED" || code === "NETWORK_MISMATCH")) cancel(code);
    } finally {
      busy = false;
    }
  }

  const shareAccount = async () => {
    if (disposed || busy || state.phase !== "share") return;
    busy = true;
    const noted = epoch;
    try {
      state.phase = "sharing";
      report(state);
      const approval = await wallet.prepareGameLogin(state.context!);
      guard(noted);
      approvalId = approval.approvalId;
      state.account = approval.account;
      state.phase = "challenge";
      state.expiresAt = new Date(Math.min(deadline, Date.parse(approval.expiresAt))).toISOString();
      armExpiry();
      report(state);
      post("wallet-account", { account: approval.account });
    } catch (failure) {
      cancel(toGameLoginWireCode(failure));
    } finally {
      busy = false;
    }
  };

  const approveSignature = async () => {
    if (disposed || busy || state.phase !== "sign") return;
    busy = true;
    const noted = epoch;
    try {
      state.phase = "signing";
      report(state);
      guard(noted);
      const signed = await wallet.signGameLogin(approvalId!, state.message!);
      guard(noted);
      const outgoing = await validateGameConnectMessage({
        schema: GAME_CONNECT_SCHEMA,
        type: "wallet-signature",
        channelId: launch.channelId,
        requestId: launch.requestId,
        account: signed.account,
        signature: signed.signature,
      });
      guard(noted);
      if (outgoing.type !== "wallet-signature" || outgoing.account !== state.account) throw new Error("Signed for another account");
      dispose();
      state.phase = "complete";
      state.message = null;
      report(state);
      post("wallet-signature", { account: outgoing.account, signature: outgoing.signature });
      closeWindow();
    } catch (failure) {
      cancel(toGameLoginWireCode(failure));
    } finally {
      busy = false;
    }
  };

  watch.start(effectiveDeadline());
  if (!disposed) {
    report(state);
    try {
      post("wallet-ready");
    } catch {
      cancel("WALLET_UNAVAILABLE");
    }
  }

  return Object.freeze({
    shareAccount,
    approveSignature,
    deny: () => cancel("USER_REJECTED"),
    cancel: (code?: string) => cancel(code ?? "LOGIN_CANCELLED"),
    dispose,
    refresh: () => {
      if (!disposed && state.account !== null && !wallet.isUnlocked) cancel("LOGIN_CANCELLED");
    },
  });
}
