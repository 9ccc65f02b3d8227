import { describe, expect, it } from "vitest";
import { voteOptions } from "../../src/core/chain-contracts.ts";
import {
  formatCoinList,
  gasLimitWithMargin,
  parseCoinAmount,
  parseProposalId,
  parseValidatorAddress,
  parseVoteMetadata,
  parseVoteOption,
} from "../../src/core/transaction-inputs.ts";
import { WalletCoreError } from "../../src/base/wallet-core-error.ts";

function outcome(run: () => unknown): unknown {
  try {
    return run();
  } catch (error) {
    expect(error).toBeInstanceOf(WalletCoreError);
    return `${(error as WalletCoreError).code}: ${(error as Error).message}`;
  }
}

const DATA_20 = "qpzry9x8gf2tvdw0s3jn";
const BAD_VALIDATOR = "INVALID_VALIDATOR: Validator must be a lowercase qorvaloper address";
const BAD_AMOUNT = "INVALID_AMOUNT: Amount must be a valid QOR value with at most 18 decimals";
const NOT_POSITIVE = "INVALID_AMOUNT: Amount must be positive";
const NOT_CANONICAL = "INVALID_PROPOSAL_ID: Proposal ID must be a canonical integer";
const OUT_OF_RANGE = "INVALID_PROPOSAL_ID: Proposal ID must be between 1 and uint64 max";
const BAD_OPTION = "INVALID_VOTE_OPTION: Vote option must be yes, abstain, no or no_with_veto";

describe("input rules", () => {
  it.each([
    [`qorvaloper1${DATA_20}`, `qorvaloper1${DATA_20}`],
    [`  qorvaloper1${DATA_20}\t`, `qorvaloper1${DATA_20}`],
    [`qorvaloper1${"q".repeat(80)}`, `qorvaloper1${"q".repeat(80)}`],
    [`qorvaloper1${"q".repeat(19)}`, BAD_VALIDATOR],
    [`qorvaloper1${"q".repeat(81)}`, BAD_VALIDATOR],
    [`QORVALOPER1${DATA_20.toUpperCase()}`, BAD_VALIDATOR],
    [`qorvaloper1${DATA_20.slice(1)}Q`, BAD_VALIDATOR],
    [`qorvaloper1${DATA_20.slice(1)}b`, BAD_VALIDATOR],
    [`qorvaloper1${DATA_20.slice(1)}i`, BAD_VALIDATOR],
    [`qorvaloper1${DATA_20.slice(1)}o`, BAD_VALIDATOR],
    [`qorvaloper1${DATA_20.slice(1)}1`, BAD_VALIDATOR],
    [`cosmosvaloper1${DATA_20}`, BAD_VALIDATOR],
    [`qor1${DATA_20}`, BAD_VALIDATOR],
    [`qorvaloper1${DATA_20}\nqorvaloper1${DATA_20}`, BAD_VALIDATOR],
  ])("validator %j gives %s", (value, expected) => {
    expect(outcome(() => parseValidatorAddress(value))).toBe(expected);
  });

  it.each([
    ["1", 10n ** 18n],
    ["1.5", 15n * 10n ** 17n],
    [".5", 5n * 10n ** 17n],
    ["5.", 5n * 10n ** 18n],
    ["0.000000000000000001", 1n],
    ["1.0000000000000000000", 10n ** 18n],
    ["0", NOT_POSITIVE],
    ["-1", NOT_POSITIVE],
    ["-0", NOT_POSITIVE],
    ["0.0000000000000000001", BAD_AMOUNT],
    ["1.0000000000000000001", BAD_AMOUNT],
    ["abc", BAD_AMOUNT],
    ["1e3", BAD_AMOUNT],
    ["+1", BAD_AMOUNT],
    [" 1", BAD_AMOUNT],
    ["1,5", BAD_AMOUNT],
    ["1_000", BAD_AMOUNT],
    ["1.2.3", BAD_AMOUNT],
    [".", BAD_AMOUNT],
    ["", BAD_AMOUNT],
    ["9".repeat(200), BAD_AMOUNT],
  ])("amount %j gives %s", (value, expected) => {
    expect(outcome(() => parseCoinAmount(value))).toBe(expected);
  });

  it.each([
    ["7", 7n],
    [" 7 ", 7n],
    ["18446744073709551615", 18446744073709551615n],
    ["07", NOT_CANONICAL],
    ["+7", NOT_CANONICAL],
    ["0x7", NOT_CANONICAL],
    ["7.0", NOT_CANONICAL],
    ["", NOT_CANONICAL],
    ["0", OUT_OF_RANGE],
    ["18446744073709551616", OUT_OF_RANGE],
  ])("proposal id %j gives %s", (value, expected) => {
    expect(outcome(() => parseProposalId(value))).toBe(expected);
  });

  it.each([
    ["yes", 1],
    ["Yes", 1],
    ["abstain", 2],
    ["no", 3],
    [" NO_WITH_VETO ", 4],
    ["veto", BAD_OPTION],
    ["no with veto", BAD_OPTION],
    ["constructor", BAD_OPTION],
    ["tostring", BAD_OPTION],
    ["__proto__", BAD_OPTION],
    ["1", BAD_OPTION],
  ])("vote option %j gives %s", (value, expected) => {
    expect(outcome(() => parseVoteOption(value))).toBe(expected);
  });

  it("keeps the vote options fixed", () => {
    expect(Object.isFrozen(voteOptions)).toBe(true);
    expect(voteOptions).toEqual({ yes: 1, abstain: 2, no: 3, no_with_veto: 4 });
  });

  it.each([
    [` ${"m".repeat(512)} `, "m".repeat(512)],
    ["m".repeat(513), "INVALID_VOTE_METADATA: Vote metadata must not exceed 512 characters"],
    ["😀".repeat(256), "😀".repeat(256)],
    [`${"😀".repeat(256)}m`, "INVALID_VOTE_METADATA: Vote metadata must not exceed 512 characters"],
  ])("vote metadata of %#", (value, expected) => {
    expect(outcome(() => parseVoteMetadata(value))).toBe(expected);
  });
});

describe("gas rule", () => {
  it.each([
    [100_000n, 130_000n],
    [0n, 10_000n],
    [4n, 10_004n],
    [4_158_334n, 5_000_000n],
    [4_158_335n, null],
  ])("estimate %s gives the limit %s", (estimate, limit) => {
    expect(gasLimitWithMargin(estimate)).toBe(limit);
  });
});

describe("formatCoinList", () => {
  it("shows QOR only for aqor amounts", () => {
    expect(
      formatCoinList([
        { denom: "aqor", amount: 10n ** 18n },
        { denom: "aqor", amount: 0n },
        { denom: "aqor", amount: 1n },
        { denom: "uatom", amount: 5n },
      ]),
    ).toEqual([
      { denom: "aqor", amount: "1000000000000000000", qor: "1.0" },
      { denom: "aqor", amount: "0", qor: "0.0" },
      { denom: "aqor", amount: "1", qor: "0.000000000000000001" },
      { denom: "uatom", amount: "5" },
    ]);
  });
});
