import { describe, expect, it } from "vitest";
import { KEYSTORE_STORAGE_KEY, LocalStorageKeystore, type KeyValueStore } from "./local-storage-keystore.ts";

describe("LocalStorageKeystore", () => {
  it("keeps any text under the one key", async () => {
    const map = new Map<string, string>();
    const storage: KeyValueStore = {
      getItem: (k) => map.get(k) ?? null,
      setItem: (k, v) => void map.set(k, v),
      removeItem: (k) => void map.delete(k),
    };
    const keystore = new LocalStorageKeystore(storage);
    await expect(keystore.load()).resolves.toBeNull();
    await keystore.save("not even JSON");
    expect(map.get(KEYSTORE_STORAGE_KEY)).toBe("not even JSON");
    await expect(keystore.load()).resolves.toBe("not even JSON");
    await keystore.clear();
    expect(map.size).toBe(0);
    await keystore.clear();
  });

  it("refuses to be built without a storage", () => {
    // The test environment (node) has no page local storage.
    expect(() => new LocalStorageKeystore()).toThrow("localStorage is not available; provide a storage adapter");
  });
});
