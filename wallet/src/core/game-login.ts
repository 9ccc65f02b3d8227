// The wallet core's side of a game login: a single-use approval tied to the wallet session, the
// network checked before and after signing, and a register that refuses a second signature for
// the same game session and nonce.
import type { JsonRpcProvider } from "ethers";
import { verifyGameContext, verifyLoginChallenge, type GameContext } from "../features/games/game-connect-protocol.ts";
import { readGameClock, sameIdentity, type GameCoreAccess } from "./game-access.ts";
import { checkApproval, snapshotApproval, type ApprovalSnapshot, type ApprovalTexts, type GameNeighbour } from "./game-approval.ts";
import { ReplayRegister } from "./replay-register.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export interface GameLoginApproval {
  readonly approvalId: string;
  readonly account: string;
  readonly context: GameContext;
  readonly expiresAt: string;
}

export interface GameLoginSignature {
  readonly account: string;
  readonly signature: string;
}

interface PendingLogin extends ApprovalSnapshot {
  readonly approvalId: string;
  readonly context: GameContext;
}

const LOCKED = "Unlock the wallet before sharing a game account";
const BUSY = "Wait for the current wallet operation";
const IDENTITY_REQUIRED = "Game login requires an approved network";
const OTHER_NETWORK = "The game requests a different approved network";
const SESSION_CHANGED = "Wallet or login approval changed; request a new login";
const APPROVAL_EXPIRED = "Game login approval expired";
const CHALLENGE_EXPIRED = "The game challenge expired";
const INVALID_APPROVAL = "Review a new game login request";
const REPLAY = "This game challenge was already reviewed";
const TOO_MANY = "Too many recent game login requests";
const APPROVAL_TEXTS: ApprovalTexts = { sessionChanged: SESSION_CHANGED, expiredCode: "LOGIN_EXPIRED", expired: APPROVAL_EXPIRED };

export class GameLogin {
  readonly #access: GameCoreAccess;
  // The item-grant side.
  #neighbour: GameNeighbour | null = null;
  #pending: PendingLogin | null = null;
  #generation = 0;
  #signing = false;
  // origin|session|nonce -> the challenge's expiry in ms; memory only.
  readonly #replay = new ReplayRegister<number>({ replayCode: "GAME_LOGIN_REPLAY", replay: REPLAY, full: TOO_MANY });

  constructor(access: GameCoreAccess) {
    this.#access = access;
  }

  /** Set once both sides exist. */
  joinNeighbour(neighbour: GameNeighbour): void {
    this.#neighbour = neighbour;
  }

  get signing(): boolean {
    return this.#signing;
  }

  cancel(): void {
    this.#generation += 1;
    this.#pending = null;
  }

  async prepare(context: unknown): Promise<GameLoginApproval> {
    const access = this.#access;
    if (access.wallet === null) throw new WalletCoreError("WALLET_LOCKED", LOCKED);
    if (access.busy || this.#signing || this.#neighbour?.signing === true) throw new WalletCoreError("WALLET_BUSY", BUSY);
    this.cancel();
    this.#neighbour?.cancel();
    const snapshot = snapshotApproval(access, this.#generation);
    const approved = access.identity;
    if (approved === null) throw new WalletCoreError("NETWORK_IDENTITY_REQUIRED", IDENTITY_REQUIRED);
    const verified = await verifyGameContext(context);
    this.#check(snapshot);
    if (!sameIdentity(verified.networkIdentity, approved)) throw new WalletCoreError("NETWORK_MISMATCH", OTHER_NETWORK);
    await access.verifiedProvider();
    this.#check(snapshot);
    const pending: PendingLogin = { ...snapshot, approvalId: access.randomId(), context: verified };
    this.#pending = pending;
    return Object.freeze({
      approvalId: pending.approvalId,
      account: pending.account,
      context: verified,
      expiresAt: new Date(pending.expires).toISOString(),
    });
  }

  async sign(approvalId: unknown, message: unknown): Promise<GameLoginSignature> {
    const approval = this.#pending;
    if (approval === null || approval.approvalId !== approvalId || this.#signing) {
      throw new WalletCoreError("INVALID_GAME_APPROVAL", INVALID_APPROVAL);
    }
    this.#pending = null;
    this.#signing = true;
    try {
      return await this.#sign(approval, message);
    } finally {
      this.#signing = false;
    }
  }

  async #sign(approval: PendingLogin, message: unknown): Promise<GameLoginSignature> {
    const access = this.#access;
    this.#check(approval);
    const challenge = await verifyLoginChallenge(message, approval.context, {
      account: approval.account,
      now: readGameClock(access),
    });
    this.#check(approval);
    const challengeExpiry = Date.parse(challenge.expiresAt);
    this.#checkChallenge(challengeExpiry);

    // Entered for good: a signature that fails later still used this nonce.
    this.#replay.enter(`${approval.context.origin}|${challenge.sessionId}|${challenge.nonce}`, challengeExpiry, readGameClock(access));

    const provider: JsonRpcProvider = await access.verifiedProvider();
    this.#check(approval);
    this.#checkChallenge(challengeExpiry);
    const signature = await access.wallet!.signMessage(challenge.message);
    this.#check(approval);
    await access.recheckProvider(provider);
    this.#check(approval);
    this.#checkChallenge(challengeExpiry);
    return Object.freeze({ account: approval.account, signature: signature.toLowerCase() });
  }

  #check(snapshot: ApprovalSnapshot): void {
    checkApproval(this.#access, this.#generation, snapshot, APPROVAL_TEXTS);
  }

  #checkChallenge(expiry: number): void {
    if (readGameClock(this.#access) >= expiry) throw new WalletCoreError("LOGIN_EXPIRED", CHALLENGE_EXPIRED);
  }
}
