// WalletCore against the real local EVM node: transfers, staking and votes that the chain carries
// out, seen through the stand-in precompiles.
import { Contract, JsonRpcProvider, Network, Wallet, encryptKeystoreJson, parseEther } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { GOVERNANCE_PRECOMPILE_ADDRESS, STAKING_PRECOMPILE_ADDRESS } from "../../src/core/chain-contracts.ts";
import { WalletCore, WalletCoreError } from "../../src/core/wallet-core.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { CHAIN_ID, NODE_URL, fund, setUpLocalChain, type LocalChain } from "./local-chain.ts";

const PASSWORD = "correct horse battery";
const VALIDATOR = "qorvaloper1qpzry9x8gf2tvdw0s3jn54khce6mua7l";

class ProbeCore extends WalletCore {
  signer() {
    return this.createSessionSigner();
  }
}

describe.skipIf(!NODE_URL)("wallet core on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let core: ProbeCore;
  let owner: Wallet;
  let observer: JsonRpcProvider;

  beforeAll(async () => {
    chain = await setUpLocalChain();
    owner = new Wallet(Wallet.createRandom().privateKey);
    await fund(owner.address, parseEther("100"));
    // A cheap keystore keeps the set-up fast; the wallet's own parameters are tested offline.
    const keystore = await encryptKeystoreJson({ address: owner.address, privateKey: owner.privateKey }, PASSWORD, {
      scrypt: { N: 1024 },
    });
    core = new ProbeCore({ storage: new MemoryKeystore(keystore), rpcUrl: NODE_URL, networkIdentity: chain.identity });
    await core.unlock(PASSWORD);
    observer = new JsonRpcProvider(NODE_URL, Network.from(CHAIN_ID), { staticNetwork: true, cacheTimeout: -1 });
  });

  afterAll(async () => {
    observer?.destroy();
    await chain?.restore();
  });

  it("reads the balance, also while locked", async () => {
    expect(await core.getBalance()).toEqual({ aqor: parseEther("100"), qor: "100.0" });
    core.lock();
    expect((await core.getBalance()).qor).toBe("100.0");
    await core.unlock(PASSWORD);
  });

  it("sends a transfer that arrives", async () => {
    const recipient = Wallet.createRandom().address;
    const result = await core.sendQOR(recipient, "1.5");
    expect(result).toMatchObject({ hash: expect.stringMatching(/^0x[0-9a-f]{64}$/), confirmation: "confirmed" });
    const receipt = await observer.getTransactionReceipt(result.hash);
    expect(receipt?.status).toBe(1);
    expect(receipt?.blockNumber).toBe(result.blockNumber);
    expect(await observer.getBalance(recipient)).toBe(parseEther("1.5"));
    expect((await core.getBalance()).aqor < parseEther("98.5")).toBe(true);
  });

  it("delegates and undelegates, as the staking precompile sees it", async () => {
    const staking = new Contract(STAKING_PRECOMPILE_ADDRESS, chain.compiled.StakingStandIn!.abi as never, observer);
    const delegated = await core.delegateQOR(VALIDATOR, "3");
    expect(delegated).toMatchObject({ validator: VALIDATOR, aqor: parseEther("3"), confirmation: "confirmed" });
    expect(await core.getDelegation(VALIDATOR)).toEqual({
      validator: VALIDATOR,
      shares: parseEther("3"),
      aqor: parseEther("3"),
      qor: "3.0",
    });
    const undelegated = await core.undelegateQOR(` ${VALIDATOR} `, "1.25");
    expect(undelegated.blockNumber).toBeGreaterThan(delegated.blockNumber!);
    const [shares, balance] = await staking.getFunction("delegation")(owner.address, VALIDATOR);
    expect(shares).toBe(parseEther("1.75"));
    expect(balance.denom).toBe("aqor");
  });

  it("passes the chain's refusal through and sends nothing", async () => {
    const nonce = await observer.getTransactionCount(owner.address);
    await expect(core.undelegateQOR(VALIDATOR, "1000")).rejects.toMatchObject({ code: "CALL_EXCEPTION" });
    expect(await observer.getTransactionCount(owner.address)).toBe(nonce);
  });

  it("records a vote and reads the proposal and the parameters", async () => {
    const vote = await core.voteOnProposal("1", " No_With_Veto ", "  first vote  ");
    expect(vote).toMatchObject({ proposalId: "1", option: 4, confirmation: "confirmed" });
    const governance = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, chain.compiled.GovernanceStandIn!.abi as never, observer);
    const [option, metadata] = await governance.getFunction("recordedVote")(1n, owner.address);
    expect([option, metadata]).toEqual([4n, "first vote"]);

    const proposal = await core.getGovernanceProposal("1");
    expect(proposal).toMatchObject({
      id: "1",
      messages: ["/cosmos.gov.v1.MsgExecLegacyContent"],
      status: 2,
      finalTallyResult: { yes: "0", abstain: "0", no: "0", noWithVeto: "0" },
      submitTime: 1767225600,
      totalDeposit: [{ denom: "aqor", amount: parseEther("10").toString(), qor: "10.0" }],
      title: "Raise the block gas limit",
      proposer: "0x1000000000000000000000000000000000000001",
    });
    expect(await core.getGovernanceParams()).toMatchObject({
      votingPeriodSeconds: 172_800,
      maxDepositPeriodSeconds: 1,
      expeditedVotingPeriodSeconds: 86_400,
      quorum: "0.334000000000000000",
      expeditedMinDeposit: [{ denom: "aqor", qor: "50.0" }],
    });
  });

  it("refuses to sign for another chain after re-verifying the node", async () => {
    const signer = await core.signer();
    const nonce = await observer.getTransactionCount(owner.address);
    const request = { to: owner.address, value: 1n, nonce, gasLimit: 21_000n, maxFeePerGas: 10n ** 10n, maxPriorityFeePerGas: 1n, type: 2 };
    await expect(signer.signTransaction({ ...request, chainId: 1n })).rejects.toMatchObject({ code: "WRONG_CHAIN" });
    const signed = await signer.signTransaction({ ...request, chainId: BigInt(CHAIN_ID) });
    expect(signed).toMatch(/^0x02/);
  });

  it("refuses a node whose chain id differs from the approved one", async () => {
    const other = new WalletCore({
      storage: new MemoryKeystore(),
      rpcUrl: NODE_URL,
      networkIdentity: { ...chain.identity, evmChainId: "42802" },
    });
    const error = await other.getBalance().catch((caught: unknown) => caught);
    expect(error).not.toBeInstanceOf(WalletCoreError);
    expect(error).toMatchObject({ name: "NetworkIdentityError", code: "NETWORK_CHAIN_ID_MISMATCH" });
  });
});
