// Times the offline proof of a reward artifact at the limit of 100,000 claims (one pass over the
// claims, one proof fold for the wallet's own claim) and the feed's digest of the same artifact
// (canonical JSON, then SHA-256), and prints the artifact's size as JSON text.
// Prints figures only; QOR_BENCH_SHORT=1 runs one round on 10,000 claims.
import { getAddress, keccak256, toBeHex } from "ethers";
import { rewardLeaf, validateRewardArtifact } from "../src/features/rewards/reward-artifact.ts";
import { rewardArtifactDigest } from "../src/features/rewards/reward-feed-records.ts";

const short = process.env.QOR_BENCH_SHORT === "1";
const claimCount = short ? 10_000 : 100_000;
const rounds = short ? 1 : 3;
const DISTRIBUTOR = "0x5FbDB2315678afecb367f032d93F642f64180aa3";

// Every account gets a proof of 17 nodes (a tree of 2^17 leaves); only the own claim's must fold to the root.
const accounts = Array.from({ length: claimCount }, (_, index) => toBeHex(index + 1, 20));
const filler = Array.from({ length: 17 }, (_, level) => keccak256(toBeHex(level + 1, 32)));
const own = rewardLeaf({ chainId: 42801n, distributor: DISTRIBUTOR, epochId: 1n, index: 0, account: accounts[0]!, amountWei: 1n });
const artifact = {
  schema: "qor-reward-epoch/v1",
  chainId: "42801",
  distributor: DISTRIBUTOR,
  epochId: "1",
  merkleRoot: own,
  budgetWei: String(claimCount),
  claims: accounts.map((account, index) => ({ index, account, amountWei: "1", proof: index === 0 ? [] : filler })),
};

// Accounts written in lower case need no checksum hash; checksummed ones each cost one keccak-256.
for (const [form, written] of [
  ["lower-case", artifact],
  ["checksummed", { ...artifact, claims: artifact.claims.map((claim) => ({ ...claim, account: getAddress(claim.account) })) }],
] as const) {
  const text = JSON.stringify(written);
  console.log(`reward artifact, ${form} accounts: ${claimCount} claims, ${(text.length / 1024 / 1024).toFixed(1)} MiB of JSON`);
  for (let round = 1; round <= rounds; round += 1) {
    const parsed = JSON.parse(text);
    let started = performance.now();
    const validated = validateRewardArtifact(parsed, { account: accounts[0]! });
    const validateMs = performance.now() - started;
    started = performance.now();
    await rewardArtifactDigest(parsed);
    const digestMs = performance.now() - started;
    console.log(
      `  round ${round}: validate and prove ${validateMs.toFixed(0)} ms (${((validateMs * 1000) / claimCount).toFixed(1)} µs per claim), ` +
        `feed digest ${digestMs.toFixed(0)} ms; own claim index ${validated.claim!.index}`,
    );
  }
}
