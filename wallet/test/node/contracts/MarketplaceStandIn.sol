// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

import {IERC1155} from "@openzeppelin/contracts/token/ERC1155/IERC1155.sol";
import {Ownable} from "@openzeppelin/contracts/access/Ownable.sol";
import {Pausable} from "@openzeppelin/contracts/utils/Pausable.sol";
import {ReentrancyGuard} from "@openzeppelin/contracts/utils/ReentrancyGuard.sol";

// The fixed-price marketplace of node tests: listings of one items contract paid in the chain's
// coin at the exact total, tokens moved from the seller as approved operator, proceeds held until
// the seller withdraws them.
contract MarketplaceStandIn is Ownable, Pausable, ReentrancyGuard {
    struct Listing {
        address seller;
        uint256 tokenId;
        uint256 remainingQuantity;
        uint256 unitPrice;
        uint64 expiresAt;
    }

    IERC1155 public gameItems;
    uint256 public nextListingId = 1;
    mapping(uint256 => Listing) public listings;
    mapping(address => uint256) public proceeds;

    event ListingCreated(
        uint256 indexed listingId,
        address indexed seller,
        uint256 indexed tokenId,
        uint256 quantity,
        uint256 unitPrice,
        uint64 expiresAt
    );
    event ListingPriceChanged(uint256 indexed listingId, uint256 unitPrice);
    event ListingCancelled(uint256 indexed listingId);
    event Purchased(uint256 indexed listingId, address indexed buyer, uint256 quantity, uint256 total);
    event ProceedsWithdrawn(address indexed seller, address indexed recipient, uint256 amount);

    constructor(address items) Ownable(msg.sender) {
        gameItems = IERC1155(items);
    }

    function setGameItems(address items) external onlyOwner {
        gameItems = IERC1155(items);
    }

    function pause() external onlyOwner {
        _pause();
    }

    function unpause() external onlyOwner {
        _unpause();
    }

    function createListing(uint256 tokenId, uint256 quantity, uint256 unitPrice, uint64 expiresAt)
        external
        whenNotPaused
        returns (uint256 listingId)
    {
        require(quantity > 0 && unitPrice > 0, "quantity and price must be positive");
        require(expiresAt > block.timestamp, "expiry must lie in the future");
        require(gameItems.balanceOf(msg.sender, tokenId) >= quantity, "seller holds too few items");
        require(gameItems.isApprovedForAll(msg.sender, address(this)), "marketplace is not approved");
        listingId = nextListingId++;
        listings[listingId] = Listing(msg.sender, tokenId, quantity, unitPrice, expiresAt);
        emit ListingCreated(listingId, msg.sender, tokenId, quantity, unitPrice, expiresAt);
    }

    function setUnitPrice(uint256 listingId, uint256 unitPrice) external {
        Listing storage listing = listings[listingId];
        require(listing.seller == msg.sender, "only the seller may change the price");
        require(unitPrice > 0, "price must be positive");
        listing.unitPrice = unitPrice;
        emit ListingPriceChanged(listingId, unitPrice);
    }

    function buy(uint256 listingId, uint256 quantity) external payable whenNotPaused nonReentrant {
        Listing storage listing = listings[listingId];
        require(listing.seller != address(0), "no such listing");
        require(quantity > 0 && quantity <= listing.remainingQuantity, "quantity not available");
        require(block.timestamp < listing.expiresAt, "listing expired");
        require(msg.value == quantity * listing.unitPrice, "payment must equal the total price");
        listing.remainingQuantity -= quantity;
        proceeds[listing.seller] += msg.value;
        gameItems.safeTransferFrom(listing.seller, msg.sender, listing.tokenId, quantity, "");
        emit Purchased(listingId, msg.sender, quantity, msg.value);
    }

    function cancelListing(uint256 listingId) external {
        Listing storage listing = listings[listingId];
        require(listing.seller == msg.sender, "only the seller may cancel");
        listing.remainingQuantity = 0;
        emit ListingCancelled(listingId);
    }

    function withdrawProceeds(address recipient) external nonReentrant {
        uint256 amount = proceeds[msg.sender];
        require(amount > 0, "no proceeds");
        proceeds[msg.sender] = 0;
        (bool sent, ) = recipient.call{value: amount}("");
        require(sent, "payout failed");
        emit ProceedsWithdrawn(msg.sender, recipient, amount);
    }
}
