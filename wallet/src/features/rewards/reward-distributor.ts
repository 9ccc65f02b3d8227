// The reward distributor contract as the wallet calls it: one Merkle root and claim window per epoch.

export const rewardDistributorAbi = Object.freeze([
  "function epochs(uint256 epochId) view returns (bytes32 merkleRoot,uint64 claimStartsAt,uint64 claimEndsAt,bool swept,uint256 budget,uint256 claimed)",
  "function isClaimed(uint256 epochId,uint256 index) view returns (bool)",
  "function claim(uint256 epochId,uint256 index,address account,uint256 amount,bytes32[] merkleProof)",
  "event RewardClaimed(uint256 indexed epochId,uint256 indexed index,address indexed account,uint256 amount,address relayer)",
]);
