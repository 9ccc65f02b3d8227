// A signed reward feed for tests: a test key made at run time, and the info, signed index and
// artifact answers of a feed holding the artifacts given.
import { generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { base64UrlEncode, canonicalJson, keyFingerprint } from "../../src/base/signed-records.ts";
import { rewardArtifactDigest } from "../../src/features/rewards/reward-feed-records.ts";

export interface FeedKey {
  readonly spki: string;
  readonly fingerprint: string;
  readonly privateKey: KeyObject;
}

export async function makeFeedKey(): Promise<FeedKey> {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const spki = base64UrlEncode(new Uint8Array(publicKey.export({ type: "spki", format: "der" })));
  return { spki, fingerprint: await keyFingerprint(spki), privateKey };
}

interface FeedArtifact {
  readonly schema: string;
  readonly chainId: string;
  readonly distributor: string;
  readonly epochId: string;
  readonly merkleRoot: string;
  readonly budgetWei: string;
  readonly claims: ReadonlyArray<{ readonly account: string }>;
}

export interface SignedFeedOptions {
  readonly key: FeedKey;
  readonly artifacts: readonly FeedArtifact[];
  readonly sequence?: string;
  readonly chainId?: string;
  readonly nowMs?: number;
}

/** The feed's answers by path: `/v1/info`, `/v1/index` and one per artifact. */
export async function signedFeed(options: SignedFeedOptions): Promise<Record<string, unknown>> {
  const { key } = options;
  const chainId = options.chainId ?? "42801";
  const nowMs = options.nowMs ?? Date.now();
  const entries = [];
  const routes: Record<string, unknown> = {};
  const sorted = [...options.artifacts].sort((a, b) => {
    const keyOf = (artifact: FeedArtifact) => `${artifact.distributor.toLowerCase()}:${artifact.epochId.padStart(78, "0")}`;
    return keyOf(a) < keyOf(b) ? -1 : 1;
  });
  for (const artifact of sorted) {
    const path = `/v1/artifacts/epoch-${artifact.epochId}.json`;
    routes[path] = artifact;
    entries.push({
      distributor: artifact.distributor.toLowerCase(),
      epochId: artifact.epochId,
      merkleRoot: artifact.merkleRoot.toLowerCase(),
      budgetWei: artifact.budgetWei,
      claimCount: artifact.claims.length,
      artifactSha256: await rewardArtifactDigest(artifact),
      artifactPath: path,
      accounts: artifact.claims.map((claim) => claim.account.toLowerCase()).sort(),
    });
  }
  const index = {
    schema: "qor.reward-artifact-index/v1",
    issuer: "qor-test-rewards",
    chainId,
    sequence: options.sequence ?? "1",
    generatedAt: new Date(nowMs - 60_000).toISOString(),
    expiresAt: new Date(nowMs + 3_600_000).toISOString(),
    entries,
  };
  const signature = base64UrlEncode(new Uint8Array(sign(null, Buffer.from(canonicalJson(index)), key.privateKey)));
  routes["/v1/info"] = {
    schema: "qor.reward-feed-service/v1",
    chainId,
    issuer: index.issuer,
    keyId: "test-feed-key",
    publicKeySpki: key.spki,
    publicKeyFingerprint: key.fingerprint,
  };
  routes["/v1/index"] = { schema: "qor.reward-artifact-index-envelope/v1", keyId: "test-feed-key", signature, index };
  return routes;
}
