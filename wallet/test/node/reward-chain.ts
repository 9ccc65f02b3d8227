// Reward set-up of the node and browser tests: our distributor placed at a fixed address and
// funded, and artifacts whose Merkle trees are built here from the claims given.
import { Contract, concat, keccak256, type ContractRunner } from "ethers";
import { rewardLeaf } from "../../src/features/rewards/reward-artifact.ts";
import { CHAIN_ID, fund, rpc, type LocalChain } from "./local-chain.ts";

export const DISTRIBUTOR_ADDRESS = `0x${"0".repeat(36)}e1d0`;

export interface RewardClaimInput {
  readonly account: string;
  readonly amountWei: bigint;
}

export async function installRewardDistributor(chain: LocalChain, funds: bigint): Promise<void> {
  await rpc("hardhat_setCode", [DISTRIBUTOR_ADDRESS, chain.compiled.RewardDistributor!.deployedBytecode]);
  await fund(DISTRIBUTOR_ADDRESS, funds);
}

export function distributorAt(chain: LocalChain, runner: ContractRunner): Contract {
  return new Contract(DISTRIBUTOR_ADDRESS, chain.compiled.RewardDistributor!.abi as never, runner);
}

function parent(a: string, b: string): string {
  return keccak256(BigInt(a) < BigInt(b) ? concat([a, b]) : concat([b, a]));
}

/** A reward epoch artifact over the claims, with each claim's proof up a padded binary tree. */
export function buildRewardArtifact(epochId: bigint, claims: readonly RewardClaimInput[], distributor = DISTRIBUTOR_ADDRESS) {
  const leaves = claims.map((claim, index) =>
    rewardLeaf({ chainId: CHAIN_ID, distributor, epochId, index, account: claim.account, amountWei: claim.amountWei }),
  );
  const levels: string[][] = [leaves];
  while (levels.at(-1)!.length > 1) {
    const level = levels.at(-1)!;
    const next: string[] = [];
    for (let i = 0; i < level.length; i += 2) next.push(i + 1 < level.length ? parent(level[i]!, level[i + 1]!) : level[i]!);
    levels.push(next);
  }
  const proofOf = (index: number) => {
    const proof: string[] = [];
    let position = index;
    for (const level of levels.slice(0, -1)) {
      const sibling = position ^ 1;
      if (sibling < level.length) proof.push(level[sibling]!);
      position >>= 1;
    }
    return proof;
  };
  return {
    schema: "qor-reward-epoch/v1",
    chainId: String(CHAIN_ID),
    distributor: distributor.toLowerCase(),
    epochId: epochId.toString(),
    merkleRoot: levels.at(-1)![0]!,
    budgetWei: claims.reduce((sum, claim) => sum + claim.amountWei, 0n).toString(),
    claims: claims.map((claim, index) => ({ index, account: claim.account, amountWei: claim.amountWei.toString(), proof: proofOf(index) })),
  };
}

export async function latestTimestamp(): Promise<number> {
  const block = await rpc<{ timestamp: string }>("eth_getBlockByNumber", ["latest", false]);
  return Number(BigInt(block.timestamp));
}
