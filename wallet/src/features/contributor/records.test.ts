import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import {
  checkWeiAmount,
  validateContributorCredit,
  validateContributorJob,
  validateContributorReceipt,
  validateContributorResult,
  validateCreditEnvelope,
  validateJobEnvelope,
  validateRewardOffer,
  validateRewardOfferEnvelope,
  verifyContributorReceipt,
  verifyCreditEnvelope,
  verifyJobEnvelope,
  verifyRewardOfferEnvelope,
} from "./records";
import {
  creditEnvelopeOf,
  creditOf,
  envelopeOf,
  isoAt,
  KEY_ID,
  makeIssuerKey,
  makeJob,
  offerEnvelopeOf,
  offerOf,
  receiptOf,
  solve,
  ISSUER,
} from "../../../test/support/contributor-issuer";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const key = makeIssuerKey();
const job = makeJob({ payoutAddress: PAYOUT, nowMs: NOW, difficultyBits: 4, nonceCount: 5000 });
const result = solve(job, isoAt(NOW + 1000));
const receipt = receiptOf(job, result, "accepted", NOW + 2000);
const offer = offerOf(job);
const credit = creditOf(job, receipt, offer, NOW + 2000);

type Case = readonly [name: string, change: Record<string, unknown>, code: string];

function codeOf(action: () => unknown): string | undefined {
  try {
    action();
  } catch (failure) {
    expect((failure as Error).name).toBe("ContributorProtocolError");
    return (failure as { code: string }).code;
  }
  return undefined;
}

async function asyncCodeOf(action: () => Promise<unknown>): Promise<string | undefined> {
  try {
    await action();
  } catch (failure) {
    expect((failure as Error).name).toBe("ContributorProtocolError");
    return (failure as { code: string }).code;
  }
  return undefined;
}

const without = (record: object, member: string) => Object.fromEntries(Object.entries(record).filter(([name]) => name !== member));
const REMOVE = Symbol("remove");
function changed(record: object, change: Record<string, unknown>): Record<string, unknown> {
  let next: Record<string, unknown> = { ...record };
  for (const [name, value] of Object.entries(change)) next = value === REMOVE ? without(next, name) : { ...next, [name]: value };
  return next;
}

describe("the job check", () => {
  it("accepts the issued job and gives it back unchanged", () => {
    expect(validateContributorJob(job)).toBe(job);
    // 4.0 in the text is the integer 4.
    expect(validateContributorJob(JSON.parse(JSON.stringify(job).replace('"difficultyBits":4', '"difficultyBits":4.0')))).toBeTruthy();
  });

  const seedWithLowBits = `${job.seed.slice(0, 42)}${String.fromCharCode(job.seed.charCodeAt(42) ^ 1)}`;
  const cases: Case[] = [
    ["an extra member, before the schema is looked at", { extra: 1, schema: "other" }, "INVALID_JOB_FIELDS"],
    ["a missing seed", { seed: REMOVE }, "INVALID_JOB_FIELDS"],
    ["another schema", { schema: "qor.contributor-job/v2" }, "INVALID_JOB_SCHEMA"],
    ["a job id that is no version-4 UUID", { jobId: "6f1c9c1e-1c7b-1c4f-8a0b-1d2e3f405060" }, "INVALID_JOB_ID"],
    ["a numeric job id", { jobId: 12 }, "INVALID_JOB_ID"],
    ["an issuer of two characters", { issuer: "ab" }, "INVALID_JOB_ISSUER"],
    ["an issuer starting with a dot", { issuer: ".issuer" }, "INVALID_JOB_ISSUER"],
    ["an issuer of 129 characters", { issuer: "a".repeat(129) }, "INVALID_JOB_ISSUER"],
    ["another algorithm", { algorithm: "sha256d/v1" }, "UNSUPPORTED_JOB_ALGORITHM"],
    ["an address without 0x", { payoutAddress: PAYOUT.slice(2) }, "INVALID_PAYOUT_ADDRESS"],
    ["an address with 0X", { payoutAddress: `0X${PAYOUT.slice(2)}` }, "INVALID_PAYOUT_ADDRESS"],
    ["an address as an array", { payoutAddress: [PAYOUT] }, "INVALID_PAYOUT_ADDRESS"],
    ["a seed with stray low bits", { seed: seedWithLowBits }, "INVALID_JOB_SEED"],
    ["a padded seed", { seed: `${job.seed}=` }, "INVALID_JOB_SEED"],
    ["a 44-character seed", { seed: `${job.seed}A` }, "INVALID_JOB_SEED"],
    ["a 31-byte seed", { seed: Buffer.alloc(31).toString("base64url") }, "INVALID_JOB_SEED"],
    ["a negative nonce start", { nonceStart: -1 }, "INVALID_NONCE_START"],
    ["a fractional nonce start", { nonceStart: 0.5 }, "INVALID_NONCE_START"],
    ["a nonce start past 2^53 − 1", { nonceStart: 2 ** 53 }, "INVALID_NONCE_START"],
    ["a nonce count of 0", { nonceCount: 0 }, "INVALID_NONCE_COUNT"],
    ["a nonce count of 10,000,001", { nonceCount: 10_000_001 }, "INVALID_NONCE_COUNT"],
    ["a range ending past 2^53 − 1", { nonceStart: Number.MAX_SAFE_INTEGER, nonceCount: 2 }, "INVALID_NONCE_COUNT"],
    ["3 difficulty bits", { difficultyBits: 3 }, "INVALID_DIFFICULTY"],
    ["25 difficulty bits", { difficultyBits: 25 }, "INVALID_DIFFICULTY"],
    ["difficulty as text", { difficultyBits: "8" }, "INVALID_DIFFICULTY"],
    ["a run of 999 ms", { maxDurationMs: 999 }, "INVALID_JOB_DURATION"],
    ["a run of 900,001 ms", { maxDurationMs: 900_001 }, "INVALID_JOB_DURATION"],
    ["an issue time without milliseconds", { issuedAt: "2026-06-01T12:00:00Z" }, "INVALID_ISSUED_AT"],
    ["an expiry with a lower-case z", { expiresAt: "2026-06-01T12:10:00.000z" }, "INVALID_EXPIRES_AT"],
    ["an expiry with an offset", { expiresAt: "2026-06-01T12:10:00.000+00:00" }, "INVALID_EXPIRES_AT"],
    ["an expiry on a day that does not exist", { expiresAt: "2026-02-30T12:10:00.000Z" }, "INVALID_EXPIRES_AT"],
    ["an expiry equal to the issue time", { expiresAt: isoAt(NOW) }, "INVALID_JOB_WINDOW"],
    ["an expiry a day and a millisecond on", { expiresAt: isoAt(NOW + 86_400_001) }, "INVALID_JOB_WINDOW"],
  ];
  it.each(cases)("refuses %s", (_name, change, code) => {
    expect(codeOf(() => validateContributorJob(changed(job, change)))).toBe(code);
  });

  it.each([
    ["the last safe nonce alone", { nonceStart: Number.MAX_SAFE_INTEGER, nonceCount: 1 }],
    ["10,000,000 nonces", { nonceCount: 10_000_000 }],
    ["a window of exactly one day", { expiresAt: isoAt(NOW + 86_400_000) }],
    ["the extremes of the limits", { difficultyBits: 24, maxDurationMs: 1000 }],
    ["an upper-case job id", { jobId: job.jobId.toUpperCase() }],
  ])("accepts %s", (_name, change) => {
    expect(codeOf(() => validateContributorJob(changed(job, change)))).toBeUndefined();
  });

  it.each([[null], [[]], ["job"], [7]])("refuses the non-object %j with its message", (value) => {
    expect(() => validateContributorJob(value)).toThrow(expect.objectContaining({ code: "INVALID_JOB", message: "job must be an object" }));
  });
});

describe("the checks of the other records", () => {
  const jobEnvelope = envelopeOf(job, key);
  const offerEnvelope = offerEnvelopeOf(offer, key);
  const creditEnvelope = creditEnvelopeOf(credit, key);
  type Validator = (value: unknown) => unknown;
  const table: [string, Validator, object, string, string, Case[]][] = [
    ["job envelope", validateJobEnvelope, jobEnvelope, "INVALID_ENVELOPE", "envelope must be an object", [
      ["an extra member", { extra: true }, "INVALID_ENVELOPE_FIELDS"],
      ["another schema", { schema: "qor.contributor-job/v1" }, "INVALID_ENVELOPE_SCHEMA"],
      ["a key id of two characters", { keyId: "k1" }, "INVALID_KEY_ID"],
      ["a 63-byte signature", { signature: Buffer.alloc(63).toString("base64url") }, "INVALID_JOB_SIGNATURE"],
      ["a bad inner job", { job: { ...job, seed: "" } }, "INVALID_JOB_SEED"],
    ]],
    ["result", validateContributorResult, result, "INVALID_RESULT", "result must be an object", [
      ["a missing member", { completedAt: REMOVE }, "INVALID_RESULT_FIELDS"],
      ["another schema", { schema: "qor.contributor-receipt/v1" }, "INVALID_RESULT_SCHEMA"],
      ["a bad job id", { jobId: "x" }, "INVALID_RESULT_JOB_ID"],
      ["another algorithm", { algorithm: "sha256" }, "INVALID_RESULT_ALGORITHM"],
      ["a bad address", { payoutAddress: "0x12" }, "INVALID_RESULT_PAYOUT"],
      ["a negative nonce", { nonce: -1 }, "INVALID_RESULT_NONCE"],
      ["a padded digest", { digest: `${result.digest.slice(0, 42)}=` }, "INVALID_RESULT_DIGEST"],
      ["a digest with stray bits", { digest: `${result.digest.slice(0, 42)}B` }, "INVALID_RESULT_DIGEST"],
      ["a completion time without Z", { completedAt: "2026-06-01T12:00:01.000" }, "INVALID_COMPLETED_AT"],
    ]],
    ["receipt", validateContributorReceipt, receipt, "INVALID_RECEIPT", "receipt must be an object", [
      ["an extra member", { signature: "x" }, "INVALID_RECEIPT_FIELDS"],
      ["another schema", { schema: "x" }, "INVALID_RECEIPT_SCHEMA"],
      ["a bad job id", { jobId: null }, "INVALID_RECEIPT_JOB_ID"],
      ["a bad address", { payoutAddress: 1 }, "INVALID_RECEIPT_PAYOUT"],
      ["a fractional difficulty", { difficultyBits: 4.5 }, "INVALID_RECEIPT_DIFFICULTY"],
      ["an upper-case digest", { resultDigest: receipt.resultDigest.toUpperCase() }, "INVALID_RECEIPT_DIGEST"],
      ["an id with upper-case digits", { receiptId: receipt.receiptId.toUpperCase() }, "INVALID_RECEIPT_ID"],
      ["another status", { status: "rejected" }, "INVALID_RECEIPT_STATUS"],
      ["a bad time", { acceptedAt: "yesterday" }, "INVALID_RECEIPT_TIME"],
    ]],
    ["reward offer", validateRewardOffer, offer, "INVALID_REWARD_OFFER", "reward offer must be an object", [
      ["a missing member", { expiresAt: REMOVE }, "INVALID_REWARD_OFFER_FIELDS"],
      ["another schema", { schema: "x" }, "INVALID_REWARD_OFFER_SCHEMA"],
      ["a bad job id", { jobId: "" }, "INVALID_REWARD_OFFER_JOB_ID"],
      ["a bad campaign", { campaignId: "c" }, "INVALID_REWARD_CAMPAIGN_ID"],
      ["a bad address", { payoutAddress: "" }, "INVALID_REWARD_OFFER_PAYOUT"],
      ["an amount of 0", { rewardAmountWei: "0" }, "INVALID_REWARD_AMOUNT"],
      ["a bad expiry", { expiresAt: 5 }, "INVALID_REWARD_OFFER_EXPIRY"],
    ]],
    ["reward offer envelope", validateRewardOfferEnvelope, offerEnvelope, "INVALID_REWARD_OFFER_ENVELOPE", "reward offer envelope must be an object", [
      ["a missing member", { keyId: REMOVE }, "INVALID_REWARD_OFFER_ENVELOPE_FIELDS"],
      ["another schema", { schema: "qor.contributor-envelope/v1" }, "INVALID_REWARD_OFFER_ENVELOPE_SCHEMA"],
      ["a bad key id", { keyId: 7 }, "INVALID_KEY_ID"],
      ["a padded signature", { signature: `${offerEnvelope.signature}==` }, "INVALID_REWARD_OFFER_SIGNATURE"],
      ["a bad inner offer", { offer: [] }, "INVALID_REWARD_OFFER"],
    ]],
    ["credit", validateContributorCredit, credit, "INVALID_CONTRIBUTOR_CREDIT", "credit must be an object", [
      ["an extra member", { note: "" }, "INVALID_CONTRIBUTOR_CREDIT_FIELDS"],
      ["another schema", { schema: "x" }, "INVALID_CONTRIBUTOR_CREDIT_SCHEMA"],
      ["a bad job id", { jobId: "x" }, "INVALID_CONTRIBUTOR_CREDIT_JOB_ID"],
      ["a bad campaign", { campaignId: "-bad" }, "INVALID_REWARD_CAMPAIGN_ID"],
      ["a bad address", { payoutAddress: "x" }, "INVALID_CONTRIBUTOR_CREDIT_PAYOUT"],
      ["a bad receipt id", { receiptId: "qor_work_12" }, "INVALID_CREDIT_RECEIPT_ID"],
      ["a credit id over the whole receipt id", { creditId: `qor_credit_${credit.receiptId}` }, "INVALID_CONTRIBUTOR_CREDIT_ID"],
      ["an amount with a leading zero", { rewardAmountWei: "01" }, "INVALID_REWARD_AMOUNT"],
      ["a bad time", { creditedAt: "" }, "INVALID_CONTRIBUTOR_CREDIT_TIME"],
    ]],
    ["credit envelope", validateCreditEnvelope, creditEnvelope, "INVALID_CREDIT_ENVELOPE", "credit envelope must be an object", [
      ["an extra member", { job: {} }, "INVALID_CREDIT_ENVELOPE_FIELDS"],
      ["another schema", { schema: "x" }, "INVALID_CREDIT_ENVELOPE_SCHEMA"],
      ["a bad key id", { keyId: "" }, "INVALID_KEY_ID"],
      ["a short signature", { signature: "AAAA" }, "INVALID_CREDIT_SIGNATURE"],
      ["a bad inner credit", { credit: null }, "INVALID_CONTRIBUTOR_CREDIT"],
    ]],
  ];

  describe.each(table)("%s", (_record, validate, good, objectCode, objectMessage, cases) => {
    it("accepts the good record and refuses a non-object with its message", () => {
      expect(validate(good)).toBe(good);
      for (const value of [null, [good], "record"]) {
        expect(() => validate(value)).toThrow(expect.objectContaining({ code: objectCode, message: objectMessage }));
      }
    });
    it.each(cases)("refuses %s", (_name, change, code) => {
      expect(codeOf(() => validate(changed(good, change)))).toBe(code);
    });
  });

  it.each([
    ["1", true],
    ["115792089237316195423570985008687907853269984665640564039457584007913129639935", true],
    ["115792089237316195423570985008687907853269984665640564039457584007913129639936", false],
    ["0", false],
    ["01", false],
    ["+1", false],
    ["-1", false],
    ["1e3", false],
    [1, false],
  ])("checkWeiAmount(%j) passes: %s", (value, passes) => {
    expect(codeOf(() => checkWeiAmount(value, "AMOUNT")) === undefined).toBe(passes);
  });
});

describe("the verifiers", () => {
  const other = makeIssuerKey();
  const at = { nowMs: NOW + 5000 };

  it("verify a job, its offer, the receipt and the credit of one exchange", async () => {
    expect(await verifyJobEnvelope(envelopeOf(job, key), key.spki, { expectedIssuer: ISSUER, expectedKeyId: KEY_ID, ...at })).toBe(job);
    expect(await verifyRewardOfferEnvelope(offerEnvelopeOf(offer, key), job, key.spki, { expectedKeyId: KEY_ID, ...at })).toBe(offer);
    expect(await verifyContributorReceipt(job, result, receipt)).toBe(receipt);
    const options = { job, receipt, rewardOffer: offer, publicKeySpki: key.spki, expectedKeyId: KEY_ID };
    expect(await verifyCreditEnvelope(creditEnvelopeOf(credit, key), options)).toBe(credit);
    // Empty expectations are not compared.
    expect(await verifyJobEnvelope(envelopeOf(job, key, "other-key"), key.spki, { expectedIssuer: "", expectedKeyId: "", ...at })).toBe(job);
  });

  it.each([
    ["another issuer", () => verifyJobEnvelope(envelopeOf(job, key), key.spki, { expectedIssuer: "someone-else", ...at }), "UNEXPECTED_JOB_ISSUER"],
    ["another key id", () => verifyJobEnvelope(envelopeOf(job, key), key.spki, { expectedKeyId: "test-key-2", ...at }), "UNEXPECTED_KEY_ID"],
    ["issued 30.001 s ahead", () => verifyJobEnvelope(envelopeOf(job, key), key.spki, { nowMs: NOW - 30_001 }), "JOB_NOT_YET_VALID"],
    ["expired 30.001 s ago", () => verifyJobEnvelope(envelopeOf(job, key), key.spki, { nowMs: Date.parse(job.expiresAt) + 30_001 }), "JOB_EXPIRED"],
    ["signed by another key", () => verifyJobEnvelope(envelopeOf(job, other), key.spki, at), "INVALID_JOB_SIGNATURE"],
    ["a signature over the envelope", () => verifyJobEnvelope({ ...envelopeOf(job, key), signature: envelopeOf(envelopeOf(job, key), key).signature }, key.spki, at), "INVALID_JOB_SIGNATURE"],
    ["a raw key", () => verifyJobEnvelope(envelopeOf(job, key), Buffer.from(key.spki, "base64url").subarray(12).toString("base64url"), at), "INVALID_CONTRIBUTOR_PUBLIC_KEY"],
  ])("refuse a job envelope with %s", async (_name, attempt, code) => {
    expect(await asyncCodeOf(attempt)).toBe(code);
  });

  it.each([
    ["issued exactly 30 s ahead", { nowMs: NOW - 30_000 }],
    ["expired exactly 30 s ago", { nowMs: Date.parse(job.expiresAt) + 30_000 }],
  ])("accept a job %s", async (_name, options) => {
    expect(await verifyJobEnvelope(envelopeOf(job, key), key.spki, options)).toBe(job);
  });

  const offerCases: [string, Record<string, unknown>, string, number?][] = [
    ["for another job", { jobId: "11111111-1111-4111-8111-111111111111" }, "REWARD_OFFER_JOB_MISMATCH"],
    ["whose job id differs only in case", { jobId: job.jobId.toUpperCase() }, "REWARD_OFFER_JOB_MISMATCH"],
    ["for another address", { payoutAddress: `0x${"1".repeat(40)}` }, "REWARD_OFFER_PAYOUT_MISMATCH"],
    ["expiring later than the job", { expiresAt: isoAt(Date.parse(job.expiresAt) + 1) }, "REWARD_OFFER_EXPIRY_MISMATCH"],
    ["that expired 30.001 s ago", {}, "REWARD_OFFER_EXPIRED", Date.parse(job.expiresAt) + 30_001],
  ];
  it.each(offerCases)("refuse an offer %s", async (_name, change, code, nowMs = NOW) => {
    const altered = changed(offer, change);
    expect(await asyncCodeOf(() => verifyRewardOfferEnvelope(offerEnvelopeOf(altered, key), job, key.spki, { nowMs }))).toBe(code);
  });

  it("match payout addresses whatever their letter case", async () => {
    const lower = changed(offer, { payoutAddress: PAYOUT.toLowerCase() });
    expect(await verifyRewardOfferEnvelope(offerEnvelopeOf(lower, key), job, key.spki, at)).toEqual(lower);
    const upperReceipt = changed(receipt, { payoutAddress: `0x${PAYOUT.slice(2).toUpperCase()}` });
    expect(await verifyContributorReceipt(job, result, upperReceipt)).toEqual(upperReceipt);
  });

  it.each([
    ["for another job", { jobId: "11111111-1111-4111-8111-111111111111" }, "RECEIPT_JOB_MISMATCH"],
    ["for another address", { payoutAddress: `0x${"2".repeat(40)}` }, "RECEIPT_PAYOUT_MISMATCH"],
    ["with another difficulty", { difficultyBits: 99 }, "RECEIPT_DIFFICULTY_MISMATCH"],
    [
      "over the result's non-canonical text",
      (() => {
        const digest = createHash("sha256").update(JSON.stringify(result)).digest("hex") as string;
        return { resultDigest: digest, receiptId: `qor_work_${digest}` };
      })(),
      "RECEIPT_RESULT_MISMATCH",
    ],
  ])("refuse a receipt %s", async (_name, change, code) => {
    expect(await asyncCodeOf(() => verifyContributorReceipt(job, result, changed(receipt, change)))).toBe(code);
  });

  it.each([
    ["for another job", { jobId: "11111111-1111-4111-8111-111111111111" }, "CREDIT_JOB_MISMATCH"],
    ["for another receipt", { receiptId: `qor_work_${"0".repeat(64)}`, creditId: `qor_credit_${"0".repeat(64)}` }, "CREDIT_RECEIPT_MISMATCH"],
    ["for another address", { payoutAddress: `0x${"3".repeat(40)}` }, "CREDIT_PAYOUT_MISMATCH"],
    ["of another campaign", { campaignId: "campaign-other" }, "CREDIT_CAMPAIGN_MISMATCH"],
    ["of another amount", { rewardAmountWei: "1" }, "CREDIT_AMOUNT_MISMATCH"],
  ])("refuse a credit %s", async (_name, change, code) => {
    const options = { job, receipt, rewardOffer: offer, publicKeySpki: key.spki };
    expect(await asyncCodeOf(() => verifyCreditEnvelope(creditEnvelopeOf(changed(credit, change), key), options))).toBe(code);
  });

  it("refuse a credit signed by another key, and one under another key id", async () => {
    const options = { job, receipt, rewardOffer: offer, publicKeySpki: key.spki, expectedKeyId: KEY_ID };
    expect(await asyncCodeOf(() => verifyCreditEnvelope(creditEnvelopeOf(credit, other), options))).toBe("INVALID_CREDIT_SIGNATURE");
    expect(await asyncCodeOf(() => verifyCreditEnvelope(creditEnvelopeOf(credit, key, "test-key-9"), options))).toBe("UNEXPECTED_KEY_ID");
  });
});
