import { describe, expect, it } from "vitest";
import { MemoryKeystore } from "../../test/support/memory-keystore.ts";
import { WalletCore } from "./wallet-core.ts";

describe("reward operations without an approved network", () => {
  it("refuse before anything is read; a claim of a locked wallet names the lock first", async () => {
    const storage = new MemoryKeystore(JSON.stringify({ address: "70997970c51812dc3a010c7d01b50e0d17dc79c8" }));
    const core = new WalletCore({ storage, rpcUrl: "http://127.0.0.1:9", networkIdentity: null });
    // Not even an artifact is looked at: a value that is no artifact fails the same way.
    await expect(core.inspectRewardArtifact(null)).rejects.toMatchObject({ code: "NETWORK_IDENTITY_REQUIRED" });
    await expect(core.verifyRelayedRewardClaim(null, null)).rejects.toMatchObject({ code: "NETWORK_IDENTITY_REQUIRED" });
    await expect(core.claimReward(null)).rejects.toMatchObject({ code: "WALLET_LOCKED", message: "Unlock the wallet before claiming" });
  });
});
