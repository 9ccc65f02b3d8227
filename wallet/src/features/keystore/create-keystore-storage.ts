// The key store that start-up hands to WalletCore: the native vault in the desktop shell, the page's
// local storage in a browser. A new instance on every call.
import type { KeystoreStorage } from "./keystore-storage.ts";
import { isDesktopShell } from "../../base/desktop-bridge.ts";
import { LocalStorageKeystore } from "./local-storage-keystore.ts";
import { NativeKeystore, type NativeKeystoreOptions } from "./native-keystore.ts";

/** `report` reaches the status line while the desktop's secret store is slow to answer. */
export function createKeystoreStorage(options: Pick<NativeKeystoreOptions, "report"> = {}): KeystoreStorage {
  return isDesktopShell() ? new NativeKeystore(options) : new LocalStorageKeystore();
}
