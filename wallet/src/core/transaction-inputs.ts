// Input rules of transfers, staking and votes, applied before any network use, and the gas rule.
import { formatEther, getAddress as toChecksumAddress, parseEther } from "ethers";
import { voteOptions } from "./chain-contracts.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export const UINT64_MAX = (1n << 64n) - 1n;
export const GAS_LIMIT_CAP = 5_000_000n;
export const VOTE_METADATA_MAX_LENGTH = 512;

const VALIDATOR_FORM = /^qorvaloper1[02-9ac-hj-np-z]{20,80}$/;
const CANONICAL_INTEGER = /^(?:0|[1-9][0-9]*)$/;

export function parseValidatorAddress(value: unknown): string {
  const text = String(value).trim();
  if (!VALIDATOR_FORM.test(text)) {
    throw new WalletCoreError("INVALID_VALIDATOR", "Validator must be a lowercase qorvaloper address");
  }
  return text;
}

/** A positive decimal QOR amount, in aqor. */
export function parseCoinAmount(value: unknown): bigint {
  let aqor: bigint;
  try {
    aqor = parseEther(String(value));
  } catch {
    throw new WalletCoreError("INVALID_AMOUNT", "Amount must be a valid QOR value with at most 18 decimals");
  }
  requirePositiveAmount(aqor);
  return aqor;
}

export function requirePositiveAmount(aqor: bigint): void {
  if (aqor <= 0n) throw new WalletCoreError("INVALID_AMOUNT", "Amount must be positive");
}

/**
 * A transfer's recipient (EIP-55) and amount (aqor). A malformed address or amount fails with the
 * library's own error; zero or below with `INVALID_AMOUNT`.
 */
export function parseTransferInputs(recipient: string, amount: string): { to: string; value: bigint } {
  const to = toChecksumAddress(recipient);
  const value = parseEther(amount);
  requirePositiveAmount(value);
  return { to, value };
}

export function parseProposalId(value: unknown): bigint {
  const text = String(value).trim();
  if (!CANONICAL_INTEGER.test(text)) {
    throw new WalletCoreError("INVALID_PROPOSAL_ID", "Proposal ID must be a canonical integer");
  }
  const id = BigInt(text);
  if (id < 1n || id > UINT64_MAX) {
    throw new WalletCoreError("INVALID_PROPOSAL_ID", "Proposal ID must be between 1 and uint64 max");
  }
  return id;
}

export function parseVoteOption(value: unknown): number {
  const text = String(value).trim().toLowerCase();
  // Own members only: "constructor" or "toString" are no vote options.
  if (!Object.hasOwn(voteOptions, text)) {
    throw new WalletCoreError("INVALID_VOTE_OPTION", "Vote option must be yes, abstain, no or no_with_veto");
  }
  return voteOptions[text as keyof typeof voteOptions];
}

export function parseVoteMetadata(value: unknown): string {
  const text = String(value).trim();
  if (text.length > VOTE_METADATA_MAX_LENGTH) {
    throw new WalletCoreError("INVALID_VOTE_METADATA", "Vote metadata must not exceed 512 characters");
  }
  return text;
}

/** Estimate plus a fifth plus 10,000; null when the limit would pass the cap. */
export function gasLimitWithMargin(estimate: bigint): bigint | null {
  const limit = estimate + estimate / 5n + 10_000n;
  return limit > GAS_LIMIT_CAP ? null : limit;
}

export interface Coin {
  readonly denom: string;
  readonly amount: string;
  readonly qor?: string;
}

/** The precompiles' (denom, amount) lists for display; only aqor amounts get a QOR text. */
export function formatCoinList(list: ReadonlyArray<{ denom: string; amount: bigint }>): Coin[] {
  return Array.from(list, ({ denom, amount }) =>
    denom === "aqor" ? { denom, amount: amount.toString(), qor: formatEther(amount) } : { denom, amount: amount.toString() },
  );
}
