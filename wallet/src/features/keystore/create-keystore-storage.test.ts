// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { createKeystoreStorage } from "./create-keystore-storage.ts";
import { LocalStorageKeystore } from "./local-storage-keystore.ts";
import { NativeKeystore } from "./native-keystore.ts";

const flag = globalThis as { __QOR_DESKTOP_SHELL__?: unknown };
afterEach(() => delete flag.__QOR_DESKTOP_SHELL__);

describe("createKeystoreStorage", () => {
  it("picks the store of the running shell, a new one each time", () => {
    expect(createKeystoreStorage()).toBeInstanceOf(LocalStorageKeystore);
    flag.__QOR_DESKTOP_SHELL__ = true;
    const first = createKeystoreStorage();
    expect(first).toBeInstanceOf(NativeKeystore);
    expect(createKeystoreStorage()).not.toBe(first);
  });
});
