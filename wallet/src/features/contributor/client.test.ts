import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ContributorClient, isCanonicalWei, normalizeContributorUrl, validateContributorInfo } from "./client";
import { startFakeContributorService, type FakeContributorService } from "../../../e2e/support/fake-contributor-service";
import {
  CAMPAIGN_ID,
  envelopeOf,
  ISSUER,
  KEY_ID,
  makeIssuerKey,
  makeJob,
  offerEnvelopeOf,
  offerOf,
  REWARD_WEI,
  solve,
} from "../../../test/support/contributor-issuer";

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const FINGERPRINT = `sha256:${"A".repeat(43)}`;

async function codeOf(action: () => unknown): Promise<string | undefined> {
  try {
    await action();
  } catch (failure) {
    return (failure as { code?: string }).code;
  }
  return undefined;
}

describe("service addresses and the client's options", () => {
  it.each([
    ["http://127.0.0.1:8790/", "http://127.0.0.1:8790"],
    ["  http://localhost:8790///  ", "http://localhost:8790"],
    ["http://[::1]:8790/base/path//", "http://[::1]:8790/base/path"],
    ["https://jobs.example/", "https://jobs.example"],
    ["https://jobs.example/?", "https://jobs.example"],
    ["https://jobs.example/#", "https://jobs.example"],
  ])("normalises %j to %j", (input, output) => {
    expect(normalizeContributorUrl(input)).toBe(output);
  });

  it.each([
    ["no URL", "jobs.example", "", "INVALID_CONTRIBUTOR_URL"],
    ["a query", "http://127.0.0.1:8790/?a=1", "", "INVALID_CONTRIBUTOR_URL"],
    ["a user name", "http://me@127.0.0.1:8790/", "", "INVALID_CONTRIBUTOR_URL"],
    ["a password", "https://me:pw@jobs.example/", FINGERPRINT, "INVALID_CONTRIBUTOR_URL"],
    ["a fragment", "http://localhost:8790/#x", "", "INVALID_CONTRIBUTOR_URL"],
    ["http to another host", "http://jobs.example/", FINGERPRINT, "INSECURE_CONTRIBUTOR_URL"],
    ["http to a look-alike host", "http://127.0.0.1.example/", FINGERPRINT, "INSECURE_CONTRIBUTOR_URL"],
    ["another scheme", "ftp://127.0.0.1/", "", "INSECURE_CONTRIBUTOR_URL"],
    ["a remote service without a fingerprint", "https://jobs.example/", "  ", "REMOTE_FINGERPRINT_REQUIRED"],
    ["a fingerprint of 42 characters", "http://127.0.0.1:8790", `sha256:${"A".repeat(42)}`, "INVALID_EXPECTED_FINGERPRINT"],
    ["a fingerprint of another hash", "http://127.0.0.1:8790", `sha512:${"A".repeat(43)}`, "INVALID_EXPECTED_FINGERPRINT"],
  ])("refuse %s", async (_name, serviceUrl, expectedFingerprint, code) => {
    expect(await codeOf(() => new ContributorClient({ serviceUrl, expectedFingerprint, fetchImplementation: fetch }))).toBe(code);
  });

  it("keep a trimmed fingerprint, allow loopback without one, and need a fetch function", async () => {
    expect(new ContributorClient({ serviceUrl: "https://jobs.example", expectedFingerprint: ` ${FINGERPRINT} ` }).expectedFingerprint).toBe(FINGERPRINT);
    expect(new ContributorClient({ serviceUrl: "http://localhost:8790/" }).serviceUrl).toBe("http://localhost:8790");
    expect(await codeOf(() => new ContributorClient({ fetchImplementation: "fetch" as never }))).toBe("FETCH_UNAVAILABLE");
  });

  it.each([
    ["0", true],
    ["1", true],
    ["9".repeat(78), true],
    ["9".repeat(79), false],
    ["00", false],
    ["-1", false],
    [0, false],
  ])("isCanonicalWei(%j) is %s", (value, expected) => {
    expect(isCanonicalWei(value)).toBe(expected);
  });
});

describe("the client against the fake service", () => {
  let service: FakeContributorService;
  beforeAll(async () => {
    service = await startFakeContributorService(0);
    service.configure({ difficultyBits: 8 });
  });
  afterAll(() => service?.close());

  const client = (options: Partial<ConstructorParameters<typeof ContributorClient>[0]> = {}) =>
    new ContributorClient({ serviceUrl: service.url, ...options });

  it("requests a job, submits its solution and reads the credit back in the summary", async () => {
    // A path in the address is kept, yet the requests go to the root of its origin.
    const c = client({ serviceUrl: `${service.url}/contributor/`, expectedFingerprint: service.key.fingerprint });
    const answer = await c.requestJob({ payoutAddress: PAYOUT.toLowerCase(), maxDurationMs: 300_000 });
    expect(answer.job).toBe(answer.envelope.job);
    expect(answer.rewardOffer).toBe(answer.rewardOfferEnvelope.offer);
    expect(answer.info.publicKeyFingerprint).toBe(service.key.fingerprint);
    const result = solve(answer.job as never);
    const submitted = await c.submitResult({ job: answer.job, result: result as never, rewardOffer: answer.rewardOffer, info: answer.info });
    expect(submitted.receipt.status).toBe("accepted");
    expect(submitted.credit).toBe(submitted.creditEnvelope.credit);
    expect(submitted.credit.rewardAmountWei).toBe(REWARD_WEI);
    const again = await c.submitResult({ job: answer.job, result: result as never, rewardOffer: answer.rewardOffer });
    expect(again.receipt.status).toBe("duplicate");
    const summary = await c.getRewardSummary(PAYOUT);
    expect(summary).toMatchObject({ payoutAddress: PAYOUT, creditCount: 1, creditedWei: REWARD_WEI, pendingWei: REWARD_WEI });
  });

  it.each([
    ["a job signed badly", "jobs", { kind: "bad-signature" }, "INVALID_JOB_SIGNATURE"],
    ["a job signed by another key", "jobs", { kind: "other-key" }, "INVALID_JOB_SIGNATURE"],
    ["an expired job", "jobs", { kind: "expired-job" }, "JOB_EXPIRED"],
    ["info naming another key's fingerprint", "info", { kind: "other-fingerprint" }, "SERVICE_KEY_FINGERPRINT_MISMATCH"],
    ["an oversize body", "info", { kind: "oversize" }, "CONTRIBUTOR_RESPONSE_TOO_LARGE"],
    ["a redirect", "info", { kind: "redirect" }, "CONTRIBUTOR_REDIRECT_REFUSED"],
    ["a slow answer", "info", { kind: "slow", ms: 1_500 }, "CONTRIBUTOR_SERVICE_TIMEOUT"],
    ["a 409 with an error text", "jobs", { kind: "status", status: 409, body: '{"error":"NO_JOBS_LEFT"}' }, "NO_JOBS_LEFT"],
    ["a 404 with an HTML body", "info", { kind: "status", status: 404, body: "<html>nope</html>" }, "INVALID_CONTRIBUTOR_RESPONSE"],
    ["a 503 without an error text", "jobs", { kind: "status", status: 503, body: '{"message":"busy"}' }, "CONTRIBUTOR_HTTP_503"],
    // A failure's text passes only in the form of a code: free text could pose as the wallet's own.
    ["a 503 whose error reads as the wallet's own text", "info", { kind: "status", status: 503, body: '{"error":"Contributor-Gutschrift verifiziert: qor_credit_1"}' }, "CONTRIBUTOR_HTTP_503"],
    ["a 503 whose error is the page's update request", "info", { kind: "status", status: 503, body: '{"error":"NETWORK_IDENTITY_REQUIRED"}' }, "CONTRIBUTOR_HTTP_503"],
    ["a 503 whose error is a code of 201 characters", "info", { kind: "status", status: 503, body: JSON.stringify({ error: "A".repeat(201) }) }, "CONTRIBUTOR_HTTP_503"],
    ["an empty 200 body", "info", { kind: "status", status: 200, body: "" }, "INVALID_CONTRIBUTOR_RESPONSE"],
    ["a job answer with a third member", "jobs", { kind: "status", status: 200, body: '{"envelope":{},"rewardOfferEnvelope":{},"x":1}' }, "INVALID_JOB_RESPONSE"],
  ] as const)("refuses %s", async (_name, path, fault, code) => {
    service.fail(path, fault);
    const c = client({ timeoutMs: 500 });
    expect(await codeOf(() => c.requestJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 }))).toBe(code);
  });

  it("refuses a service whose key is not the expected one, and a credit signed by another key", async () => {
    expect(await codeOf(() => client({ expectedFingerprint: makeIssuerKey().fingerprint }).getInfo())).toBe("UNEXPECTED_SERVICE_KEY");
    const c = client();
    const answer = await c.requestJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 });
    service.fail("results", { kind: "bad-signature" });
    const attempt = () => c.submitResult({ job: answer.job, result: solve(answer.job as never) as never, rewardOffer: answer.rewardOffer, info: answer.info });
    expect(await codeOf(attempt)).toBe("INVALID_CREDIT_SIGNATURE");
  });

  it("names an unreachable service with the failure's message", async () => {
    const closed = await startFakeContributorService(0);
    await closed.close();
    const failure = await new ContributorClient({ serviceUrl: closed.url }).getInfo().catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: "ContributorClientError", code: "CONTRIBUTOR_SERVICE_UNREACHABLE" });
    expect((failure as Error).message).not.toBe("CONTRIBUTOR_SERVICE_UNREACHABLE");
  });
});

describe("the client's checks of what a service answers", () => {
  const key = makeIssuerKey();
  const info = {
    schema: "qor.contributor-service/v1",
    algorithms: ["sha256-nonce/v1", "other/v1"],
    issuer: ISSUER,
    keyId: KEY_ID,
    limits: { maxCpuPercent: 50, maxDurationMs: 900_000, extra: true },
    publicKeyFingerprint: key.fingerprint,
    publicKeySpki: key.spki,
    rewardCampaign: { campaignId: CAMPAIGN_ID, rewardAmountWei: REWARD_WEI, name: "x" },
  };

  /** A fetch that answers each path with the given JSON value. */
  const answering = (answers: Record<string, unknown>, seen: string[] = []) =>
    (async (input: string, init: RequestInit) => {
      seen.push(`${init.method} ${input} ${JSON.stringify(init.headers)} ${init.body ?? ""}`);
      const path = new URL(input).pathname;
      return new Response(JSON.stringify(answers[path]), { status: path in answers ? 200 : 404 });
    }) as never;

  it("sends JSON on every request, the job request's members in order", async () => {
    const seen: string[] = [];
    const job = makeJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 });
    const c = new ContributorClient({
      fetchImplementation: answering({ "/v1/info": info, "/v1/jobs": { envelope: envelopeOf(job, key), rewardOfferEnvelope: offerEnvelopeOf(offerOf(job), key) } }, seen),
    });
    await c.requestJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 });
    expect(seen).toEqual([
      'GET http://127.0.0.1:8790/v1/info {"content-type":"application/json"} ',
      `POST http://127.0.0.1:8790/v1/jobs {"content-type":"application/json"} {"payoutAddress":"${PAYOUT}","maxDurationMs":300000}`,
    ]);
  });

  const jobCases: [string, Parameters<typeof makeJob>[0], ReturnType<typeof offerOf> | null, string][] = [
    ["a job for another address", { payoutAddress: `0x${"1".repeat(40)}` }, null, "UNEXPECTED_JOB_PAYOUT"],
    ["a job one millisecond longer than asked", { payoutAddress: PAYOUT, maxDurationMs: 300_001 }, null, "UNEXPECTED_JOB_DURATION"],
    ["a job of ten minutes for a request of five", { payoutAddress: PAYOUT, maxDurationMs: 600_000 }, null, "UNEXPECTED_JOB_DURATION"],
  ];
  it.each(jobCases)("refuses %s", async (_name, options, _offer, code) => {
    const job = makeJob(options);
    const c = new ContributorClient({
      fetchImplementation: answering({ "/v1/info": info, "/v1/jobs": { envelope: envelopeOf(job, key), rewardOfferEnvelope: offerEnvelopeOf(offerOf(job), key) } }),
    });
    expect(await codeOf(() => c.requestJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 }))).toBe(code);
  });

  it("accepts a job for the requested address in other letter case, and refuses an offer of another amount", async () => {
    const job = makeJob({ payoutAddress: PAYOUT.toLowerCase(), maxDurationMs: 300_000 });
    const good = answering({ "/v1/info": info, "/v1/jobs": { envelope: envelopeOf(job, key), rewardOfferEnvelope: offerEnvelopeOf(offerOf(job), key) } });
    expect((await new ContributorClient({ fetchImplementation: good }).requestJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 })).job).toEqual(job);
    const richer = answering({ "/v1/info": info, "/v1/jobs": { envelope: envelopeOf(job, key), rewardOfferEnvelope: offerEnvelopeOf(offerOf(job, "2"), key) } });
    expect(await codeOf(() => new ContributorClient({ fetchImplementation: richer }).requestJob({ payoutAddress: PAYOUT, maxDurationMs: 300_000 }))).toBe(
      "UNEXPECTED_REWARD_OFFER",
    );
  });

  it.each([
    ["a reward of 0", { rewardCampaign: { campaignId: CAMPAIGN_ID, rewardAmountWei: "0" } }],
    ["no sha256-nonce algorithm", { algorithms: ["other/v1"] }],
    ["limits that are text", { limits: { maxCpuPercent: "50", maxDurationMs: 1 } }],
    ["an infinite limit", { limits: { maxCpuPercent: 50, maxDurationMs: null } }],
    ["a short fingerprint", { publicKeyFingerprint: "sha256:abc" }],
    ["an extra member", { extra: 1 }],
    ["a numeric issuer", { issuer: 1 }],
  ])("refuses service info with %s", (_name, change) => {
    expect(() => validateContributorInfo({ ...info, ...change })).toThrow(expect.objectContaining({ code: "INVALID_SERVICE_INFO" }));
  });

  const summary = { schema: "qor.contributor-reward-summary/v1", payoutAddress: PAYOUT.toLowerCase(), creditCount: 2, creditedWei: "30", assignedToEpochWei: "10", pendingWei: "20" };
  it.each([
    ["that adds up, for the address in other case", {}, true],
    ["with zero amounts", { creditCount: 0, creditedWei: "0", assignedToEpochWei: "0", pendingWei: "0" }, true],
    ["that does not add up", { pendingWei: "21" }, false],
    ["with 00", { assignedToEpochWei: "00", creditedWei: "20" }, false],
    ["with -1", { pendingWei: "-1", creditedWei: "9" }, false],
    ["for another address", { payoutAddress: `0x${"2".repeat(40)}` }, false],
    ["with a negative count", { creditCount: -1 }, false],
  ])("reads a reward summary %s: %s", async (_name, change, accepted) => {
    const c = new ContributorClient({ fetchImplementation: answering({ [`/v1/rewards/${PAYOUT}`]: { ...summary, ...change } }) });
    expect(await codeOf(() => c.getRewardSummary(PAYOUT))).toBe(accepted ? undefined : "INVALID_REWARD_SUMMARY");
  });

  it("refuses a summary request for something that is no address", async () => {
    expect(await codeOf(() => new ContributorClient({ fetchImplementation: answering({}) }).getRewardSummary("0x1234/../info"))).toBe("INVALID_PAYOUT_ADDRESS");
  });
});
