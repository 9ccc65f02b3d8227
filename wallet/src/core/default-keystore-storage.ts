// WalletCore's store when its caller names none: the page's local storage. Without local storage the
// construction fails ("localStorage is not available; provide a storage adapter") instead of losing keys.
import { LocalStorageKeystore } from "../features/keystore/local-storage-keystore.ts";
import type { KeystoreStorage } from "../features/keystore/keystore-storage.ts";

export function createDefaultKeystoreStorage(): KeystoreStorage {
  return new LocalStorageKeystore();
}
