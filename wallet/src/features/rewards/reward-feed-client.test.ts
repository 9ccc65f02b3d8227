import { generateKeyPairSync, sign } from "node:crypto";
import { describe, expect, it } from "vitest";
import { base64UrlEncode, canonicalJson, keyFingerprint } from "../../base/signed-records.ts";
import { RewardFeedClient } from "./reward-feed-client.ts";
import { rewardArtifactDigest, validateRewardIndex, verifyRewardIndexEnvelope } from "./reward-feed-records.ts";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const ACCOUNT = "0x70997970c51812dc3a010c7d01b50e0d17dc79c8";
const DISTRIBUTOR = "0x5fbdb2315678afecb367f032d93f642f64180aa3";
const ROOT = `0x${"ab".repeat(32)}`;

const { publicKey, privateKey } = generateKeyPairSync("ed25519");
const spki = base64UrlEncode(new Uint8Array(publicKey.export({ type: "spki", format: "der" })));
const fingerprint = await keyFingerprint(spki);

function artifactFor(epochId: string, accounts: string[]) {
  return {
    schema: "qor-reward-epoch/v1",
    chainId: "42801",
    distributor: DISTRIBUTOR,
    epochId,
    merkleRoot: ROOT,
    budgetWei: String(accounts.length),
    claims: accounts.map((account, index) => ({ index, account, amountWei: "1", proof: [] })),
  };
}

async function entryFor(epochId: string, artifact: ReturnType<typeof artifactFor>, path = `/v1/artifacts/epoch-${epochId}.json`) {
  const accounts = artifact.claims.map((claim) => claim.account.toLowerCase()).sort();
  return {
    distributor: DISTRIBUTOR,
    epochId,
    merkleRoot: ROOT,
    budgetWei: artifact.budgetWei,
    claimCount: accounts.length,
    artifactSha256: await rewardArtifactDigest(artifact),
    artifactPath: path,
    accounts,
  };
}

function indexOf(entries: unknown[], overrides: Record<string, unknown> = {}) {
  return {
    schema: "qor.reward-artifact-index/v1",
    issuer: "qor-rewards",
    chainId: "42801",
    sequence: "5",
    generatedAt: new Date(NOW - 60_000).toISOString(),
    expiresAt: new Date(NOW + 3_600_000).toISOString(),
    entries,
    ...overrides,
  };
}

function envelopeOf(index: unknown, overrides: Record<string, unknown> = {}) {
  const signature = base64UrlEncode(new Uint8Array(sign(null, Buffer.from(canonicalJson(index)), privateKey)));
  return { schema: "qor.reward-artifact-index-envelope/v1", keyId: "feed-key-1", signature, index, ...overrides };
}

const info = { schema: "qor.reward-feed-service/v1", chainId: "42801", issuer: "qor-rewards", keyId: "feed-key-1", publicKeySpki: spki, publicKeyFingerprint: fingerprint };

type Route = (path: string) => Response;
const json = (value: unknown, status = 200) => new Response(typeof value === "string" ? value : JSON.stringify(value), { status });

function feed(routes: Record<string, unknown>, seen: string[] = []) {
  return async (url: string, init: RequestInit) => {
    expect(init).toMatchObject({ redirect: "error", headers: { accept: "application/json" } });
    const path = new URL(url).pathname;
    seen.push(path);
    const answer = routes[path];
    if (answer === undefined) return json({ error: "NOT_FOUND" }, 404);
    return typeof answer === "function" ? (answer as Route)(path) : json(answer);
  };
}

const client = (routes: Record<string, unknown>, options: Record<string, unknown> = {}, seen: string[] = []) =>
  new RewardFeedClient({ feedUrl: "http://127.0.0.1:8788/", fetchImplementation: feed(routes, seen), now: () => NOW, ...options });

describe("RewardFeedClient construction", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["an https feed without a fingerprint", { feedUrl: "https://feed.example" }, "REMOTE_REWARD_FEED_FINGERPRINT_REQUIRED"],
    ["http on 127.0.0.2", { feedUrl: "http://127.0.0.2:8788" }, "INSECURE_REWARD_FEED_URL"],
    ["a query", { feedUrl: "http://127.0.0.1:8788/?a=1" }, "INVALID_REWARD_FEED_URL"],
    ["a fragment", { feedUrl: "http://127.0.0.1:8788/#x" }, "INVALID_REWARD_FEED_URL"],
    ["credentials", { feedUrl: "https://user:pw@feed.example", expectedFingerprint: fingerprint }, "INVALID_REWARD_FEED_URL"],
    ["a fingerprint that is no digest", { expectedFingerprint: "sha256:abc" }, "INVALID_REWARD_FEED_FINGERPRINT"],
    ["a sequence with a leading zero", { minimumSequence: "01" }, "INVALID_REWARD_INDEX_SEQUENCE"],
    ["a sequence above uint256", { minimumSequence: (1n << 256n).toString() }, "INVALID_REWARD_INDEX_SEQUENCE"],
    ["no fetch", { fetchImplementation: null }, "FETCH_UNAVAILABLE"],
    ["no clock", { now: 5 }, "INVALID_CLOCK"],
  ])("refuses %s", (_name, options, code) => {
    expect(() => client({}, options)).toThrowError(expect.objectContaining({ name: "RewardFeedClientError", code }));
  });

  it("reads a feed under /base/ from /base/v1/info and takes any key on loopback", async () => {
    const seen: string[] = [];
    const remote = new RewardFeedClient({
      feedUrl: " https://feed.example/base/ ",
      expectedFingerprint: ` ${fingerprint} `,
      fetchImplementation: feed({ "/base/v1/info": info }, seen),
    });
    expect(await remote.getInfo()).toEqual(info);
    expect(seen).toEqual(["/base/v1/info"]);
    expect(await client({ "/v1/info": info }).getInfo()).toEqual(info);
  });
});

describe("reward index", () => {
  const hour = 3_600_000;
  const withTimes = (generatedAt: number, expiresAt: number) =>
    indexOf([], { generatedAt: new Date(generatedAt).toISOString(), expiresAt: new Date(expiresAt).toISOString() });
  const verify = (index: unknown) => verifyRewardIndexEnvelope(envelopeOf(index), spki, { expectedChainId: "42801", nowMs: NOW });

  it("accepts a window of exactly 24 hours, one expired 29 s ago, and no entries", async () => {
    expect((await verify(withTimes(NOW - 24 * hour, NOW))).entries).toEqual([]);
    await expect(verify(withTimes(NOW - hour, NOW - 29_000))).resolves.toBeDefined();
  });

  it.each<[string, () => unknown, string]>([
    ["24 h and 1 ms", () => withTimes(NOW - 24 * hour - 1, NOW), "INVALID_REWARD_INDEX_WINDOW"],
    ["an expiry equal to its start", () => withTimes(NOW, NOW), "INVALID_REWARD_INDEX_WINDOW"],
    ["expired 31 s ago", () => withTimes(NOW - hour, NOW - 31_000), "REWARD_INDEX_EXPIRED"],
    ["generated 31 s ahead", () => withTimes(NOW + 31_000, NOW + hour), "REWARD_INDEX_NOT_YET_VALID"],
    ["a time without milliseconds", () => indexOf([], { generatedAt: "2026-03-01T11:00:00Z" }), "INVALID_REWARD_INDEX_TIME"],
    ["an expiry in another zone", () => indexOf([], { expiresAt: "2026-03-01T14:00:00.000+01:00" }), "INVALID_REWARD_INDEX_EXPIRY"],
    ["another chain", () => indexOf([], { chainId: "1" }), "UNEXPECTED_REWARD_INDEX_CHAIN"],
    ["sequence 0", () => indexOf([], { sequence: "0" }), "INVALID_REWARD_INDEX_SEQUENCE"],
    ["an issuer of two characters", () => indexOf([], { issuer: "qo" }), "INVALID_REWARD_INDEX_ISSUER"],
  ])("refuses %s", async (_name, make, code) => {
    await expect(verify(make())).rejects.toMatchObject({ name: "RewardFeedProtocolError", code });
  });

  it("refuses a signature over other content, and one that is not strict base64url", async () => {
    const index = indexOf([]);
    const other = envelopeOf(indexOf([], { sequence: "6" }));
    await expect(verifyRewardIndexEnvelope({ ...other, index }, spki, { nowMs: NOW })).rejects.toMatchObject({
      name: "RewardFeedProtocolError",
      code: "INVALID_REWARD_INDEX_SIGNATURE",
    });
    await expect(verifyRewardIndexEnvelope(envelopeOf(index, { signature: `${other.signature}=` }), spki, { nowMs: NOW })).rejects.toMatchObject({
      name: "ContributorProtocolError",
      code: "INVALID_REWARD_INDEX_SIGNATURE",
    });
    await expect(verifyRewardIndexEnvelope(envelopeOf(index), base64UrlEncode(new Uint8Array(40)), { nowMs: NOW })).rejects.toMatchObject({
      code: "INVALID_REWARD_FEED_PUBLIC_KEY",
    });
  });

  it("orders entries by distributor, then by padded epoch", async () => {
    const nine = await entryFor("9", artifactFor("9", [ACCOUNT]));
    const ten = await entryFor("10", artifactFor("10", [ACCOUNT]));
    expect(validateRewardIndex(indexOf([nine, ten])).entries).toHaveLength(2);
    expect(() => validateRewardIndex(indexOf([ten, nine]))).toThrowError(expect.objectContaining({ code: "UNSORTED_REWARD_INDEX_ENTRIES" }));
    const twin = { ...nine, artifactPath: "/v1/artifacts/other.json" };
    expect(() => validateRewardIndex(indexOf([nine, twin]))).toThrowError(expect.objectContaining({ code: "UNSORTED_REWARD_INDEX_ENTRIES" }));
    expect(() => validateRewardIndex(indexOf([nine, { ...ten, artifactPath: nine.artifactPath }]))).toThrowError(
      expect.objectContaining({ code: "DUPLICATE_REWARD_INDEX_PATH" }),
    );
    expect(() => validateRewardIndex(indexOf([{ ...nine, accounts: [ACCOUNT.toUpperCase().replace("0X", "0x")] }]))).toThrowError(
      expect.objectContaining({ code: "INVALID_REWARD_INDEX_ACCOUNTS" }),
    );
    expect(() => validateRewardIndex(indexOf([{ ...nine, artifactPath: "/v1/artifacts/../x.json" }]))).toThrowError(
      expect.objectContaining({ code: "INVALID_REWARD_INDEX_PATH" }),
    );
  });
});

describe("getIndex and discoverArtifacts", () => {
  it("accepts a sequence equal to the floor and refuses one below it", async () => {
    const routes = { "/v1/info": info, "/v1/index": envelopeOf(indexOf([])) };
    expect((await client(routes, { minimumSequence: "5" }).getIndex()).index.sequence).toBe("5");
    await expect(client(routes, { minimumSequence: "6" }).getIndex()).rejects.toMatchObject({ code: "REWARD_INDEX_ROLLBACK" });
  });

  it("finds the account's artifacts, also one served reordered with other spacing", async () => {
    const first = artifactFor("3", [ACCOUNT, "0x00000000000000000000000000000000000000aa"]);
    const second = artifactFor("4", [ACCOUNT.toUpperCase().replace("0X", "0x")]);
    const skipped = artifactFor("5", ["0x00000000000000000000000000000000000000bb"]);
    const entries = [await entryFor("3", first), await entryFor("4", second), await entryFor("5", skipped)];
    const { claims, ...head } = second;
    const reordered = JSON.stringify({ claims, ...Object.fromEntries(Object.entries(head).reverse()) }, null, 3);
    const seen: string[] = [];
    const found = await client(
      {
        "/v1/info": info,
        "/v1/index": envelopeOf(indexOf(entries)),
        "/v1/artifacts/epoch-3.json": first,
        "/v1/artifacts/epoch-4.json": () => json(`\uFEFF${reordered}`),
      },
      {},
      seen,
    ).discoverArtifacts(ACCOUNT.toUpperCase().replace("0X", "0x"));
    expect(found.artifacts.map((one) => one.entry.epochId)).toEqual(["3", "4"]);
    expect(found.artifacts[1]!.artifact).toEqual(second);
    expect(seen).toEqual(["/v1/info", "/v1/index", "/v1/artifacts/epoch-3.json", "/v1/artifacts/epoch-4.json"]);
  });

  it("refuses 51 entries for one account before fetching any artifact", async () => {
    const entries = [];
    for (let epoch = 1; epoch <= 51; epoch += 1) entries.push(await entryFor(String(epoch), artifactFor(String(epoch), [ACCOUNT])));
    const seen: string[] = [];
    await expect(client({ "/v1/info": info, "/v1/index": envelopeOf(indexOf(entries)) }, {}, seen).discoverArtifacts(ACCOUNT)).rejects.toMatchObject({
      code: "TOO_MANY_REWARD_ARTIFACTS",
    });
    expect(seen).toEqual(["/v1/info", "/v1/index"]);
  });

  it.each<[string, (artifact: ReturnType<typeof artifactFor>) => unknown, string]>([
    ["another artifact", (artifact) => ({ ...artifact, budgetWei: "2" }), "REWARD_ARTIFACT_DIGEST_MISMATCH"],
    ["an artifact that is no object", () => [1], "REWARD_ARTIFACT_DIGEST_MISMATCH"],
  ])("refuses %s", async (_name, serve, code) => {
    const artifact = artifactFor("3", [ACCOUNT]);
    const routes = { "/v1/info": info, "/v1/index": envelopeOf(indexOf([await entryFor("3", artifact)])), "/v1/artifacts/epoch-3.json": serve(artifact) };
    await expect(client(routes).discoverArtifacts(ACCOUNT)).rejects.toMatchObject({ code });
  });

  it("refuses an artifact whose digest matches an entry that summarises it wrongly", async () => {
    const artifact = artifactFor("3", [ACCOUNT]);
    const entry = { ...(await entryFor("3", artifact)), budgetWei: "7" };
    const routes = { "/v1/info": info, "/v1/index": envelopeOf(indexOf([entry])), "/v1/artifacts/epoch-3.json": artifact };
    await expect(client(routes).discoverArtifacts(ACCOUNT)).rejects.toMatchObject({ code: "REWARD_ARTIFACT_INDEX_MISMATCH" });
    const nonObject = [1];
    const listEntry = { ...(await entryFor("3", artifact)), artifactSha256: await rewardArtifactDigest(nonObject) };
    await expect(
      client({ ...routes, "/v1/index": envelopeOf(indexOf([listEntry])), "/v1/artifacts/epoch-3.json": nonObject }).discoverArtifacts(ACCOUNT),
    ).rejects.toMatchObject({ code: "INVALID_REWARD_ARTIFACT" });
  });
});

describe("feed answers", () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    ["a 502 HTML page", () => new Response("<html>Bad gateway</html>", { status: 502 }), { code: "INVALID_REWARD_FEED_RESPONSE" }],
    ["an error code", () => json({ error: "FEED_MAINTENANCE" }, 503), { code: "FEED_MAINTENANCE", message: "FEED_MAINTENANCE" }],
    ["an error in free text", () => json({ error: "Wallet gesperrt: Passwort erneut eingeben" }, 503), { code: "REWARD_FEED_HTTP_503" }],
    ["the code the page shows as its no-network text", () => json({ error: "NETWORK_IDENTITY_REQUIRED" }, 503), { code: "REWARD_FEED_HTTP_503" }],
    ["an error code of 65 characters", () => json({ error: "E".repeat(65) }, 400), { code: "REWARD_FEED_HTTP_400" }],
    ["a 404 without error text", () => json({}, 404), { code: "REWARD_FEED_HTTP_404" }],
    ["a declared length above 16 KiB", () => new Response("{}", { headers: { "content-length": "16385" } }), { code: "REWARD_FEED_RESPONSE_TOO_LARGE" }],
    ["a body above 16 KiB", () => json({ pad: "x".repeat(16_384) }), { code: "REWARD_FEED_RESPONSE_TOO_LARGE" }],
    ["an info with a wrong fingerprint", { ...info, publicKeyFingerprint: `sha256:${"A".repeat(43)}` }, { code: "REWARD_FEED_KEY_FINGERPRINT_MISMATCH" }],
    ["an info for another chain", { ...info, chainId: "1" }, { code: "INVALID_REWARD_FEED_INFO" }],
  ])("%s", async (_name, answer, expected) => {
    await expect(client({ "/v1/info": answer }).getInfo()).rejects.toMatchObject(expected);
  });

  it("cancels a body whose declared length is above the limit instead of leaving it open", async () => {
    let cancelled = false;
    const endless = new ReadableStream<Uint8Array>({ pull: (controller) => controller.enqueue(new Uint8Array(1024)), cancel: () => void (cancelled = true) }, { highWaterMark: 0 });
    const answer = () => new Response(endless, { headers: { "content-length": "1000000000" } });
    await expect(client({ "/v1/info": answer }).getInfo()).rejects.toMatchObject({ code: "REWARD_FEED_RESPONSE_TOO_LARGE" });
    expect(cancelled).toBe(true);
  });

  it("refuses another key than the pinned one", async () => {
    await expect(client({ "/v1/info": info }, { expectedFingerprint: `sha256:${"A".repeat(43)}` }).getInfo()).rejects.toMatchObject({
      code: "UNEXPECTED_REWARD_FEED_KEY",
    });
  });

  it("gives up on a feed that does not answer within its time limit", async () => {
    const silent = new RewardFeedClient({ fetchImplementation: () => new Promise<Response>(() => undefined), timeoutMs: 50 });
    await expect(silent.getInfo()).rejects.toMatchObject({ code: "REWARD_FEED_UNREACHABLE", message: "Reward feed did not answer within 50 ms" });
  });
});
