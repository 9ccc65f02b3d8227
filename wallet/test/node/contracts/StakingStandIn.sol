// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

// Stands in for the chain's staking precompile in node tests: it keeps delegated amounts per
// delegator and validator, and only the delegator itself may move its stake.
contract StakingStandIn {
    struct Coin {
        string denom;
        uint256 amount;
    }

    mapping(address => mapping(string => uint256)) private delegated;

    event Delegated(address indexed delegator, string validator, uint256 amount);
    event Undelegated(address indexed delegator, string validator, uint256 amount);

    function delegate(address delegatorAddress, string calldata validatorAddress, uint256 amount)
        external
        returns (bool success)
    {
        require(delegatorAddress == msg.sender, "delegator must be the sender");
        require(amount > 0, "amount must be positive");
        delegated[delegatorAddress][validatorAddress] += amount;
        emit Delegated(delegatorAddress, validatorAddress, amount);
        return true;
    }

    function undelegate(address delegatorAddress, string calldata validatorAddress, uint256 amount)
        external
        returns (int64 completionTime)
    {
        require(delegatorAddress == msg.sender, "delegator must be the sender");
        uint256 current = delegated[delegatorAddress][validatorAddress];
        require(amount > 0 && amount <= current, "not enough delegated");
        delegated[delegatorAddress][validatorAddress] = current - amount;
        emit Undelegated(delegatorAddress, validatorAddress, amount);
        return int64(uint64(block.timestamp + 21 days));
    }

    function delegation(address delegatorAddress, string calldata validatorAddress)
        external
        view
        returns (uint256 shares, Coin memory balance)
    {
        uint256 amount = delegated[delegatorAddress][validatorAddress];
        return (amount, Coin("aqor", amount));
    }
}
