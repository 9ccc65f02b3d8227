// The chain's staking and governance precompiles as the wallet calls them.

export const STAKING_PRECOMPILE_ADDRESS = "0x0000000000000000000000000000000000000800";

export const stakingAbi = Object.freeze([
  "function delegate(address delegatorAddress, string validatorAddress, uint256 amount) returns (bool success)",
  "function undelegate(address delegatorAddress, string validatorAddress, uint256 amount) returns (int64 completionTime)",
  "function delegation(address delegatorAddress, string validatorAddress) view returns (uint256 shares, (string denom, uint256 amount) balance)",
]);

export const GOVERNANCE_PRECOMPILE_ADDRESS = "0x0000000000000000000000000000000000000805";

export const governanceAbi = Object.freeze([
  "function getProposal(uint64 proposalId) view returns ((uint64 id,string[] messages,uint32 status,(string yes,string abstain,string no,string noWithVeto) finalTallyResult,uint64 submitTime,uint64 depositEndTime,(string denom,uint256 amount)[] totalDeposit,uint64 votingStartTime,uint64 votingEndTime,string metadata,string title,string summary,address proposer) proposal)",
  "function getParams() view returns ((int64 votingPeriod,(string denom,uint256 amount)[] minDeposit,int64 maxDepositPeriod,string quorum,string threshold,string vetoThreshold,string minInitialDepositRatio,string proposalCancelRatio,string proposalCancelDest,int64 expeditedVotingPeriod,string expeditedThreshold,(string denom,uint256 amount)[] expeditedMinDeposit,bool burnVoteQuorum,bool burnProposalDepositPrevote,bool burnVoteVeto,string minDepositRatio) params)",
  "function vote(address voter,uint64 proposalId,uint8 option,string metadata) returns (bool success)",
]);

export const voteOptions: Readonly<Record<"yes" | "abstain" | "no" | "no_with_veto", number>> = Object.freeze({
  yes: 1,
  abstain: 2,
  no: 3,
  no_with_veto: 4,
});
