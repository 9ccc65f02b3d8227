// The error of the marketplace and catalog clients: callers branch on `code`, the message is for people.

export type MarketplaceErrorCode =
  | "INVALID_MARKET_INTEGER"
  | "ZERO_MARKET_ADDRESS"
  | "MARKET_ITEMS_MISMATCH"
  | "MARKET_BLOCK_UNAVAILABLE"
  | "INVALID_APPROVAL"
  | "NFT_PAUSED"
  | "NFT_INSUFFICIENT_BALANCE"
  | "MISSING_LISTING_EVENT"
  | "LISTING_UNAVAILABLE"
  | "MARKET_PRICE_CHANGED"
  | "MARKET_TRANSACTION_FAILED";

export class MarketplaceError extends Error {
  override readonly name = "MarketplaceError";
  readonly code: MarketplaceErrorCode;

  constructor(code: MarketplaceErrorCode, message: string) {
    super(message);
    this.code = code;
  }
}

export const ZERO_ADDRESS_TEXT = "Contract and account addresses must be nonzero";
export const ITEMS_MISMATCH_TEXT = "Marketplace is bound to a different NFT contract";
export const BLOCK_UNAVAILABLE_TEXT = "Latest block is unavailable";
export const INVALID_APPROVAL_TEXT = "Approval must be explicit";
export const NFT_PAUSED_TEXT = "NFT transfers are paused";
export const INSUFFICIENT_BALANCE_TEXT = "NFT quantity exceeds your balance";
export const MISSING_LISTING_EVENT_TEXT = "Confirmed transaction did not emit the expected listing";
export const LISTING_UNAVAILABLE_TEXT = "Listing is no longer available for this quantity";
export const PRICE_CHANGED_TEXT = "Payment does not match the confirmed quote";
export const TRANSACTION_FAILED_TEXT = "Marketplace transaction failed";
export const TOTAL_TOO_LARGE_TEXT = "Total price exceeds uint256";
