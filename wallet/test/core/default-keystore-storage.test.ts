// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { WalletCore } from "../../src/core/wallet-core.ts";

describe("WalletCore without a storage option", () => {
  afterEach(() => localStorage.clear());

  it("keeps its keystore in the page's local storage", async () => {
    localStorage.setItem("qor.wallet.keystore.v1", '{"version":3}');
    const core = new WalletCore({ rpcUrl: null });
    expect(await core.hasWallet()).toBe(true);
  });
});
