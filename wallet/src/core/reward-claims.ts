// The wallet core's reward operations: inspect an artifact against the distributor's epoch, claim
// the wallet's own reward, and prove on chain that a gasless relayer really claimed it.
import { Contract, Interface, formatEther, type JsonRpcProvider, type TransactionReceipt } from "ethers";
import type { CoreContext, SessionBinding } from "./core-context.ts";
import type { SentTransaction } from "./transactions.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";
import { RELAY_REQUEST_SCHEMA, validateRelayReceipt, type RelayRequest } from "../features/rewards/relay-records.ts";
import { ZERO_ROOT, validateRewardArtifact, type OwnRewardClaim, type ValidatedRewardArtifact } from "../features/rewards/reward-artifact.ts";
import { rewardDistributorAbi } from "../features/rewards/reward-distributor.ts";

export type RewardStatus = "swept" | "claimed" | "upcoming" | "expired" | "claimable";

export interface RewardInspection extends ValidatedRewardArtifact {
  readonly claim: OwnRewardClaim;
  readonly status: RewardStatus;
  readonly alreadyClaimed: boolean;
  readonly swept: boolean;
  readonly claimStartsAt: number;
  readonly claimEndsAt: number;
  readonly chainTime: number;
  readonly claimedTotalWei: bigint;
  readonly claimedTotalQor: string;
}

export interface RewardClaimResult extends SentTransaction {
  readonly distributor: string;
  readonly epochId: string;
  readonly index: number;
  readonly amountWei: bigint;
  readonly amountQor: string;
}

export interface RelayedRewardClaimResult {
  readonly hash: string;
  readonly blockNumber: number;
  readonly relayerAddress: string;
  readonly amountWei: bigint;
  readonly amountQor: string;
  readonly status: "claimed";
}

export const REWARD_GAS_LIMIT_CAP = 2_000_000n;
/** How long a claim waits for its confirmation before it reports the hash as unconfirmed. */
export const CLAIM_CONFIRMATION_TIMEOUT_MS = 90_000;

const distributorInterface = new Interface(rewardDistributorAbi);

interface EpochRecord {
  merkleRoot: string;
  claimStartsAt: bigint;
  claimEndsAt: bigint;
  swept: boolean;
  budget: bigint;
  claimed: bigint;
}

export async function inspectRewardArtifact(core: CoreContext, artifact: unknown): Promise<RewardInspection> {
  const binding = core.sessionBinding();
  const account = await core.getAddress();
  binding.assertCurrent();
  const validated = validateRewardArtifact(artifact, { account, expectedChainId: binding.expectedChainId });
  binding.assertCurrent();
  return readEpochStatus(core, binding, validated);
}

async function readEpochStatus(core: CoreContext, binding: SessionBinding, validated: ValidatedRewardArtifact): Promise<RewardInspection> {
  const claim = validated.claim!;
  const [epoch, alreadyClaimed, block] = await core.verifiedRead(async (provider) => {
    const distributor = new Contract(validated.distributor, rewardDistributorAbi, provider);
    return Promise.all([
      distributor.getFunction("epochs")(validated.epochId) as Promise<EpochRecord>,
      distributor.getFunction("isClaimed")(validated.epochId, claim.index) as Promise<boolean>,
      provider.getBlock("latest"),
    ]);
  });
  binding.assertCurrent();
  if (block === null) throw new WalletCoreError("RPC_BLOCK_UNAVAILABLE", "Latest QOR block is unavailable");
  const root = String(epoch.merkleRoot).toLowerCase();
  if (root === ZERO_ROOT) throw new WalletCoreError("REWARD_EPOCH_NOT_FOUND", "Reward epoch does not exist on-chain");
  if (root !== validated.merkleRoot) {
    throw new WalletCoreError("REWARD_ROOT_MISMATCH", "Artifact root does not match the current on-chain epoch");
  }
  if (epoch.budget !== validated.budgetWei) {
    throw new WalletCoreError("REWARD_BUDGET_MISMATCH", "Artifact budget does not match the on-chain epoch");
  }
  const chainTime = block.timestamp;
  const claimStartsAt = Number(epoch.claimStartsAt);
  const claimEndsAt = Number(epoch.claimEndsAt);
  const status: RewardStatus = epoch.swept
    ? "swept"
    : alreadyClaimed
      ? "claimed"
      : chainTime < claimStartsAt
        ? "upcoming"
        : chainTime > claimEndsAt
          ? "expired"
          : "claimable";
  return Object.freeze({
    ...validated,
    claim,
    status,
    alreadyClaimed: Boolean(alreadyClaimed),
    swept: Boolean(epoch.swept),
    claimStartsAt,
    claimEndsAt,
    chainTime,
    claimedTotalWei: epoch.claimed,
    claimedTotalQor: formatEther(epoch.claimed),
  });
}

export interface ClaimRewardOptions {
  readonly confirmationTimeoutMs?: number;
}

export async function claimReward(core: CoreContext, artifact: unknown, options: ClaimRewardOptions = {}): Promise<RewardClaimResult> {
  if (!core.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before claiming");
  const signer = await core.createSessionSigner();
  const inspection = await inspectRewardArtifact(core, artifact);
  if (inspection.status === "claimed") throw new WalletCoreError("REWARD_ALREADY_CLAIMED", "This reward has already been claimed");
  if (inspection.status !== "claimable") {
    throw new WalletCoreError("REWARD_NOT_CLAIMABLE", `Reward epoch is ${inspection.status}; a claim cannot be sent now`);
  }
  const { claim } = inspection;
  const args = [inspection.epochId, claim.index, claim.account, claim.amountWei, [...claim.proof]] as const;
  const send = new Contract(inspection.distributor, rewardDistributorAbi, signer).getFunction("claim");
  const estimate = await send.estimateGas(...args);
  const gasLimit = estimate + estimate / 5n + 20_000n;
  if (gasLimit > REWARD_GAS_LIMIT_CAP) {
    throw new WalletCoreError("REWARD_GAS_TOO_HIGH", "Reward claim gas estimate exceeds the safety limit");
  }
  const sent = await boundConfirmation(() => signer.broadcastHash, options.confirmationTimeoutMs ?? CLAIM_CONFIRMATION_TIMEOUT_MS, (started) =>
    core.broadcast(signer, async () => {
      const response = await send(...args, { gasLimit });
      started();
      return response;
    }),
  );
  return Object.freeze({
    ...sent,
    distributor: inspection.distributor,
    epochId: inspection.epochId.toString(),
    index: claim.index,
    amountWei: claim.amountWei,
    amountQor: claim.amountQor,
  });
}

// The node has the transaction once `started` runs; from then on a wait that does not end in time
// reports the hash as unconfirmed instead of holding the page.
async function boundConfirmation(
  hash: () => string | null,
  timeoutMs: number,
  broadcast: (started: () => void) => Promise<SentTransaction>,
): Promise<SentTransaction> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let expire!: () => void;
  const expired = new Promise<null>((resolve) => (expire = () => resolve(null)));
  const result = broadcast(() => {
    timer = setTimeout(expire, timeoutMs);
  });
  try {
    const outcome = await Promise.race([result, expired]);
    if (outcome !== null) return outcome;
    result.catch(() => undefined);
    return { hash: hash()!, blockNumber: null, confirmation: "unknown" };
  } finally {
    clearTimeout(timer);
  }
}

export async function verifyRelayedRewardClaim(core: CoreContext, artifact: unknown, receipt: unknown): Promise<RelayedRewardClaimResult> {
  const binding = core.sessionBinding();
  const account = await core.getAddress();
  binding.assertCurrent();
  const validated = validateRewardArtifact(artifact, { account, expectedChainId: binding.expectedChainId });
  binding.assertCurrent();
  const claim = validated.claim!;
  const request: RelayRequest = {
    schema: RELAY_REQUEST_SCHEMA,
    distributor: validated.distributor,
    epochId: validated.epochId.toString(),
    index: claim.index,
    account: claim.account,
    amountWei: claim.amountWei.toString(),
    proof: claim.proof,
  };
  const relayed = validateRelayReceipt(receipt, { request, expectedChainId: binding.expectedChainId });
  binding.assertCurrent();

  const onChain = await core.verifiedRead(async (provider: JsonRpcProvider) => {
    const transaction = await provider.getTransactionReceipt(relayed.transactionHash);
    if (transaction === null || transaction.status !== 1) {
      throw new WalletCoreError("RELAY_TRANSACTION_UNCONFIRMED", "Relayer transaction is not confirmed successfully");
    }
    const lower = (text: string | null) => (text ?? "").toLowerCase();
    if (
      transaction.blockNumber !== relayed.blockNumber ||
      transaction.to === null ||
      lower(transaction.to) !== lower(validated.distributor) ||
      lower(transaction.from) !== lower(relayed.relayerAddress)
    ) {
      throw new WalletCoreError("RELAY_TRANSACTION_MISMATCH", "Relayer transaction metadata does not match the claim");
    }
    if (!hasMatchingClaimEvent(transaction, validated, relayed.relayerAddress)) {
      throw new WalletCoreError("RELAY_CLAIM_EVENT_MISSING", "Confirmed transaction has no matching RewardClaimed event");
    }
    const inspection = await inspectRewardArtifact(core, artifact);
    // The claim itself must be recorded; a sweep of the epoch since then does not undo it.
    if (!inspection.alreadyClaimed) {
      throw new WalletCoreError("RELAY_POSTCONDITION_FAILED", "Reward is not marked claimed on-chain");
    }
    return transaction;
  });
  binding.assertCurrent();
  return Object.freeze({
    hash: onChain.hash,
    blockNumber: onChain.blockNumber,
    relayerAddress: relayed.relayerAddress,
    amountWei: claim.amountWei,
    amountQor: claim.amountQor,
    status: "claimed",
  });
}

function hasMatchingClaimEvent(transaction: TransactionReceipt, validated: ValidatedRewardArtifact, relayer: string): boolean {
  const claim = validated.claim!;
  return transaction.logs.some((log) => {
    if (log.address.toLowerCase() !== validated.distributor.toLowerCase()) return false;
    let parsed;
    try {
      parsed = distributorInterface.parseLog({ topics: [...log.topics], data: log.data });
    } catch {
      return false;
    }
    if (parsed === null || parsed.name !== "RewardClaimed") return false;
    const [epochId, index, account, amount, by] = parsed.args as unknown as [bigint, bigint, string, bigint, string];
    return (
      epochId === validated.epochId &&
      index === BigInt(claim.index) &&
      account.toLowerCase() === claim.account.toLowerCase() &&
      amount === claim.amountWei &&
      by.toLowerCase() === relayer.toLowerCase()
    );
  });
}
