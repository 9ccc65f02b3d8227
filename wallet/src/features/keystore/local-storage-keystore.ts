// The keystore in the page's local storage: the web wallet's store, and on the desktop the place
// of the legacy browser copy. It stores and answers whatever text it is given.
import type { KeystoreStorage } from "./keystore-storage.ts";

export const KEYSTORE_STORAGE_KEY = "qor.wallet.keystore.v1";

export type KeyValueStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function pageLocalStorage(): KeyValueStore | undefined {
  try {
    return (globalThis as { localStorage?: KeyValueStore }).localStorage ?? undefined;
  } catch {
    return undefined; // some browsers refuse access to storage instead of leaving it out
  }
}

export class LocalStorageKeystore implements KeystoreStorage {
  readonly #storage: KeyValueStore;

  constructor(storage: KeyValueStore | undefined = pageLocalStorage()) {
    if (!storage) throw new Error("localStorage is not available; provide a storage adapter");
    this.#storage = storage;
  }

  async load(): Promise<string | null> {
    return this.#storage.getItem(KEYSTORE_STORAGE_KEY);
  }

  async save(json: string): Promise<void> {
    this.#storage.setItem(KEYSTORE_STORAGE_KEY, json);
  }

  async clear(): Promise<void> {
    this.#storage.removeItem(KEYSTORE_STORAGE_KEY);
  }
}
