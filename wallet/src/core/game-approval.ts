// What a game approval is tied to: the wallet session version, the side's own cancel generation,
// the account and an expiry. A lock, unlock, deletion, new node or identity, or a cancel voids it.
import { lowercaseAddress, readGameClock, type GameCoreAccess } from "./game-access.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export const GAME_APPROVAL_TTL_MS = 300_000;

export interface ApprovalSnapshot {
  readonly version: number;
  readonly generation: number;
  readonly account: string;
  readonly expires: number;
}

/**
 * The other game side (login or item grant): neither runs beside the other's signature, and a new
 * request on one side ends what the other had pending.
 */
export interface GameNeighbour {
  readonly signing: boolean;
  cancel(): void;
}

/** Each side's own texts and expiry code. */
export interface ApprovalTexts {
  readonly sessionChanged: string;
  readonly expiredCode: string;
  readonly expired: string;
}

/** The session as it stands now, for an unlocked wallet; expires after the approval lifetime. */
export function snapshotApproval(access: GameCoreAccess, generation: number): ApprovalSnapshot {
  return {
    version: access.sessionVersion,
    generation,
    account: lowercaseAddress(access)!,
    expires: readGameClock(access) + GAME_APPROVAL_TTL_MS,
  };
}

export function checkApproval(access: GameCoreAccess, generation: number, snapshot: ApprovalSnapshot, texts: ApprovalTexts): void {
  if (
    access.wallet === null ||
    access.busy ||
    access.sessionVersion !== snapshot.version ||
    generation !== snapshot.generation ||
    lowercaseAddress(access) !== snapshot.account
  ) {
    throw new WalletCoreError("WALLET_SESSION_CHANGED", texts.sessionChanged);
  }
  if (readGameClock(access) >= snapshot.expires) throw new WalletCoreError(texts.expiredCode, texts.expired);
}
