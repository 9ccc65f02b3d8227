// The store of the one encrypted keystore text that WalletCore is given.
// Its failures are plain errors whose messages reach the user unchanged; WalletCore neither
// retries nor wraps them.
export interface KeystoreStorage {
  /** The stored keystore JSON text, or null when none is stored (any empty result means "no wallet"). */
  load(): Promise<string | null>;
  /** Stores the text, replacing what was stored. */
  save(json: string): Promise<void>;
  /** Removes the stored text; nothing stored is no failure. */
  clear(): Promise<void>;
}
