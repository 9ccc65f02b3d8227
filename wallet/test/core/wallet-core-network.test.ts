// WalletCore against a scripted JSON-RPC node on loopback: verified reads and providers, the
// session signer, and the transfer, staking and vote paths up to the broadcast.
import { Interface, Wallet, encryptKeystoreJson, parseEther } from "ethers";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { governanceAbi, stakingAbi } from "../../src/core/chain-contracts.ts";
import { WalletCore, WalletCoreError } from "../../src/core/wallet-core.ts";
import { identityRecord } from "../support/identity.ts";
import { JsonRpcStandIn, RpcFault, SILENCE } from "../support/json-rpc-stand-in.ts";
import { MemoryKeystore } from "../support/memory-keystore.ts";
import { scriptedChain, type ScriptedChain } from "../support/scripted-chain.ts";

const PASSWORD = "correct horse battery";
const KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
const ADDRESS = new Wallet(KEY).address;
const VALIDATOR = "qorvaloper1qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const RECIPIENT = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";

// Exposes the operations that later wallet features build on.
class ProbeCore extends WalletCore {
  signer() {
    return this.createSessionSigner();
  }
  binding() {
    return this.sessionBinding();
  }
  provider() {
    return this.verifiedProvider();
  }
}

let keystoreText: string;
let stand: JsonRpcStandIn;
let chain: ScriptedChain;

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    if (error instanceof WalletCoreError || (error as { name?: string }).name === "NetworkIdentityError") {
      return `${(error as WalletCoreError).code}: ${(error as Error).message}`;
    }
    throw error;
  }
  return "resolved";
}

async function unlockedCore(options: { identity?: unknown; rpcUrl?: string | null } = {}): Promise<ProbeCore> {
  const core = new ProbeCore({
    storage: new MemoryKeystore(keystoreText),
    rpcUrl: options.rpcUrl === undefined ? stand.url : options.rpcUrl,
    networkIdentity: options.identity === undefined ? identityRecord() : options.identity,
  });
  await core.unlock(PASSWORD);
  return core;
}

beforeEach(async () => {
  if (!keystoreText) {
    const wallet = new Wallet(KEY);
    keystoreText = await encryptKeystoreJson({ address: wallet.address, privateKey: wallet.privateKey }, PASSWORD, {
      scrypt: { N: 1024 },
    });
  }
  chain = scriptedChain({ balance: 10n ** 18n });
  stand = await new JsonRpcStandIn(chain.script).start();
});

afterEach(async () => {
  await stand.stop();
});

describe("without identity or node", () => {
  it("every read and every signer fails NETWORK_IDENTITY_REQUIRED before any node is contacted", async () => {
    const core = await unlockedCore({ identity: null, rpcUrl: null });
    const required = "NETWORK_IDENTITY_REQUIRED: Choose an approved network identity before connecting";
    for (const run of [
      core.getBalance(),
      core.getDelegation(VALIDATOR),
      core.getGovernanceParams(),
      core.getGovernanceProposal("1"),
      core.signer(),
      core.sendQOR(RECIPIENT, "1"),
      core.delegateQOR(VALIDATOR, "1"),
      core.voteOnProposal("1", "yes"),
    ]) {
      expect(await failure(run)).toBe(required);
    }
    expect(() => core.binding()).toThrow("Choose an approved network identity before connecting");
    core.lock();
    expect(await failure(core.signer())).toBe("WALLET_LOCKED: Unlock the wallet before signing");
    expect(stand.calls).toHaveLength(0);
  });

  it("with an identity but no node address, reads fail RPC_NOT_CONFIGURED", async () => {
    const core = await unlockedCore({ rpcUrl: null });
    expect(await failure(core.getBalance())).toBe("RPC_NOT_CONFIGURED: Die Netzwerkverbindung ist noch nicht eingerichtet.");
  });

  it.each([
    ["sendQOR", (core: WalletCore) => core.sendQOR(RECIPIENT, "1"), "WALLET_LOCKED: Unlock the wallet before sending"],
    ["delegateQOR", (core: WalletCore) => core.delegateQOR(VALIDATOR, "1"), "WALLET_LOCKED: Unlock the wallet before staking"],
    ["undelegateQOR", (core: WalletCore) => core.undelegateQOR(VALIDATOR, "1"), "WALLET_LOCKED: Unlock the wallet before staking"],
    ["voteOnProposal", (core: WalletCore) => core.voteOnProposal("1", "yes"), "WALLET_LOCKED: Unlock the wallet before voting"],
  ])("%s while locked fails with its own text", async (_name, run, expected) => {
    const core = await unlockedCore();
    core.lock();
    expect(await failure(run(core))).toBe(expected);
    expect(stand.calls).toHaveLength(0);
  });
});

describe("verified reads", () => {
  it("getBalance while locked reads the stored keystore's address between anchor checks", async () => {
    const core = await unlockedCore();
    core.lock();
    expect(await core.getBalance()).toEqual({ aqor: 10n ** 18n, qor: "1.0" });
    const balanceCall = stand.calls.find((call) => call.method === "eth_getBalance");
    expect(balanceCall?.params).toEqual([ADDRESS.toLowerCase(), "latest"]);
    // Three anchor checks, each reading the anchor block twice: before, inside the read, after.
    const anchorReads = stand.calls.filter((call) => call.method === "eth_getBlockByNumber" && call.params[0] === "0x1");
    expect(anchorReads).toHaveLength(6);
    chain.script.eth_getBalance = () => "0x0";
    expect(await core.getBalance()).toEqual({ aqor: 0n, qor: "0.0" });
  });

  it("with no wallet, getBalance fails NO_WALLET", async () => {
    const core = new WalletCore({ storage: new MemoryKeystore(), rpcUrl: stand.url, networkIdentity: identityRecord() });
    expect(await failure(core.getBalance())).toBe("NO_WALLET: No wallet has been created or imported");
  });

  it("a node that fails the check fails the read with its code, and the next read builds a new provider", async () => {
    const core = await unlockedCore();
    const first = await core.provider();
    chain.script.eth_chainId = () => "0x1";
    expect(await failure(core.getBalance())).toBe("NETWORK_CHAIN_ID_MISMATCH: NETWORK_CHAIN_ID_MISMATCH");
    expect(first.destroyed).toBe(true);
    chain.script.eth_chainId = () => "0xa731";
    const second = await core.provider();
    expect(second).not.toBe(first);
    expect(await core.getBalance()).toMatchObject({ qor: "1.0" });
  });

  it("a silent node fails the read after the check's 4,000 ms, not after the request time-out", async () => {
    const core = await unlockedCore();
    stand.script = { ...chain.script, eth_chainId: () => SILENCE };
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    try {
      const viaProvider = failure(core.provider());
      const outcome = failure(core.getBalance());
      await vi.advanceTimersByTimeAsync(3_999);
      let settled = false;
      void outcome.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe("NETWORK_TIMEOUT: NETWORK_TIMEOUT");
      expect(await viaProvider).toBe("NETWORK_TIMEOUT: NETWORK_TIMEOUT");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a second block answer that differs fails NETWORK_CHANGED", async () => {
    const core = await unlockedCore();
    const honest = chain.script.eth_getBlockByNumber!;
    chain.script.eth_getBlockByNumber = (params, call) =>
      call === 2 ? { number: "0x1", hash: `0x${"ef".repeat(32)}` } : honest(params, call);
    expect(await failure(core.getBalance())).toBe("NETWORK_CHANGED: NETWORK_CHANGED");
  });

  it.each([
    ["setRpcUrl", (core: WalletCore) => core.setRpcUrl(stand.url), "RPC_CHANGED: RPC or approved network changed while checking; retry the operation"],
    ["setNetworkIdentity", (core: WalletCore) => core.setNetworkIdentity(identityRecord()), "RPC_CHANGED: RPC or approved network changed while checking; retry the operation"],
    ["lock", (core: WalletCore) => core.lock(), "WALLET_SESSION_CHANGED: Wallet or network changed during the read; retry"],
  ])("%s while a read waits for the node", async (_name, interrupt, expected) => {
    const core = await unlockedCore();
    chain.script.eth_getBalance = () => {
      interrupt(core);
      return "0x1";
    };
    expect(await failure(core.getBalance())).toBe(expected);
  });

  it("decodes delegations and refuses another denomination", async () => {
    const staking = new Interface(stakingAbi);
    chain.script.eth_call = () => staking.encodeFunctionResult("delegation", [7n, ["aqor", 15n * 10n ** 17n]]);
    const core = await unlockedCore();
    expect(await core.getDelegation(` ${VALIDATOR} `)).toEqual({
      validator: VALIDATOR,
      shares: 7n,
      aqor: 15n * 10n ** 17n,
      qor: "1.5",
    });
    chain.script.eth_call = () => staking.encodeFunctionResult("delegation", [7n, ["uatom", 5n]]);
    expect(await failure(core.getDelegation(VALIDATOR))).toBe("INVALID_STAKING_DENOM: Staking precompile returned uatom");
  });

  it("gives governance periods in whole seconds, rounded down", async () => {
    const governance = new Interface(governanceAbi);
    const twoDays = 2n * 86_400n * 1_000_000_000n;
    chain.script.eth_call = () =>
      governance.encodeFunctionResult("getParams", [
        [
          twoDays,
          [["aqor", 10n ** 19n]],
          1_500_000_000n,
          "0.334",
          "0.5",
          "0.334",
          "0.25",
          "0.5",
          "",
          999_999_999n,
          "0.667",
          [["aqor", 5n * 10n ** 19n], ["uatom", 3n]],
          false,
          true,
          true,
          "0.01",
        ],
      ]);
    const core = await unlockedCore();
    expect(await core.getGovernanceParams()).toEqual({
      votingPeriodSeconds: 172_800,
      maxDepositPeriodSeconds: 1,
      expeditedVotingPeriodSeconds: 0,
      quorum: "0.334",
      threshold: "0.5",
      vetoThreshold: "0.334",
      expeditedThreshold: "0.667",
      minDeposit: [{ denom: "aqor", amount: "10000000000000000000", qor: "10.0" }],
      expeditedMinDeposit: [
        { denom: "aqor", amount: "50000000000000000000", qor: "50.0" },
        { denom: "uatom", amount: "3" },
      ],
    });
  });

  it("refuses malformed inputs before any network use", async () => {
    const core = await unlockedCore();
    const calls = stand.calls.length;
    for (const [run, code] of [
      [core.getDelegation("QORVALOPER1X"), "INVALID_VALIDATOR"],
      [core.getGovernanceProposal("07"), "INVALID_PROPOSAL_ID"],
      [core.delegateQOR(VALIDATOR, "abc"), "INVALID_AMOUNT"],
      [core.undelegateQOR(`qorvaloper1${"b".repeat(20)}`, "1"), "INVALID_VALIDATOR"],
      [core.voteOnProposal("0", "yes"), "INVALID_PROPOSAL_ID"],
      [core.voteOnProposal("1", "veto"), "INVALID_VOTE_OPTION"],
      [core.voteOnProposal("1", "yes", "m".repeat(513)), "INVALID_VOTE_METADATA"],
      [core.sendQOR(RECIPIENT, "0"), "INVALID_AMOUNT"],
      [core.sendQOR(RECIPIENT, "-1"), "INVALID_AMOUNT"],
    ] as const) {
      await expect(run).rejects.toMatchObject({ code });
    }
    expect(stand.calls.length).toBe(calls);
  });
});

describe("session signer", () => {
  it("refuses another chain after re-verifying, and any other provider", async () => {
    const core = await unlockedCore();
    const signer = await core.signer();
    const checks = stand.count("eth_chainId");
    const request = { to: RECIPIENT, value: 1n, nonce: 0, gasLimit: 21_000n, maxFeePerGas: 8n, maxPriorityFeePerGas: 1n, type: 2 };
    expect(await failure(signer.signTransaction({ ...request, chainId: 1n }))).toBe(
      "WRONG_CHAIN: Refusing to sign a transaction for another chain",
    );
    expect(await failure(signer.signTransaction(request))).toBe("WRONG_CHAIN: Refusing to sign a transaction for another chain");
    expect(stand.count("eth_chainId")).toBe(checks + 4);
    expect(await signer.signTransaction({ ...request, chainId: 42801n })).toMatch(/^0x02/);
    expect(() => signer.connect(null)).toThrow("A session signer cannot attach to an unverified provider");
    expect(signer.connect(signer.provider)).not.toBe(signer);
    await expect(signer.signMessage()).rejects.toMatchObject({ code: "UNSUPPORTED_OPERATION" });
  });

  it("is refused while a credential operation runs, and cancelled by a lock", async () => {
    const core = await unlockedCore();
    const unlocking = core.unlock(PASSWORD);
    expect(await failure(core.signer())).toBe("WALLET_BUSY: Wait for the wallet credential operation to finish");
    await unlocking;
    const signer = await core.signer();
    const binding = core.binding();
    expect(binding.expectedChainId).toBe(42801n);
    core.lock();
    expect(await failure(signer.getAddress())).toBe(
      "WALLET_SESSION_CHANGED: Wallet was locked or changed; transaction cancelled before broadcast",
    );
    expect(() => binding.assertCurrent()).toThrow("Wallet or approved network changed; retry the operation");
  });

  it("a session change wins over a failing network check while the signer is made", async () => {
    const core = await unlockedCore();
    chain.script.eth_chainId = () => {
      core.lock();
      return "0x1";
    };
    expect(await failure(core.signer())).toBe(
      "WALLET_SESSION_CHANGED: Wallet was locked or changed; transaction cancelled before broadcast",
    );
  });
});

describe("writes", () => {
  it("sends a transfer with to and value only, filled by the library, and gives hash and block", async () => {
    const core = await unlockedCore();
    const result = await core.sendQOR(RECIPIENT.toLowerCase().slice(2), "1.0000000000000000000");
    expect(chain.sent).toHaveLength(1);
    const [tx] = chain.sent;
    expect(tx!.to).toBe(RECIPIENT);
    expect(tx!.value).toBe(parseEther("1"));
    expect(tx!.from).toBe(ADDRESS);
    expect(tx!.chainId).toBe(42801n);
    expect(tx!.gasLimit).toBe(21_000n);
    expect(result).toEqual({ hash: tx!.hash, blockNumber: 2, confirmation: "confirmed" });
  });

  it.each([["abc"], ["1e3"], ["1.0000000000000000001"]])(
    "sendQOR with the amount %s fails with the library's own error",
    async (amount) => {
      const core = await unlockedCore();
      const error = await core.sendQOR(RECIPIENT, amount).catch((caught: unknown) => caught);
      expect(error).not.toBeInstanceOf(WalletCoreError);
      expect(error).toMatchObject({ code: expect.stringMatching(/^(INVALID_ARGUMENT|NUMERIC_FAULT)$/) });
    },
  );

  it("sendQOR refuses a mixed-case recipient with a bad checksum", async () => {
    const core = await unlockedCore();
    const bad = `0x${RECIPIENT.slice(2).replace(/[a-f]/gi, (c) => (c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase()))}`;
    await expect(core.sendQOR(bad, "1")).rejects.toMatchObject({ code: "INVALID_ARGUMENT" });
    expect(chain.sent).toHaveLength(0);
  });

  it.each([
    [100_000n, 130_000n],
    [4_158_334n, 5_000_000n],
    [4_158_335n, "STAKING_GAS_TOO_HIGH: Staking gas estimate exceeds the safety limit"],
  ])("a staking estimate of %s gives %s", async (estimate, expected) => {
    chain.script.eth_estimateGas = () => `0x${estimate.toString(16)}`;
    const core = await unlockedCore();
    const outcome = await core.delegateQOR(VALIDATOR, "2.5").then(
      (result) => {
        expect(result).toMatchObject({ validator: VALIDATOR, aqor: parseEther("2.5"), confirmation: "confirmed" });
        return chain.sent[0]!.gasLimit;
      },
      (error: WalletCoreError) => `${error.code}: ${error.message}`,
    );
    expect(outcome).toBe(expected);
    if (typeof expected === "string") expect(chain.sent).toHaveLength(0);
  });

  it("encodes staking and vote calls with the caller's own address first", async () => {
    const core = await unlockedCore();
    await core.undelegateQOR(VALIDATOR, "1");
    const vote = await core.voteOnProposal(" 7 ", " NO_WITH_VETO ", `  ${"m".repeat(512)}  `);
    const staking = new Interface(stakingAbi);
    const governance = new Interface(governanceAbi);
    expect(staking.decodeFunctionData("undelegate", chain.sent[0]!.data).toArray()).toEqual([ADDRESS, VALIDATOR, 10n ** 18n]);
    expect(governance.decodeFunctionData("vote", chain.sent[1]!.data).toArray()).toEqual([ADDRESS, 7n, 4n, "m".repeat(512)]);
    expect(chain.sent[1]!.gasLimit).toBe(21_000n + 4_200n + 10_000n);
    expect(vote).toMatchObject({ proposalId: "7", option: 4, confirmation: "confirmed" });
    chain.script.eth_estimateGas = () => `0x${(4_158_335).toString(16)}`;
    expect(await failure(core.voteOnProposal("7", "yes"))).toBe(
      "GOVERNANCE_GAS_TOO_HIGH: Governance gas estimate exceeds the safety limit",
    );
    expect(chain.sent).toHaveLength(2);
  });

  it.each([
    ["lock", (core: WalletCore) => core.lock()],
    ["deleteWallet", (core: WalletCore) => void core.deleteWallet()],
    ["setRpcUrl", (core: WalletCore) => core.setRpcUrl(stand.url)],
    ["setNetworkIdentity", (core: WalletCore) => core.setNetworkIdentity(identityRecord())],
  ])("%s while a transfer or a delegation waits for its gas estimate cancels it before anything is sent", async (_name, interrupt) => {
    for (const write of [
      (core: WalletCore) => core.sendQOR(RECIPIENT, "1"),
      (core: WalletCore) => core.delegateQOR(VALIDATOR, "1"),
    ]) {
      const core = await unlockedCore();
      chain.script.eth_estimateGas = () => {
        interrupt(core);
        return "0x5208";
      };
      expect(await failure(write(core))).toBe(
        "WALLET_SESSION_CHANGED: Wallet was locked or changed; transaction cancelled before broadcast",
      );
    }
    expect(stand.count("eth_sendRawTransaction")).toBe(0);
  });

  it("lock after signing but before the broadcast sends nothing", async () => {
    const core = await unlockedCore();
    const signer = await core.signer();
    const sign = signer.signTransaction.bind(signer);
    signer.signTransaction = async (tx) => {
      const signed = await sign(tx);
      core.lock();
      return signed;
    };
    expect(await failure(signer.sendTransaction({ to: RECIPIENT, value: 1n }))).toBe(
      "WALLET_SESSION_CHANGED: Wallet was locked or changed; transaction cancelled before broadcast",
    );
    expect(stand.count("eth_sendRawTransaction")).toBe(0);
  });

  it("setRpcUrl during the broadcast check cancels the send", async () => {
    const core = await unlockedCore();
    let blockReads = 0;
    const honest = chain.script.eth_getBlockByNumber!;
    chain.script.eth_getBlockByNumber = (params, call) => {
      // Reads 1-2 make the signer, 3-4 check before signing, 5-6 check before the broadcast.
      if (params[0] === "0x1" && ++blockReads === 5) core.setRpcUrl(stand.url);
      return honest(params, call);
    };
    const outcome = await failure(core.sendQOR(RECIPIENT, "1"));
    expect(outcome).toMatch(/^(RPC_CHANGED|WALLET_SESSION_CHANGED): /);
    expect(stand.count("eth_sendRawTransaction")).toBe(0);
  });

  it("lock after the broadcast still gives the confirmed result", async () => {
    const core = await unlockedCore();
    const receipt = chain.script.eth_getTransactionReceipt!;
    chain.script.eth_getTransactionReceipt = (params, call) => {
      core.lock();
      core.setRpcUrl("https://node.example");
      return receipt(params, call);
    };
    expect(await core.sendQOR(RECIPIENT, "1")).toMatchObject({ blockNumber: 2, confirmation: "confirmed" });
  });

  it("a broadcast send whose provider is shut down meanwhile resolves with its hash as unconfirmed", async () => {
    const core = await unlockedCore();
    chain.script.eth_getTransactionReceipt = () => SILENCE;
    const sending = core.sendQOR(RECIPIENT, "1");
    await expect.poll(() => chain.sent.length).toBe(1);
    // Another operation's anchor check fails and shuts the shared provider down.
    chain.script.eth_chainId = () => "0x1";
    expect(await failure(core.getBalance())).toBe("NETWORK_CHAIN_ID_MISMATCH: NETWORK_CHAIN_ID_MISMATCH");
    expect(await sending).toEqual({ hash: chain.sent[0]!.hash, blockNumber: null, confirmation: "unknown" });
  });

  it("a broadcast whose answer is lost to a provider shut-down resolves with its hash as unconfirmed", async () => {
    const core = await unlockedCore();
    const accept = chain.script.eth_sendRawTransaction!;
    chain.script.eth_sendRawTransaction = async (params, call) => {
      const hash = accept(params, call);
      // While the node holds the transaction, another operation's check fails and shuts the provider down.
      chain.script.eth_chainId = () => "0x1";
      expect(await failure(core.getBalance())).toBe("NETWORK_CHAIN_ID_MISMATCH: NETWORK_CHAIN_ID_MISMATCH");
      return hash;
    };
    expect(await core.delegateQOR(VALIDATOR, "1")).toEqual({
      hash: chain.sent[0]!.hash,
      blockNumber: null,
      confirmation: "unknown",
      validator: VALIDATOR,
      aqor: 10n ** 18n,
    });
  });

  it("a broadcast the node refuses fails with the library's error", async () => {
    const core = await unlockedCore();
    chain.script.eth_sendRawTransaction = () => {
      throw new RpcFault(-32000, "insufficient funds for gas * price + value");
    };
    await expect(core.sendQOR(RECIPIENT, "1")).rejects.toMatchObject({ code: "INSUFFICIENT_FUNDS" });
  });

  it("a transaction the chain reverts fails the wait with the library's error", async () => {
    const core = await unlockedCore();
    const receipt = chain.script.eth_getTransactionReceipt!;
    chain.script.eth_getTransactionReceipt = (params, call) => ({ ...(receipt(params, call) as object), status: "0x0" });
    await expect(core.delegateQOR(VALIDATOR, "1")).rejects.toMatchObject({ code: "CALL_EXCEPTION" });
  });
});

