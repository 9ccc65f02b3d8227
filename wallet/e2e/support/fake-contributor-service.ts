// A contributor service of our own for tests, on loopback: issues signed jobs and reward offers, checks
// results, answers with receipts and signed credits, and keeps a reward summary per address. Its next
// answers can be scripted to go wrong the ways a hostile or broken service would.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import {
  CAMPAIGN_ID,
  creditEnvelopeOf,
  creditOf,
  envelopeOf,
  ISSUER,
  KEY_ID,
  leadingZeroBits,
  makeIssuerKey,
  makeJob,
  nonceDigest,
  offerEnvelopeOf,
  offerOf,
  receiptOf,
  REWARD_WEI,
  type IssuerKey,
  type TestJob,
} from "../../test/support/contributor-issuer.ts";

/** How the next answer of a path goes wrong. */
export type Fault =
  | { kind: "bad-signature" }
  | { kind: "other-key" }
  | { kind: "expired-job" }
  | { kind: "oversize"; bytes?: number }
  | { kind: "redirect"; location?: string }
  | { kind: "slow"; ms: number }
  | { kind: "status"; status: number; body: string }
  | { kind: "other-fingerprint" };

export type FaultPath = "info" | "jobs" | "results" | "rewards";

export interface FakeContributorService {
  readonly url: string;
  readonly port: number;
  readonly key: IssuerKey;
  /** Jobs issued, newest last. */
  readonly jobs: TestJob[];
  /** The next answer on `path` goes wrong as told; later ones are good again. */
  fail(path: FaultPath, fault: Fault): void;
  /** Difficulty and length of the jobs issued from now on. */
  configure(options: { difficultyBits?: number; nonceCount?: number; lifetimeMs?: number; rewardAmountWei?: string }): void;
  close(): Promise<void>;
}

interface Credited {
  readonly amount: bigint;
  readonly receiptId: string;
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST",
  "access-control-allow-headers": "content-type",
  "access-control-max-age": "5",
};

function send(response: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  response.writeHead(status, { ...CORS, "content-type": "application/json", "cache-control": "no-store", ...headers });
  response.end(text);
}

async function readJson(request: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  let total = 0;
  for await (const chunk of request) {
    total += (chunk as Buffer).length;
    if (total > 64 * 1024) throw new Error("request too large");
    chunks.push(chunk as Buffer);
  }
  return JSON.parse(Buffer.concat(chunks).toString("utf8"));
}

const flipLastSignatureByte = (signature: string) => {
  const bytes = Buffer.from(signature, "base64url");
  bytes[0]! ^= 0x01;
  return bytes.toString("base64url");
};

export async function startFakeContributorService(port = 8790, host = "127.0.0.1", key: IssuerKey = makeIssuerKey()): Promise<FakeContributorService> {
  const otherKey = makeIssuerKey();
  const jobs: TestJob[] = [];
  const faults = new Map<FaultPath, Fault>();
  const credits = new Map<string, Credited[]>();
  const seenResults = new Map<string, string>();
  let settings = { difficultyBits: 10, nonceCount: 5_000_000, lifetimeMs: 600_000, rewardAmountWei: REWARD_WEI };
  const offers = new Map<string, ReturnType<typeof offerOf>>();

  const info = (fault?: Fault) => ({
    schema: "qor.contributor-service/v1",
    algorithms: ["sha256-nonce/v1"],
    issuer: ISSUER,
    keyId: KEY_ID,
    limits: { maxCpuPercent: 50, maxDurationMs: 900_000 },
    publicKeyFingerprint: fault?.kind === "other-fingerprint" ? otherKey.fingerprint : key.fingerprint,
    publicKeySpki: key.spki,
    rewardCampaign: { campaignId: CAMPAIGN_ID, rewardAmountWei: settings.rewardAmountWei },
  });

  const issueJob = (body: unknown, fault?: Fault) => {
    const { payoutAddress, maxDurationMs } = body as { payoutAddress: string; maxDurationMs: number };
    const now = Date.now();
    const expired = fault?.kind === "expired-job";
    const job = makeJob({
      payoutAddress,
      nowMs: expired ? now - 3_600_000 : now,
      difficultyBits: settings.difficultyBits,
      nonceCount: settings.nonceCount,
      maxDurationMs: Math.min(maxDurationMs, 900_000),
      lifetimeMs: expired ? 60_000 : settings.lifetimeMs,
    });
    jobs.push(job);
    const offer = offerOf(job, settings.rewardAmountWei);
    offers.set(job.jobId, offer);
    const signer = fault?.kind === "other-key" ? otherKey : key;
    const envelope = envelopeOf(job, signer);
    if (fault?.kind === "bad-signature") envelope.signature = flipLastSignatureByte(envelope.signature);
    return { envelope, rewardOfferEnvelope: offerEnvelopeOf(offer, signer) };
  };

  const acceptResult = (body: unknown, fault?: Fault): [number, unknown] => {
    const result = (body as { result?: Record<string, unknown> }).result;
    const job = jobs.find((candidate) => candidate.jobId === result?.jobId);
    if (!result || !job) return [404, { error: "UNKNOWN_JOB" }];
    const nonce = result.nonce as number;
    const inRange = Number.isSafeInteger(nonce) && nonce >= job.nonceStart && nonce < job.nonceStart + job.nonceCount;
    const digest = inRange ? nonceDigest(job.seed, nonce) : null;
    if (!digest || digest.toString("base64url") !== result.digest || leadingZeroBits(digest) < job.difficultyBits) {
      return [422, { error: "RESULT_REJECTED" }];
    }
    const receipt = receiptOf(job, result, seenResults.has(job.jobId) ? "duplicate" : "accepted");
    seenResults.set(job.jobId, receipt.receiptId);
    const offer = offers.get(job.jobId)!;
    const credit = creditOf(job, receipt, offer);
    const address = job.payoutAddress.toLowerCase();
    const list = credits.get(address) ?? [];
    if (!list.some((entry) => entry.receiptId === receipt.receiptId)) list.push({ amount: BigInt(offer.rewardAmountWei), receiptId: receipt.receiptId });
    credits.set(address, list);
    const creditEnvelope = creditEnvelopeOf(credit, fault?.kind === "bad-signature" ? otherKey : key);
    return [200, { receipt, creditEnvelope }];
  };

  const summary = (address: string) => {
    const list = credits.get(address.toLowerCase()) ?? [];
    const total = list.reduce((sum, entry) => sum + entry.amount, 0n);
    return {
      schema: "qor.contributor-reward-summary/v1",
      payoutAddress: address,
      creditCount: list.length,
      creditedWei: total.toString(),
      assignedToEpochWei: "0",
      pendingWei: total.toString(),
    };
  };

  const handle = async (request: IncomingMessage, response: ServerResponse) => {
    if (request.method === "OPTIONS") {
      response.writeHead(204, CORS);
      response.end();
      return;
    }
    const path = new URL(request.url ?? "/", "http://service").pathname;
    const route: FaultPath | null =
      request.method === "GET" && path === "/v1/info" ? "info"
        : request.method === "POST" && path === "/v1/jobs" ? "jobs"
          : request.method === "POST" && path === "/v1/results" ? "results"
            : request.method === "GET" && path.startsWith("/v1/rewards/") ? "rewards"
              : null;
    if (route === null) return send(response, 404, { error: "NOT_FOUND" });
    const fault = faults.get(route);
    faults.delete(route);
    if (fault?.kind === "slow") await new Promise((resolve) => setTimeout(resolve, fault.ms));
    if (fault?.kind === "redirect") return send(response, 302, "", { location: fault.location ?? `http://127.0.0.1:${actualPort}/v1/info` });
    if (fault?.kind === "status") return send(response, fault.status, fault.body);
    if (fault?.kind === "oversize") {
      // Streamed without a length, so only a reader that counts can notice.
      response.writeHead(200, { ...CORS, "content-type": "application/json" });
      const chunk = Buffer.alloc(64 * 1024, 0x20);
      let left = fault.bytes ?? 4 * 1024 * 1024;
      const pump = () => {
        while (left > 0) {
          left -= chunk.length;
          if (!response.write(chunk)) return void response.once("drain", pump);
        }
        response.end("{}");
      };
      response.on("error", () => undefined);
      return pump();
    }
    try {
      if (route === "info") return send(response, 200, info(fault));
      if (route === "rewards") return send(response, 200, summary(decodeURIComponent(path.slice("/v1/rewards/".length))));
      const body = await readJson(request);
      if (route === "jobs") return send(response, 200, issueJob(body, fault));
      const [status, answer] = acceptResult(body, fault);
      return send(response, status, answer);
    } catch (failure) {
      return send(response, 400, { error: "BAD_REQUEST", message: String(failure) });
    }
  };

  const server: Server = createServer((request, response) => {
    handle(request, response).catch(() => {
      if (!response.headersSent) send(response, 500, { error: "INTERNAL" });
      else response.destroy();
    });
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => resolve());
  });
  const actualPort = (server.address() as AddressInfo).port;

  return {
    url: `http://${host}:${actualPort}`,
    port: actualPort,
    key,
    jobs,
    fail: (path, fault) => void faults.set(path, fault),
    configure: (options) => {
      settings = { ...settings, ...Object.fromEntries(Object.entries(options).filter(([, value]) => value !== undefined)) };
    },
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.closeAllConnections();
        server.close((error) => (error ? reject(error) : resolve()));
      }),
  };
}
