// A bounded, memory-only register of signed one-time keys (game session nonces, grant nonces),
// each kept until its own expiry. An entry stays when a later step fails: the key was used.
import { WalletCoreError } from "../base/wallet-core-error.ts";

export const GAME_REPLAY_LIMIT = 256;

/** Each side's own replay code and texts; a full register is WALLET_BUSY. */
export interface ReplayTexts {
  readonly replayCode: string;
  readonly replay: string;
  readonly full: string;
}

export class ReplayRegister<Expiry extends number | bigint> {
  readonly #entries = new Map<string, Expiry>();
  readonly #texts: ReplayTexts;

  constructor(texts: ReplayTexts) {
    this.#texts = texts;
  }

  /** Drops what expired by `now`, then enters `key` or throws if it is known or the register is full. */
  enter(key: string, expiry: Expiry, now: Expiry): void {
    for (const [known, until] of this.#entries) if (until <= now) this.#entries.delete(known);
    if (this.#entries.has(key)) throw new WalletCoreError(this.#texts.replayCode, this.#texts.replay);
    if (this.#entries.size >= GAME_REPLAY_LIMIT) throw new WalletCoreError("WALLET_BUSY", this.#texts.full);
    this.#entries.set(key, expiry);
  }
}
