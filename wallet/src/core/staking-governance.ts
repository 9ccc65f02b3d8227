// Delegations and governance through the chain's staking and governance precompiles.
import { Contract, formatEther } from "ethers";
import {
  GOVERNANCE_PRECOMPILE_ADDRESS,
  STAKING_PRECOMPILE_ADDRESS,
  governanceAbi,
  stakingAbi,
} from "./chain-contracts.ts";
import type { CoreContext } from "./core-context.ts";
import {
  formatCoinList,
  gasLimitWithMargin,
  parseCoinAmount,
  parseProposalId,
  parseValidatorAddress,
  parseVoteMetadata,
  parseVoteOption,
  type Coin,
} from "./transaction-inputs.ts";
import type { SentTransaction } from "./transactions.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export interface StakingTransaction extends SentTransaction {
  validator: string;
  aqor: bigint;
}

export interface VoteTransaction extends SentTransaction {
  proposalId: string;
  option: number;
}

export interface Delegation {
  validator: string;
  shares: bigint;
  aqor: bigint;
  qor: string;
}

export interface GovernanceParams {
  votingPeriodSeconds: number;
  maxDepositPeriodSeconds: number;
  expeditedVotingPeriodSeconds: number;
  quorum: string;
  threshold: string;
  vetoThreshold: string;
  expeditedThreshold: string;
  minDeposit: Coin[];
  expeditedMinDeposit: Coin[];
}

export interface GovernanceProposal {
  id: string;
  messages: string[];
  status: number;
  finalTallyResult: { yes: string; abstain: string; no: string; noWithVeto: string };
  submitTime: number;
  depositEndTime: number;
  totalDeposit: Coin[];
  votingStartTime: number;
  votingEndTime: number;
  metadata: string;
  title: string;
  summary: string;
  proposer: string;
}

const NANOSECONDS_PER_SECOND = 1_000_000_000n;

export async function getDelegation(core: CoreContext, validator: string): Promise<Delegation> {
  const validatorAddress = parseValidatorAddress(validator);
  return core.verifiedRead(async () => {
    const staking = new Contract(STAKING_PRECOMPILE_ADDRESS, stakingAbi, await core.verifiedProvider());
    const [shares, balance] = (await staking.getFunction("delegation")(
      await core.getAddress(),
      validatorAddress,
    )) as [bigint, { denom: string; amount: bigint }];
    if (balance.denom !== "aqor") {
      throw new WalletCoreError("INVALID_STAKING_DENOM", `Staking precompile returned ${balance.denom}`);
    }
    return { validator: validatorAddress, shares, aqor: balance.amount, qor: formatEther(balance.amount) };
  });
}

export async function getGovernanceParams(core: CoreContext): Promise<GovernanceParams> {
  return core.verifiedRead(async () => {
    const governance = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, governanceAbi, await core.verifiedProvider());
    const params = await governance.getFunction("getParams")();
    const seconds = (nanoseconds: bigint) => Number(nanoseconds / NANOSECONDS_PER_SECOND);
    return {
      votingPeriodSeconds: seconds(params.votingPeriod),
      maxDepositPeriodSeconds: seconds(params.maxDepositPeriod),
      expeditedVotingPeriodSeconds: seconds(params.expeditedVotingPeriod),
      quorum: params.quorum,
      threshold: params.threshold,
      vetoThreshold: params.vetoThreshold,
      expeditedThreshold: params.expeditedThreshold,
      minDeposit: formatCoinList(params.minDeposit),
      expeditedMinDeposit: formatCoinList(params.expeditedMinDeposit),
    };
  });
}

export async function getGovernanceProposal(core: CoreContext, proposalId: string): Promise<GovernanceProposal> {
  const id = parseProposalId(proposalId);
  return core.verifiedRead(async () => {
    const governance = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, governanceAbi, await core.verifiedProvider());
    const proposal = await governance.getFunction("getProposal")(id);
    const tally = proposal.finalTallyResult;
    return {
      id: proposal.id.toString(),
      messages: Array.from(proposal.messages as string[]),
      status: Number(proposal.status),
      finalTallyResult: { yes: tally.yes, abstain: tally.abstain, no: tally.no, noWithVeto: tally.noWithVeto },
      submitTime: Number(proposal.submitTime),
      depositEndTime: Number(proposal.depositEndTime),
      totalDeposit: formatCoinList(proposal.totalDeposit),
      votingStartTime: Number(proposal.votingStartTime),
      votingEndTime: Number(proposal.votingEndTime),
      metadata: proposal.metadata,
      title: proposal.title,
      summary: proposal.summary,
      proposer: proposal.proposer,
    };
  });
}

export async function sendStakingTransaction(
  core: CoreContext,
  kind: "delegate" | "undelegate",
  validator: string,
  amount: string,
): Promise<StakingTransaction> {
  if (!core.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before staking");
  const validatorAddress = parseValidatorAddress(validator);
  const aqor = parseCoinAmount(amount);
  const signer = await core.createSessionSigner();
  const delegator = await signer.getAddress();
  const call = new Contract(STAKING_PRECOMPILE_ADDRESS, stakingAbi, signer).getFunction(kind);
  const gasLimit = gasLimitWithMargin(await call.estimateGas(delegator, validatorAddress, aqor));
  if (gasLimit === null) {
    throw new WalletCoreError("STAKING_GAS_TOO_HIGH", "Staking gas estimate exceeds the safety limit");
  }
  const sent = await core.broadcast(signer, () => call(delegator, validatorAddress, aqor, { gasLimit }));
  return { ...sent, validator: validatorAddress, aqor };
}

export async function voteOnProposal(
  core: CoreContext,
  proposalId: string,
  option: string,
  metadata: string,
): Promise<VoteTransaction> {
  if (!core.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before voting");
  const id = parseProposalId(proposalId);
  const optionNumber = parseVoteOption(option);
  const text = parseVoteMetadata(metadata);
  const signer = await core.createSessionSigner();
  const voter = await signer.getAddress();
  const vote = new Contract(GOVERNANCE_PRECOMPILE_ADDRESS, governanceAbi, signer).getFunction("vote");
  const gasLimit = gasLimitWithMargin(await vote.estimateGas(voter, id, optionNumber, text));
  if (gasLimit === null) {
    throw new WalletCoreError("GOVERNANCE_GAS_TOO_HIGH", "Governance gas estimate exceeds the safety limit");
  }
  const sent = await core.broadcast(signer, () => vote(voter, id, optionNumber, text, { gasLimit }));
  return { ...sent, proposalId: id.toString(), option: optionNumber };
}
