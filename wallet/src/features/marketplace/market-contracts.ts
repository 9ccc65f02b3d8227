// The items contract and the marketplace contract as the wallet calls them.

export const itemsContractAbi = Object.freeze([
  "function balanceOf(address account,uint256 id) view returns (uint256)",
  "function uri(uint256 id) view returns (string)",
  "function isApprovedForAll(address account,address operator) view returns (bool)",
  "function setApprovalForAll(address operator,bool approved)",
  "function paused() view returns(bool)",
  "function safeTransferFrom(address from,address to,uint256 id,uint256 amount,bytes data)",
]);

export const marketplaceContractAbi = Object.freeze([
  "function gameItems() view returns (address)",
  "function paused() view returns (bool)",
  "function listings(uint256 id) view returns (address seller,uint256 tokenId,uint256 remainingQuantity,uint256 unitPrice,uint64 expiresAt)",
  "function proceeds(address seller) view returns (uint256)",
  "function createListing(uint256 tokenId,uint256 quantity,uint256 unitPrice,uint64 expiresAt) returns (uint256 listingId)",
  "function buy(uint256 listingId,uint256 quantity) payable",
  "function cancelListing(uint256 listingId)",
  "function withdrawProceeds(address recipient)",
  "event ListingCreated(uint256 indexed listingId,address indexed seller,uint256 indexed tokenId,uint256 quantity,uint256 unitPrice,uint64 expiresAt)",
]);

export const metadataContractAbi = Object.freeze([
  "function uri(uint256) view returns(string)",
  "function hasRole(bytes32,address) view returns(bool)",
]);
