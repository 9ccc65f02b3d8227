// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

import {ERC1155} from "@openzeppelin/contracts/token/ERC1155/ERC1155.sol";
import {ERC1155Pausable} from "@openzeppelin/contracts/token/ERC1155/extensions/ERC1155Pausable.sol";
import {AccessControl} from "@openzeppelin/contracts/access/AccessControl.sol";

// The game items contract of node tests: ERC-1155 tokens under one URI template, minted by the
// admin; holders of METADATA_ROLE sign the items' metadata off the chain and may change the URI.
contract GameItemsStandIn is ERC1155Pausable, AccessControl {
    bytes32 public constant METADATA_ROLE = keccak256("METADATA_ROLE");

    constructor(string memory uriTemplate) ERC1155(uriTemplate) {
        _grantRole(DEFAULT_ADMIN_ROLE, msg.sender);
        _grantRole(METADATA_ROLE, msg.sender);
    }

    function mint(address to, uint256 id, uint256 amount) external onlyRole(DEFAULT_ADMIN_ROLE) {
        _mint(to, id, amount, "");
    }

    function setURI(string calldata uriTemplate) external onlyRole(METADATA_ROLE) {
        _setURI(uriTemplate);
    }

    function pause() external onlyRole(DEFAULT_ADMIN_ROLE) {
        _pause();
    }

    function unpause() external onlyRole(DEFAULT_ADMIN_ROLE) {
        _unpause();
    }

    function supportsInterface(bytes4 interfaceId) public view override(ERC1155, AccessControl) returns (bool) {
        return super.supportsInterface(interfaceId);
    }
}
