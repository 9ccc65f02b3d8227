// Token ids, quantities, prices, expiries and cursors: unsigned integers of arbitrary precision that
// cross every interface as canonical decimal text.
import { formatEther, getAddress, ZeroAddress } from "ethers";
import { MarketplaceError, ZERO_ADDRESS_TEXT } from "./marketplace-error.ts";

const CANONICAL_FORM = /^(?:0|[1-9][0-9]{0,77})$/;

export interface MarketIntegerOptions {
  readonly positive?: boolean;
  readonly bits?: number;
}

export function parseMarketInteger(value: unknown, label: string, options: MarketIntegerOptions = {}): bigint {
  const positive = options.positive ?? false;
  const bits = options.bits ?? 256;
  let text: string | null = null;
  if (typeof value === "string") text = value;
  else if (typeof value === "bigint") text = value.toString();
  else if (typeof value === "number" && Number.isSafeInteger(value)) text = String(value);
  if (text === null || !CANONICAL_FORM.test(text)) {
    throw new MarketplaceError("INVALID_MARKET_INTEGER", `${label} must be a canonical unsigned integer`);
  }
  const parsed = BigInt(text);
  if (parsed >= 1n << BigInt(bits) || (positive && parsed === 0n)) {
    throw new MarketplaceError("INVALID_MARKET_INTEGER", `${label} is outside the supported range`);
  }
  return parsed;
}

/** An amount in wei as the QOR text of the wallet's client library: at least one fractional digit. */
export function formatQorText(wei: bigint): string {
  return formatEther(wei);
}

/** The checksummed form of a nonzero address; the normaliser's own error for anything it refuses. */
export function requireMarketAddress(value: unknown): string {
  const address = getAddress(value as string);
  if (address === ZeroAddress) throw new MarketplaceError("ZERO_MARKET_ADDRESS", ZERO_ADDRESS_TEXT);
  return address;
}
