// WalletCore's store when its caller names none. The page's start-up hands WalletCore the store
// of its platform (native vault or the page's local storage); until that store is wired in here,
// a WalletCore built without a `storage` option fails at construction instead of losing keys.
import type { KeystoreStorage } from "./keystore-storage.ts";

export function createDefaultKeystoreStorage(): KeystoreStorage {
  throw new Error("No keystore storage is available; provide a storage adapter");
}
