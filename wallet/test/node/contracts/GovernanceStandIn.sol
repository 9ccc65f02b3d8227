// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

// Stands in for the chain's governance precompile in node tests: fixed parameters, one proposal
// (id 1) and the votes cast on it.
contract GovernanceStandIn {
    struct Coin {
        string denom;
        uint256 amount;
    }

    struct TallyResult {
        string yes;
        string abstain;
        string no;
        string noWithVeto;
    }

    struct Proposal {
        uint64 id;
        string[] messages;
        uint32 status;
        TallyResult finalTallyResult;
        uint64 submitTime;
        uint64 depositEndTime;
        Coin[] totalDeposit;
        uint64 votingStartTime;
        uint64 votingEndTime;
        string metadata;
        string title;
        string summary;
        address proposer;
    }

    struct Params {
        int64 votingPeriod;
        Coin[] minDeposit;
        int64 maxDepositPeriod;
        string quorum;
        string threshold;
        string vetoThreshold;
        string minInitialDepositRatio;
        string proposalCancelRatio;
        string proposalCancelDest;
        int64 expeditedVotingPeriod;
        string expeditedThreshold;
        Coin[] expeditedMinDeposit;
        bool burnVoteQuorum;
        bool burnProposalDepositPrevote;
        bool burnVoteVeto;
        string minDepositRatio;
    }

    mapping(uint64 => mapping(address => uint8)) private options;
    mapping(uint64 => mapping(address => string)) private metadataOf;

    event Voted(address indexed voter, uint64 indexed proposalId, uint8 option, string metadata);

    function vote(address voter, uint64 proposalId, uint8 option, string calldata metadata)
        external
        returns (bool success)
    {
        require(voter == msg.sender, "voter must be the sender");
        require(proposalId == 1, "unknown proposal");
        require(option >= 1 && option <= 4, "unknown option");
        options[proposalId][voter] = option;
        metadataOf[proposalId][voter] = metadata;
        emit Voted(voter, proposalId, option, metadata);
        return true;
    }

    // Not part of the precompile: lets tests see what was recorded.
    function recordedVote(uint64 proposalId, address voter) external view returns (uint8 option, string memory metadata) {
        return (options[proposalId][voter], metadataOf[proposalId][voter]);
    }

    function getProposal(uint64 proposalId) external pure returns (Proposal memory proposal) {
        require(proposalId == 1, "unknown proposal");
        proposal.id = 1;
        proposal.messages = new string[](1);
        proposal.messages[0] = "/cosmos.gov.v1.MsgExecLegacyContent";
        proposal.status = 2;
        proposal.finalTallyResult = TallyResult("0", "0", "0", "0");
        proposal.submitTime = 1767225600;
        proposal.depositEndTime = 1767398400;
        proposal.totalDeposit = new Coin[](1);
        proposal.totalDeposit[0] = Coin("aqor", 10 ether);
        proposal.votingStartTime = 1767225600;
        proposal.votingEndTime = 1767398400;
        proposal.metadata = "ipfs://proposal-1";
        proposal.title = "Raise the block gas limit";
        proposal.summary = "Raises the block gas limit to 40M.";
        proposal.proposer = address(0x1000000000000000000000000000000000000001);
    }

    function getParams() external pure returns (Params memory params) {
        params.votingPeriod = 172800 * 1e9;
        params.minDeposit = new Coin[](1);
        params.minDeposit[0] = Coin("aqor", 10 ether);
        params.maxDepositPeriod = 1.5e9;
        params.quorum = "0.334000000000000000";
        params.threshold = "0.500000000000000000";
        params.vetoThreshold = "0.334000000000000000";
        params.minInitialDepositRatio = "0.000000000000000000";
        params.proposalCancelRatio = "0.500000000000000000";
        params.proposalCancelDest = "";
        params.expeditedVotingPeriod = 86400 * 1e9;
        params.expeditedThreshold = "0.667000000000000000";
        params.expeditedMinDeposit = new Coin[](1);
        params.expeditedMinDeposit[0] = Coin("aqor", 50 ether);
        params.burnVoteQuorum = false;
        params.burnProposalDepositPrevote = false;
        params.burnVoteVeto = true;
        params.minDepositRatio = "0.010000000000000000";
    }
}
