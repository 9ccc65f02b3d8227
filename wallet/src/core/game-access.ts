// What the game login and the item grants see of the wallet core: the session they tie their
// approvals to, the approved network, the verified node and the unlocked key.
import type { JsonRpcProvider } from "ethers";
import type { NetworkIdentity } from "../base/network-identity.ts";
import type { WalletKey } from "./wallet-keys.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export interface GameCoreAccess {
  /** The clock of game logins and item grants, in ms since 1970. */
  readonly now: () => number;
  readonly sessionVersion: number;
  /** A credential operation or a wallet deletion is running. */
  readonly busy: boolean;
  readonly identity: NetworkIdentity | null;
  /** The unlocked key, or null while locked. */
  readonly wallet: WalletKey | null;
  verifiedProvider(): Promise<JsonRpcProvider>;
  recheckProvider(provider: JsonRpcProvider): Promise<void>;
  /** 32 bytes of the platform's secure random source as 64 lowercase hex digits. */
  randomId(): string;
}

/** The clock's reading; anything but a non-negative safe integer is refused. */
export function readGameClock(access: GameCoreAccess): number {
  let reading: unknown;
  try {
    reading = access.now();
  } catch {
    reading = undefined;
  }
  if (typeof reading !== "number" || !Number.isSafeInteger(reading) || reading < 0) {
    throw new WalletCoreError("INVALID_CLOCK", "Game login time is unavailable");
  }
  return reading;
}

export function lowercaseAddress(access: GameCoreAccess): string | null {
  return access.wallet === null ? null : access.wallet.address.toLowerCase();
}

/** Same normalised identity, compared as the compact JSON of both records. */
export function sameIdentity(a: NetworkIdentity, b: NetworkIdentity): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
