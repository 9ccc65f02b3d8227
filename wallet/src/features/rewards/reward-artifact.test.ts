import { AbiCoder, concat, keccak256 } from "ethers";
import { describe, expect, it } from "vitest";
import { foldMerkleProof, rewardLeaf, validateRewardArtifact, validateRewardSource } from "./reward-artifact.ts";

const DISTRIBUTOR = "0x5FbDB2315678afecb367f032d93F642f64180aa3";
const ALICE = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const BOB = "0x3C44CdDdB6a900fa2b585dd299e03d12FA4293BC";

function sortedPair(a: string, b: string): string {
  return keccak256(BigInt(a) < BigInt(b) ? concat([a, b]) : concat([b, a]));
}

// Two claims whose root is the parent of their two leaves; each proof is the other claim's leaf.
function twoLeafArtifact(overrides: Record<string, unknown> = {}) {
  const leafOf = (index: number, account: string, amountWei: string) =>
    rewardLeaf({ chainId: 42801n, distributor: DISTRIBUTOR, epochId: 7n, index, account, amountWei });
  const aliceLeaf = leafOf(0, ALICE, "1500000000000000000");
  const bobLeaf = leafOf(1, BOB, "500000000000000000");
  return {
    schema: "qor-reward-epoch/v1",
    chainId: "42801",
    distributor: DISTRIBUTOR.toLowerCase(),
    epochId: "7",
    merkleRoot: sortedPair(aliceLeaf, bobLeaf).toUpperCase().replace("0X", "0x"),
    budgetWei: "2000000000000000000",
    claims: [
      { index: 0, account: ALICE, amountWei: "1500000000000000000", proof: [bobLeaf] },
      { index: 1, account: BOB.toLowerCase(), amountWei: "500000000000000000", proof: [aliceLeaf] },
    ],
    ...overrides,
  };
}

describe("reward leaf and proof", () => {
  it("hashes the ABI-encoded six values twice", () => {
    const encoded = AbiCoder.defaultAbiCoder().encode(
      ["uint256", "address", "uint256", "uint256", "address", "uint256"],
      [42801n, DISTRIBUTOR, 7n, 0n, ALICE, 5n],
    );
    expect(encoded.length).toBe(2 + 192 * 2);
    expect(rewardLeaf({ chainId: "42801", distributor: DISTRIBUTOR.toLowerCase(), epochId: 7, index: 0, account: ALICE, amountWei: 5n })).toBe(
      keccak256(keccak256(encoded)),
    );
    expect(() => rewardLeaf({ chainId: 1, distributor: "0x1234", epochId: 1, index: 0, account: ALICE, amountWei: 1 })).toThrow();
  });

  it("folds sorted pairs in either order, and an empty proof leaves the leaf", () => {
    const low = `0x${"01".padStart(64, "0")}`;
    const high = `0x${"ff".repeat(32)}`;
    expect(foldMerkleProof(low, [high])).toBe(keccak256(concat([low, high])));
    expect(foldMerkleProof(high, [low])).toBe(keccak256(concat([low, high])));
    expect(foldMerkleProof(high.toUpperCase().replace("0X", "0x"), [])).toBe(high);
  });
});

describe("validateRewardArtifact", () => {
  it("proves either account's claim of a two-leaf tree", () => {
    const artifact = twoLeafArtifact();
    const before = JSON.stringify(artifact);
    const forAlice = validateRewardArtifact(artifact, { account: ALICE.toLowerCase() });
    expect(forAlice).toMatchObject({
      schema: "qor-reward-epoch/v1",
      chainId: 42801n,
      distributor: DISTRIBUTOR,
      epochId: 7n,
      merkleRoot: artifact.merkleRoot.toLowerCase(),
      budgetWei: 2_000_000_000_000_000_000n,
      budgetQor: "2.0",
      claimCount: 2,
      claim: { index: 0, account: ALICE, amountWei: 1_500_000_000_000_000_000n, amountQor: "1.5" },
      source: null,
    });
    expect(Object.isFrozen(forAlice) && Object.isFrozen(forAlice.claim)).toBe(true);
    expect(validateRewardArtifact(artifact, { account: BOB }).claim).toMatchObject({ index: 1, account: BOB, amountQor: "0.5" });
    expect(validateRewardArtifact(artifact).claim).toBeNull();
    // One-case forms, with or without the prefix, carry no checksum and still name the same account.
    const upper = { ...artifact, claims: [artifact.claims[0], { ...artifact.claims[1], account: BOB.slice(2).toUpperCase() }] };
    expect(validateRewardArtifact(upper, { account: BOB }).claim?.account).toBe(BOB);
    expect(JSON.stringify(artifact)).toBe(before);
  });

  it("accepts a one-claim tree with an empty proof when the leaf is the root", () => {
    const leaf = rewardLeaf({ chainId: 42801n, distributor: DISTRIBUTOR, epochId: 1n, index: 0, account: ALICE, amountWei: 9n });
    const artifact = {
      schema: "qor-reward-epoch/v1",
      chainId: "42801",
      distributor: DISTRIBUTOR,
      epochId: "1",
      merkleRoot: leaf,
      budgetWei: "9",
      claims: [{ index: 0.0, account: ALICE, amountWei: "9", proof: [] }],
    };
    expect(validateRewardArtifact(artifact, { account: ALICE }).claim?.proof).toEqual([]);
  });

  const claimsWith = (claim: Record<string, unknown>) => {
    const base = twoLeafArtifact();
    return { ...base, claims: [{ ...base.claims[0], ...claim }, base.claims[1]] };
  };
  const cases: Array<[string, unknown, string, string]> = [
    ["an array", [], "INVALID_REWARD_ARTIFACT", "Reward artifact entries must be JSON objects"],
    ["an extra member", { ...twoLeafArtifact(), note: 1 }, "INVALID_REWARD_ARTIFACT", "Reward artifact contains missing or unknown fields"],
    ["a wrong schema", twoLeafArtifact({ schema: "qor-reward-epoch/v2" }), "INVALID_REWARD_ARTIFACT", "Unsupported reward artifact schema"],
    // The chain is compared before the (broken) distributor is read.
    ["another chain", twoLeafArtifact({ chainId: "1", distributor: "nope" }), "WRONG_REWARD_CHAIN", "Reward artifact targets chain 1; expected 42801"],
    ["chain id 0", twoLeafArtifact({ chainId: "0" }), "INVALID_REWARD_ARTIFACT", "chain ID is outside the allowed uint256 range"],
    ["a bad distributor", twoLeafArtifact({ distributor: DISTRIBUTOR.replace("F", "f") }), "INVALID_REWARD_ARTIFACT", "reward distributor is not a valid EVM address"],
    ["epoch above uint256", twoLeafArtifact({ epochId: (1n << 256n).toString() }), "INVALID_REWARD_ARTIFACT", "epoch ID is outside the allowed uint256 range"],
    ["a short root", twoLeafArtifact({ merkleRoot: "0x1234" }), "INVALID_REWARD_ARTIFACT", "Merkle root must be bytes32"],
    ["a zero root", twoLeafArtifact({ merkleRoot: `0x${"0".repeat(64)}` }), "INVALID_REWARD_ARTIFACT", "Merkle root must not be zero"],
    ["no claims", twoLeafArtifact({ claims: [] }), "INVALID_REWARD_ARTIFACT", "Reward artifact must contain 1 to 100000 claims"],
    ["a claim that is no object", twoLeafArtifact({ claims: [null] }), "INVALID_REWARD_ARTIFACT", "Reward artifact entries must be JSON objects"],
    ["index 1 at position 0", claimsWith({ index: 1 }), "INVALID_REWARD_ARTIFACT", "Reward claim indexes must be contiguous and ordered"],
    ["amount 0", claimsWith({ amountWei: "0" }), "INVALID_REWARD_ARTIFACT", "reward amount is outside the allowed uint256 range"],
    ["amount 01", claimsWith({ amountWei: "01" }), "INVALID_REWARD_ARTIFACT", "reward amount must be a canonical integer string"],
    ["amount 1.5", claimsWith({ amountWei: "1.5" }), "INVALID_REWARD_ARTIFACT", "reward amount must be a canonical integer string"],
    ["amount -1", claimsWith({ amountWei: "-1" }), "INVALID_REWARD_ARTIFACT", "reward amount must be a canonical integer string"],
    ["amount as the number 1", claimsWith({ amountWei: 1 }), "INVALID_REWARD_ARTIFACT", "reward amount must be a canonical integer string"],
    ["a claim account with a broken checksum", claimsWith({ account: ALICE.replace("C", "c") }), "INVALID_REWARD_ARTIFACT", "reward account is not a valid EVM address"],
    ["a claim account of 39 digits", claimsWith({ account: ALICE.toLowerCase().slice(0, 41) }), "INVALID_REWARD_ARTIFACT", "reward account is not a valid EVM address"],
    ["accounts differing in case only", claimsWith({ account: BOB }), "INVALID_REWARD_ARTIFACT", "Reward artifact contains a duplicate account"],
    ["a proof that is no array", claimsWith({ proof: "0x" }), "INVALID_REWARD_ARTIFACT", "Reward proof must contain at most 64 nodes"],
    ["65 proof nodes", claimsWith({ proof: Array(65).fill(`0x${"11".repeat(32)}`) }), "INVALID_REWARD_ARTIFACT", "Reward proof must contain at most 64 nodes"],
    ["a bad proof node", claimsWith({ proof: ["0x11"] }), "INVALID_REWARD_ARTIFACT", "proof node must be bytes32"],
    ["a sum above the budget", twoLeafArtifact({ budgetWei: "1" }), "INVALID_REWARD_ARTIFACT", "Claim sum does not equal the artifact budget"],
    [
      "a sum past uint256",
      {
        ...twoLeafArtifact(),
        claims: [
          { index: 0, account: ALICE, amountWei: ((1n << 256n) - 1n).toString(), proof: [] },
          { index: 1, account: BOB, amountWei: "1", proof: [] },
        ],
      },
      "INVALID_REWARD_ARTIFACT",
      "Reward budget exceeds uint256",
    ],
    ["a null source", twoLeafArtifact({ source: null }), "INVALID_REWARD_ARTIFACT", "Unsupported reward source metadata"],
    ["a wrong own proof", claimsWith({ proof: [`0x${"22".repeat(32)}`] }), "INVALID_REWARD_PROOF", "Wallet claim proof does not match the artifact root"],
  ];
  it.each(cases)("refuses %s", (_name, artifact, code, message) => {
    expect(() => validateRewardArtifact(artifact, { account: ALICE })).toThrowError(expect.objectContaining({ code, message }));
  });

  it("names a wallet without a claim, and refuses a wallet account that is no address", () => {
    const stranger = "0x90F79bf6EB2c4f870365E785982E1f101E93b906";
    expect(() => validateRewardArtifact(twoLeafArtifact(), { account: stranger })).toThrowError(
      expect.objectContaining({ code: "REWARD_NOT_FOR_WALLET", message: "Artifact contains no reward for this wallet" }),
    );
    expect(() => validateRewardArtifact(twoLeafArtifact(), { account: "0x12" })).toThrowError(
      expect.objectContaining({ message: "wallet account is not a valid EVM address" }),
    );
  });

  it("compares the chain with the expected one", () => {
    expect(validateRewardArtifact(twoLeafArtifact({ chainId: "42801" }), { expectedChainId: 42801n }).chainId).toBe(42801n);
    expect(() => validateRewardArtifact(twoLeafArtifact(), { expectedChainId: 9n })).toThrowError(
      expect.objectContaining({ code: "WRONG_REWARD_CHAIN", message: "Reward artifact targets chain 42801; expected 9" }),
    );
  });

  it("refuses members that are getters, even when their value is right", () => {
    const artifact = twoLeafArtifact();
    const sneaky = { ...artifact } as Record<string, unknown>;
    delete sneaky.budgetWei;
    Object.defineProperty(sneaky, "budgetWei", { get: () => artifact.budgetWei, enumerable: true });
    expect(() => validateRewardArtifact(sneaky)).toThrowError(expect.objectContaining({ message: "Reward artifact contains missing or unknown fields" }));
  });
});

describe("validateRewardSource", () => {
  const game = { schema: "qor.game-reward-epoch-input/v1", gameId: "qor.arena", policyId: "season:1", sourceDigest: "ab".repeat(32), eventCount: 3 };
  const contributor = { schema: "qor.contributor-reward-epoch-input/v1", campaignId: "Cpu-1", sourceDigest: "cd".repeat(32), receiptCount: 1 };

  it("gives a frozen copy of either source", () => {
    const copy = validateRewardSource(game);
    expect(copy).toEqual(game);
    expect(copy).not.toBe(game);
    expect(Object.isFrozen(copy)).toBe(true);
    expect(validateRewardSource(contributor)).toEqual(contributor);
    expect(validateRewardArtifact(twoLeafArtifact({ source: game }), { account: ALICE }).source).toEqual(game);
  });

  it.each([
    ["a game id of two characters", { ...game, gameId: "ab" }, "Invalid game reward source metadata"],
    ["a game id starting with a dot", { ...game, gameId: ".arena" }, "Invalid game reward source metadata"],
    ["zero events", { ...game, eventCount: 0 }, "Invalid game reward source metadata"],
    ["an upper-case digest", { ...contributor, sourceDigest: "CD".repeat(32) }, "Invalid contributor reward source metadata"],
    ["an extra member", { ...contributor, extra: true }, "Reward artifact contains missing or unknown fields"],
    ["another schema", { ...contributor, schema: "qor.other/v1" }, "Unsupported reward source metadata"],
    ["an array", [], "Unsupported reward source metadata"],
  ])("refuses %s", (_name, source, message) => {
    expect(() => validateRewardSource(source)).toThrowError(expect.objectContaining({ code: "INVALID_REWARD_ARTIFACT", message }));
  });
});
