// Reward inspection, claims and relayed-claim verification against the real local EVM node and our
// distributor contract; a scripted node in front of it where the test needs an answer the chain
// will not give (a gas estimate, a delay, a doctored log).
import { JsonRpcProvider, Network, Wallet, encryptKeystoreJson, parseEther, toQuantity, zeroPadValue } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { WalletCore } from "../../src/core/wallet-core.ts";
import { claimReward } from "../../src/core/reward-claims.ts";
import { JsonRpcStandIn, SILENCE } from "../support/json-rpc-stand-in.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { CHAIN_ID, NODE_URL, fund, rpc, setUpLocalChain, type LocalChain } from "./local-chain.ts";
import { DISTRIBUTOR_ADDRESS, buildRewardArtifact, distributorAt, installRewardDistributor, latestTimestamp } from "./reward-chain.ts";

const PASSWORD = "correct horse battery";
const OTHER = "0x90F79bf6EB2c4f870365E785982E1f101E93b906";
const HOUR = 3600;

class ProbeCore extends WalletCore {
  claimWithin(artifact: unknown, confirmationTimeoutMs: number) {
    return claimReward(this.core, artifact, { confirmationTimeoutMs });
  }
}

describe.skipIf(!NODE_URL)("rewards on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let owner: Wallet;
  let relayer: Wallet;
  let keystore: string;
  let observer: JsonRpcProvider;
  let nextEpoch = 1n;
  const standIns: JsonRpcStandIn[] = [];

  const coreOn = async (rpcUrl: string, unlocked = true) => {
    const core = new ProbeCore({ storage: new MemoryKeystore(keystore), rpcUrl, networkIdentity: chain.identity });
    if (unlocked) await core.unlock(PASSWORD);
    return core;
  };
  const standIn = async (script: ConstructorParameters<typeof JsonRpcStandIn>[0]) => {
    const node = await new JsonRpcStandIn(script, NODE_URL).start();
    standIns.push(node);
    return node;
  };

  // A new epoch of two claims; its window is given in chain seconds, by default an hour either side of now.
  const openEpoch = async (window: { startsAt?: number; endsAt?: number } = {}) => {
    const epochId = nextEpoch++;
    const artifact = buildRewardArtifact(epochId, [
      { account: owner.address, amountWei: parseEther("1.5") },
      { account: OTHER, amountWei: parseEther("0.5") },
    ]);
    const now = await latestTimestamp();
    await (
      await distributorAt(chain, relayer).getFunction("setEpoch")(
        epochId,
        artifact.merkleRoot,
        window.startsAt ?? now - HOUR,
        window.endsAt ?? now + HOUR,
        BigInt(artifact.budgetWei),
      )
    ).wait();
    return artifact;
  };

  const relayClaim = async (artifact: ReturnType<typeof buildRewardArtifact>, sender = relayer) => {
    const own = artifact.claims[0]!;
    const sent = await distributorAt(chain, sender).getFunction("claim")(artifact.epochId, own.index, own.account, own.amountWei, own.proof);
    const mined = (await sent.wait())!;
    return {
      schema: "qor.reward-relay-receipt/v1",
      status: "confirmed",
      chainId: String(CHAIN_ID),
      distributor: DISTRIBUTOR_ADDRESS,
      account: own.account.toLowerCase(),
      relayerAddress: sender.address.toLowerCase(),
      epochId: artifact.epochId,
      amountWei: own.amountWei,
      index: own.index,
      blockNumber: mined.blockNumber,
      transactionHash: mined.hash,
    };
  };

  beforeAll(async () => {
    chain = await setUpLocalChain();
    await installRewardDistributor(chain, parseEther("1000"));
    owner = new Wallet(Wallet.createRandom().privateKey);
    observer = new JsonRpcProvider(NODE_URL, Network.from(CHAIN_ID), { staticNetwork: true, cacheTimeout: -1 });
    relayer = new Wallet(Wallet.createRandom().privateKey, observer);
    await fund(owner.address, parseEther("10"));
    await fund(relayer.address, parseEther("10"));
    keystore = await encryptKeystoreJson({ address: owner.address, privateKey: owner.privateKey }, PASSWORD, { scrypt: { N: 1024 } });
  });

  afterAll(async () => {
    for (const node of standIns) await node.stop();
    observer?.destroy();
    await chain?.restore();
  });

  it("inspects while locked, claims directly, and sees the claim recorded", async () => {
    const artifact = await openEpoch();
    const locked = await coreOn(NODE_URL, false);
    const inspection = await locked.inspectRewardArtifact(artifact);
    expect(inspection).toMatchObject({
      status: "claimable",
      alreadyClaimed: false,
      swept: false,
      claim: { index: 0, account: owner.address, amountQor: "1.5" },
      claimedTotalWei: 0n,
      claimedTotalQor: "0.0",
      budgetQor: "2.0",
    });
    // The window was set from the block before the one that set it.
    expect(inspection.claimEndsAt - inspection.claimStartsAt).toBe(2 * HOUR);
    expect(inspection.chainTime).toBeGreaterThan(inspection.claimStartsAt + HOUR);
    await expect(locked.claimReward(artifact)).rejects.toMatchObject({ code: "WALLET_LOCKED", message: "Unlock the wallet before claiming" });

    const core = await coreOn(NODE_URL);
    const before = await observer.getBalance(owner.address);
    const result = await core.claimReward(artifact);
    expect(result).toMatchObject({
      confirmation: "confirmed",
      distributor: DISTRIBUTOR_ADDRESS,
      epochId: artifact.epochId,
      index: 0,
      amountWei: parseEther("1.5"),
      amountQor: "1.5",
    });
    const receipt = (await observer.getTransactionReceipt(result.hash))!;
    expect(receipt.blockNumber).toBe(result.blockNumber);
    expect((await observer.getBalance(owner.address)) - before).toBe(parseEther("1.5") - receipt.fee);
    expect(await core.inspectRewardArtifact(artifact)).toMatchObject({ status: "claimed", alreadyClaimed: true, claimedTotalQor: "1.5" });
    await expect(core.claimReward(artifact)).rejects.toMatchObject({ code: "REWARD_ALREADY_CLAIMED" });
  });

  it("reads both ends of the claim window as claimable", async () => {
    const core = await coreOn(NODE_URL, false);
    // The window is set around a time that the next mined block is then pinned to.
    const statusWith = async (from: number, to: number) => {
      const pinned = (await latestTimestamp()) + 100;
      const artifact = await openEpoch({ startsAt: pinned + from, endsAt: pinned + to });
      await rpc("evm_mine", [pinned]);
      return (await core.inspectRewardArtifact(artifact)).status;
    };
    expect(await statusWith(0, HOUR)).toBe("claimable");
    expect(await statusWith(-HOUR, 0)).toBe("claimable");
    expect(await statusWith(1, HOUR)).toBe("upcoming");
    expect(await statusWith(-HOUR, -1)).toBe("expired");
  });

  it("reports a swept epoch as swept, and refuses a claim outside its window", async () => {
    const core = await coreOn(NODE_URL);
    const swept = await openEpoch();
    await relayClaim(swept);
    await (await distributorAt(chain, relayer).getFunction("sweep")(swept.epochId)).wait();
    expect(await core.inspectRewardArtifact(swept)).toMatchObject({ status: "swept", alreadyClaimed: true, swept: true });
    await expect(core.claimReward(swept)).rejects.toMatchObject({
      code: "REWARD_NOT_CLAIMABLE",
      message: "Reward epoch is swept; a claim cannot be sent now",
    });
    const now = await latestTimestamp();
    const upcoming = await openEpoch({ startsAt: now + HOUR, endsAt: now + 2 * HOUR });
    await expect(core.claimReward(upcoming)).rejects.toMatchObject({ code: "REWARD_NOT_CLAIMABLE" });
  });

  it("refuses an epoch the chain does not hold as the artifact says", async () => {
    const core = await coreOn(NODE_URL, false);
    const missing = buildRewardArtifact(999n, [{ account: owner.address, amountWei: 5n }]);
    await expect(core.inspectRewardArtifact(missing)).rejects.toMatchObject({ code: "REWARD_EPOCH_NOT_FOUND" });
    const artifact = await openEpoch();
    const other = buildRewardArtifact(BigInt(artifact.epochId), [{ account: owner.address, amountWei: 5n }]);
    await expect(core.inspectRewardArtifact(other)).rejects.toMatchObject({ code: "REWARD_ROOT_MISMATCH" });
    const now = await latestTimestamp();
    await (await distributorAt(chain, relayer).getFunction("setEpoch")(artifact.epochId, artifact.merkleRoot, now - HOUR, now + HOUR, 1n)).wait();
    await expect(core.inspectRewardArtifact(artifact)).rejects.toMatchObject({ code: "REWARD_BUDGET_MISMATCH" });
  });

  it("verifies a relayed claim, also when the epoch was swept after it", async () => {
    const core = await coreOn(NODE_URL, false);
    const artifact = await openEpoch();
    const receipt = await relayClaim(artifact);
    await (await distributorAt(chain, relayer).getFunction("sweep")(artifact.epochId)).wait();
    expect(await core.verifyRelayedRewardClaim(artifact, receipt)).toEqual({
      hash: receipt.transactionHash,
      blockNumber: receipt.blockNumber,
      relayerAddress: receipt.relayerAddress,
      amountWei: parseEther("1.5"),
      amountQor: "1.5",
      status: "claimed",
    });
  });

  it("refuses relay receipts the chain does not bear out", async () => {
    const core = await coreOn(NODE_URL, false);
    const artifact = await openEpoch();
    // Before anything is claimed: a receipt for another amount fails before the chain is asked.
    const unclaimed = await openEpoch();
    const fake = { ...(await relayClaim(artifact)), epochId: unclaimed.epochId };
    await expect(core.verifyRelayedRewardClaim(unclaimed, { ...fake, amountWei: "1" })).rejects.toMatchObject({
      code: "RELAY_RECEIPT_REQUEST_MISMATCH",
    });
    // The claim transaction of another epoch, named for this one.
    await expect(core.verifyRelayedRewardClaim(unclaimed, fake)).rejects.toMatchObject({ code: "RELAY_CLAIM_EVENT_MISSING" });
    const third = await openEpoch();
    const real = await relayClaim(third);
    await expect(core.verifyRelayedRewardClaim(third, { ...real, blockNumber: real.blockNumber + 1 })).rejects.toMatchObject({
      code: "RELAY_TRANSACTION_MISMATCH",
    });
    await expect(core.verifyRelayedRewardClaim(third, { ...real, transactionHash: `0x${"12".repeat(32)}` })).rejects.toMatchObject({
      code: "RELAY_TRANSACTION_UNCONFIRMED",
    });
  });

  it("refuses a confirmed claim whose log names another relayer", async () => {
    const artifact = await openEpoch();
    const receipt = await relayClaim(artifact);
    const node = await standIn({
      eth_getTransactionReceipt: async (params) => {
        const answer = (await forwardRaw("eth_getTransactionReceipt", params)) as { logs: Array<{ data: string }> } | null;
        for (const log of answer?.logs ?? []) log.data = log.data.slice(0, 66) + zeroPadValue(OTHER, 32).slice(2);
        return answer;
      },
    });
    const core = await coreOn(node.url, false);
    await expect(core.verifyRelayedRewardClaim(artifact, receipt)).rejects.toMatchObject({ code: "RELAY_CLAIM_EVENT_MISSING" });
  });

  it("sends at a gas estimate of 1,650,000 and refuses 1,650,001", async () => {
    let estimate = 1_650_000n;
    const node = await standIn({ eth_estimateGas: () => toQuantity(estimate) });
    const core = await coreOn(node.url);
    const artifact = await openEpoch();
    const sent = await core.claimReward(artifact);
    expect((await observer.getTransaction(sent.hash))!.gasLimit).toBe(2_000_000n);
    estimate = 1_650_001n;
    const next = await openEpoch();
    const nonce = await observer.getTransactionCount(owner.address);
    await expect(core.claimReward(next)).rejects.toMatchObject({ code: "REWARD_GAS_TOO_HIGH" });
    expect(await observer.getTransactionCount(owner.address)).toBe(nonce);
  });

  it("fails an inspection when the wallet is locked while the node answers", async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let arrived!: () => void;
    const asked = new Promise<void>((resolve) => (arrived = resolve));
    const node = await standIn({
      eth_call: async (params) => {
        arrived();
        await held;
        return forwardRaw("eth_call", params);
      },
    });
    const core = await coreOn(node.url);
    const inspection = core.inspectRewardArtifact(await openEpoch());
    await asked;
    core.lock();
    release();
    await expect(inspection).rejects.toMatchObject({ code: "WALLET_SESSION_CHANGED" });
  });

  it("reports a claim whose confirmation does not come in time with its hash, unconfirmed", async () => {
    const node = await standIn({ eth_getTransactionReceipt: () => SILENCE });
    const core = await coreOn(node.url);
    const artifact = await openEpoch();
    const result = await core.claimWithin(artifact, 1_500);
    expect(result).toMatchObject({ blockNumber: null, confirmation: "unknown", amountQor: "1.5" });
    // The transaction went out all the same and the chain carried it.
    expect((await observer.getTransactionReceipt(result.hash))?.status).toBe(1);
  });
});

async function forwardRaw(method: string, params: unknown[]): Promise<unknown> {
  return rpc(method, params);
}
