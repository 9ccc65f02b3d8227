// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

// The reward distributor of the tests: one Merkle root, claim window and budget per epoch, paid out
// in the chain's coin. A leaf binds the chain and this contract, so a proof serves nowhere else.
contract RewardDistributor {
    struct Epoch {
        bytes32 merkleRoot;
        uint64 claimStartsAt;
        uint64 claimEndsAt;
        bool swept;
        uint256 budget;
        uint256 claimed;
    }

    mapping(uint256 => Epoch) public epochs;
    mapping(uint256 => mapping(uint256 => bool)) private paid;

    event RewardClaimed(uint256 indexed epochId, uint256 indexed index, address indexed account, uint256 amount, address relayer);

    receive() external payable {}

    function setEpoch(uint256 epochId, bytes32 merkleRoot, uint64 claimStartsAt, uint64 claimEndsAt, uint256 budget) external {
        Epoch storage epoch = epochs[epochId];
        epoch.merkleRoot = merkleRoot;
        epoch.claimStartsAt = claimStartsAt;
        epoch.claimEndsAt = claimEndsAt;
        epoch.budget = budget;
    }

    function sweep(uint256 epochId) external {
        epochs[epochId].swept = true;
    }

    function isClaimed(uint256 epochId, uint256 index) external view returns (bool) {
        return paid[epochId][index];
    }

    function claim(uint256 epochId, uint256 index, address account, uint256 amount, bytes32[] calldata merkleProof) external {
        Epoch storage epoch = epochs[epochId];
        require(epoch.merkleRoot != bytes32(0), "unknown epoch");
        require(!epoch.swept, "swept");
        require(block.timestamp >= epoch.claimStartsAt && block.timestamp <= epoch.claimEndsAt, "outside claim window");
        require(!paid[epochId][index], "already claimed");
        bytes32 node = keccak256(bytes.concat(keccak256(abi.encode(block.chainid, address(this), epochId, index, account, amount))));
        for (uint256 i = 0; i < merkleProof.length; i++) {
            bytes32 sibling = merkleProof[i];
            node = node < sibling ? keccak256(abi.encodePacked(node, sibling)) : keccak256(abi.encodePacked(sibling, node));
        }
        require(node == epoch.merkleRoot, "invalid proof");
        require(epoch.claimed + amount <= epoch.budget, "budget exhausted");
        paid[epochId][index] = true;
        epoch.claimed += amount;
        (bool sent, ) = account.call{value: amount}("");
        require(sent, "payout failed");
        emit RewardClaimed(epochId, index, account, amount, msg.sender);
    }
}
