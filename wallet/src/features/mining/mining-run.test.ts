import { describe, expect, it, vi } from "vitest";
import { hexToBytes, miningPowDigest, verifyMiningTemplate } from "./mining-rules";
import { runMiningWorker, serveMiningWorker, type MiningStartMessage, type MiningWorkerMessage } from "./mining-run";
import { EASY_TARGET, GENESIS, HARD_TARGET, makeTemplate, PAYOUT } from "../../../test/support/mining-templates";
import { templateFixture } from "../../../test/support/template-fixture";

const API = "http://127.0.0.1:8791";

interface Call {
  readonly url: string;
  readonly init: RequestInit;
  readonly body: unknown;
}

type Answer = Response | "nothing" | (() => Response | Promise<Response>);

/**
 * A mining service behind a fake fetch: answers per path from scripted queues, then from its model,
 * which serves `template`, accepts proofs that really solve it and reports them in `status`.
 */
class FakeService {
  readonly calls: Call[] = [];
  readonly scripted = new Map<string, Answer[]>();
  template: Record<string, unknown> | null;
  status: unknown;
  accepted: { height: string; digest: string; payout: string }[] = [];
  advanceOnProof = false;
  /** Reports the last accepted proof as committed, its payout in upper case, as the native fake does. */
  confirmAccepted = false;

  constructor(template: Record<string, unknown> | null, private readonly identity = { chainId: "qor-devnet-1", genesisHash: GENESIS }) {
    this.template = template;
    this.status = { enabled: true, state: { genesisHash: identity.genesisHash, lastHeight: 0, lastRewardWei: "0" } };
  }

  script(path: string, ...answers: Answer[]): this {
    this.scripted.set(path, [...(this.scripted.get(path) ?? []), ...answers]);
    return this;
  }

  readonly fetch = (async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    const path = url.slice(API.length);
    this.calls.push({ url, init, body: init.body === undefined ? undefined : JSON.parse(String(init.body)) });
    const queue = this.scripted.get(path);
    const next = queue?.shift();
    if (next !== undefined) return next === "nothing" ? new Response(null, { status: 204 }) : typeof next === "function" ? next() : next;
    return this.model(path, init);
  }) as typeof fetch;

  private model(path: string, init: RequestInit): Response {
    if (path === "/v1/mining/status") {
      const last = this.accepted.at(-1);
      if (!this.confirmAccepted || !last) return Response.json(this.status);
      const lastPayout = `0x${last.payout.slice(2).toUpperCase()}`;
      return Response.json({ enabled: true, state: { genesisHash: this.identity.genesisHash, lastHeight: Number(last.height), lastProofHash: last.digest, lastPayout, lastRewardWei: "2000000000000000000" } });
    }
    if (path === "/v1/mining/template") return this.template === null ? new Response(null, { status: 204 }) : Response.json(this.template);
    if (path === "/v1/mining/proof") {
      const { id, proof } = JSON.parse(String(init.body)) as { id: string; proof: string };
      const template = this.template as Record<string, string>;
      if (id !== template.id) return Response.json({ status: "stale" });
      const digest = miningPowDigest(verifyMiningTemplate(template, this.identity), hexToBytes(proof));
      if (BigInt(digest) > BigInt(template.target!)) return Response.json({ status: "rejected" });
      this.accepted.push({ height: template.height!, digest, payout: `0x${proof.slice(18, 58)}` });
      if (this.advanceOnProof) this.template = makeTemplate({ height: String(BigInt(template.height!) + 1n), target: template.target! });
      return Response.json({ status: "candidate-submitted" });
    }
    return new Response(null, { status: 404 });
  }

  paths(): string[] {
    return this.calls.map((call) => call.url.slice(API.length));
  }
}

/** A clock that moves 0.05 ms on every read and by the full time of every sleep. */
// Each clock read moves time on by `step` ms; the worker reads it once per stride of attempts.
function fakeTime(step = 0.05) {
  const clock = { t: 0 };
  return {
    clock,
    now: () => (clock.t += step),
    sleep: async (ms: number) => {
      clock.t += ms;
    },
  };
}

const randomFrom = (nonce: bigint) => () => {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, nonce);
  return bytes;
};

function start(overrides: Partial<MiningStartMessage> = {}): MiningStartMessage {
  return { type: "start", consent: true, apiUrl: API, chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT, cpuPercent: 50, maxDurationMs: 3_000, ...overrides };
}

async function run(service: FakeService, message: MiningStartMessage, nonce = 0n, time = fakeTime()) {
  const posted: MiningWorkerMessage[] = [];
  let failure: unknown = null;
  try {
    await runMiningWorker(message, { fetch: service.fetch, now: time.now, sleep: time.sleep, randomBytes: randomFrom(nonce), post: (m) => posted.push(m) });
  } catch (error) {
    failure = error;
  }
  return { posted, failure, types: posted.map((m) => m.type) };
}

const ofType = <T extends MiningWorkerMessage["type"]>(posted: MiningWorkerMessage[], type: T) =>
  posted.filter((m): m is Extract<MiningWorkerMessage, { type: T }> => m.type === type);

describe("runMiningWorker", () => {
  it("mines the shared fixture to a confirmation and stops at the deadline", async () => {
    const { template } = templateFixture;
    const identity = { chainId: template.chainId!, genesisHash: template.genesisHash! };
    const service = new FakeService(template, identity);
    service.confirmAccepted = true;
    const result = await run(service, start({ ...identity, payout: templateFixture.payout.toLowerCase() }), BigInt(templateFixture.nonce) - 3n);
    expect(result.failure).toBeNull();

    const proofs = service.calls.filter((call) => call.url.endsWith("/v1/mining/proof"));
    expect(proofs[0]!.body).toEqual({ id: template.id, proof: templateFixture.proof });
    expect(Object.keys(proofs[0]!.body as object)).toEqual(["id", "proof"]);
    expect(proofs[0]!.init).toMatchObject({ method: "POST", redirect: "error", credentials: "omit", cache: "no-store", headers: { "Content-Type": "application/json" } });
    expect(service.calls[0]!.init).toMatchObject({ method: "GET", redirect: "error", credentials: "omit", cache: "no-store" });
    expect(service.calls[0]!.init.signal).toBeInstanceOf(AbortSignal);

    expect(result.posted[0]).toEqual({ type: "template", height: "4242", id: template.id });
    expect(ofType(result.posted, "candidate")[0]).toEqual({ type: "candidate", height: "4242", digest: templateFixture.digest, submitted: 1 });
    // The status names the candidate with the payout in upper case and the height as a number.
    const candidates = ofType(result.posted, "candidate").map((m) => m.digest);
    const confirmed = ofType(result.posted, "confirmed")[0]!;
    expect(confirmed).toMatchObject({ type: "confirmed", height: "4242", rewardWei: "2000000000000000000" });
    expect(candidates).toContain(confirmed.digest);
    expect(result.types.indexOf("candidate")).toBeLessThan(result.types.indexOf("confirmed"));
    const stopped = result.posted.at(-1)!;
    expect(stopped).toMatchObject({ type: "stopped", reason: "deadline" });
    expect(Object.keys(stopped)).toEqual(["type", "reason", "attempts", "submitted"]);
    const metrics = ofType(result.posted, "metrics");
    expect(metrics.length).toBeGreaterThanOrEqual(1);
    expect(Object.keys(metrics[0]!)).toEqual(["type", "attempts", "submitted", "height"]);
  });

  it("posts a confirmation for its own candidate, then forgets candidates up to that height", async () => {
    const service = new FakeService(makeTemplate({ height: "9" }));
    service.advanceOnProof = true;
    const time = fakeTime();
    const posted: MiningWorkerMessage[] = [];
    // The status confirms the candidate at height 10 as soon as candidates at 9, 10 and 11 exist.
    service.script("/v1/mining/status");
    const statusOf = (height: string, digest: string) => ({ enabled: "yes", state: { genesisHash: GENESIS, lastHeight: height, lastRewardWei: "500000000000000000", lastProofHash: digest, lastPayout: PAYOUT.toLowerCase() } });
    const realFetch = service.fetch;
    const fetch: typeof globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      if (String(input).endsWith("/status")) {
        const byHeight = new Map(service.accepted.map((a) => [a.height, a.digest]));
        if (byHeight.has("11") && !posted.some((m) => m.type === "confirmed")) return Response.json(statusOf("10", byHeight.get("10")!));
        // Asked again for 9 once 10 is confirmed: nothing is pending there any more.
        if (byHeight.has("11")) return Response.json(statusOf("9", byHeight.get("9")!));
      }
      return realFetch(input, init);
    }) as typeof fetch;
    await runMiningWorker(start({ maxDurationMs: 20_000 }), { fetch, now: time.now, sleep: time.sleep, randomBytes: randomFrom(0n), post: (m) => posted.push(m) });
    const confirmed = ofType(posted, "confirmed");
    expect(confirmed).toEqual([{ type: "confirmed", height: "10", rewardWei: "500000000000000000", digest: service.accepted.find((a) => a.height === "10")!.digest }]);
    expect(Object.keys(confirmed[0]!)).toEqual(["type", "height", "rewardWei", "digest"]);
  });

  it("keeps at most 16 pending candidates, dropping the oldest", async () => {
    const service = new FakeService(makeTemplate({ height: "100" }));
    service.advanceOnProof = true;
    // Coarser time: the idle minute after the last candidate would otherwise hash for half a minute.
    const time = fakeTime(0.25);
    const posted: MiningWorkerMessage[] = [];
    const realFetch = service.fetch;
    let asked = "";
    const idle = makeTemplate({ height: "200", target: HARD_TARGET });
    const fetch: typeof globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      // After 17 accepted candidates no more are found.
      if (String(input).endsWith("/template") && service.accepted.length >= 17) return Response.json(idle);
      if (String(input).endsWith("/status") && service.accepted.length >= 17) {
        // First the oldest (dropped), then the second oldest (still pending).
        asked = asked === "" ? "100" : "101";
        const entry = service.accepted.find((a) => a.height === asked)!;
        return Response.json({ enabled: true, state: { genesisHash: GENESIS, lastHeight: asked, lastRewardWei: "1", lastProofHash: entry.digest, lastPayout: PAYOUT } });
      }
      return realFetch(input, init);
    }) as typeof fetch;
    await runMiningWorker(start({ maxDurationMs: 60_000 }), { fetch, now: time.now, sleep: time.sleep, randomBytes: randomFrom(0n), post: (m) => posted.push(m) });
    expect(service.accepted.length).toBe(17);
    expect(ofType(posted, "confirmed").map((m) => m.height)).toEqual(["101"]);
  });

  it("announces a template whose id fails its check, then fails the run", async () => {
    const bad = { ...makeTemplate(), id: `0x${"11".repeat(32)}` };
    const result = await run(new FakeService(bad), start());
    expect(result.posted).toEqual([{ type: "template", height: "100", id: bad.id }]);
    expect((result.failure as Error).message).toBe("Mining template digest mismatch");
  });

  it("announces a template once per new id", async () => {
    const first = makeTemplate({ height: "5", target: HARD_TARGET });
    const second = makeTemplate({ height: "6", target: HARD_TARGET });
    const service = new FakeService(second).script("/v1/mining/template", Response.json(first), Response.json(first));
    const result = await run(service, start({ maxDurationMs: 1_000 }));
    expect(ofType(result.posted, "template").map((m) => m.height)).toEqual(["5", "6"]);
  });

  it.each([
    ["a number", 12],
    ["a text", "12"],
  ])("takes lastHeight as %s", async (_name, lastHeight) => {
    const service = new FakeService(makeTemplate({ target: HARD_TARGET }));
    service.status = { enabled: true, state: { genesisHash: GENESIS, lastHeight, lastRewardWei: "0" } };
    expect((await run(service, start({ maxDurationMs: 500 }))).failure).toBeNull();
  });

  it.each([
    ["lastHeight 012", { lastHeight: "012" }],
    ["lastHeight -1", { lastHeight: -1 }],
    ["lastHeight 1.5", { lastHeight: 1.5 }],
    ["a reward with a leading zero", { lastRewardWei: "01" }],
    ["a reward of 79 digits", { lastRewardWei: "1".repeat(79) }],
    ["no reward", { lastRewardWei: undefined }],
    ["another genesis", { genesisHash: `0x${"00".repeat(31)}2b` }],
  ])("fails the run on a status with %s", async (_name, change) => {
    const service = new FakeService(makeTemplate());
    service.status = { enabled: true, state: { genesisHash: GENESIS, lastHeight: 0, lastRewardWei: "0", ...change } };
    const result = await run(service, start());
    expect((result.failure as Error).message).toBe("Expected hybrid chain is unavailable or has invalid status");
    expect(result.posted).toEqual([]);
  });

  it.each([
    ["enabled false", { enabled: false, state: { genesisHash: GENESIS, lastHeight: 0, lastRewardWei: "0" } }],
    ["enabled 0", { enabled: 0, state: { genesisHash: GENESIS, lastHeight: 0, lastRewardWei: "0" } }],
    ["no state", { enabled: true }],
    ["an array", [1]],
  ])("fails the run on a status with %s", async (_name, status) => {
    const service = new FakeService(makeTemplate());
    service.status = status;
    expect(((await run(service, start())).failure as Error).message).toBe("Expected hybrid chain is unavailable or has invalid status");
  });

  it.each([
    ["503", () => new Response("down", { status: 503 })],
    ["204", () => new Response(null, { status: 204 })],
    ["409", () => new Response(null, { status: 409 })],
    ["null", () => Response.json(null)],
    ["false", () => Response.json(false)],
    ["0", () => Response.json(0)],
    ["an empty text", () => Response.json("")],
  ])("skips a status answered with %s", async (_name, answer) => {
    const service = new FakeService(makeTemplate({ target: HARD_TARGET })).script("/v1/mining/status", answer);
    const result = await run(service, start({ maxDurationMs: 500 }));
    expect(result.failure).toBeNull();
    expect(result.types).toContain("template");
  });

  it.each([
    ["204", () => new Response(null, { status: 204 })],
    ["null", () => Response.json(null)],
    ["0", () => Response.json(0)],
  ])("waits 250 ms and asks again after a template answered with %s", async (_name, answer) => {
    const service = new FakeService(makeTemplate({ target: HARD_TARGET })).script("/v1/mining/template", answer);
    const time = fakeTime();
    const sleeps: number[] = [];
    const sleep = async (ms: number) => {
      sleeps.push(ms);
      await time.sleep(ms);
    };
    await runMiningWorker(start({ maxDurationMs: 300 }), { fetch: service.fetch, now: time.now, sleep, randomBytes: randomFrom(0n), post: () => undefined });
    expect(sleeps[0]).toBe(250);
    expect(service.paths().slice(0, 3)).toEqual(["/v1/mining/status", "/v1/mining/template", "/v1/mining/template"]);
  });

  it.each([
    ["/v1/mining/template", 503, "Mining API returned HTTP 503"],
    ["/v1/mining/template", 500, "Mining API returned HTTP 500"],
    ["/v1/mining/status", 404, "Mining API returned HTTP 404"],
    ["/v1/mining/status", 302, "Mining API returned HTTP 302"],
  ])("fails the run when %s answers %d", async (path, status, text) => {
    const service = new FakeService(makeTemplate()).script(path, () => new Response("x", { status }));
    expect(((await run(service, start())).failure as Error).message).toBe(text);
  });

  it("fails the run with 503 on the proof path", async () => {
    const service = new FakeService(makeTemplate({ target: `0x${"ff".repeat(32)}` })).script("/v1/mining/proof", () => new Response(null, { status: 503 }));
    expect(((await run(service, start())).failure as Error).message).toBe("Mining API returned HTTP 503");
  });

  it("parses an answer of exactly 16,384 bytes and refuses one byte more, reading no further", async () => {
    const template = makeTemplate({ target: HARD_TARGET });
    const text = JSON.stringify(template);
    const exact = text + " ".repeat(16_384 - text.length);
    const ok = await run(new FakeService(template).script("/v1/mining/template", () => new Response(exact)), start({ maxDurationMs: 200 }));
    expect(ok.failure).toBeNull();

    let pulled = 0;
    const endless = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1;
        controller.enqueue(new Uint8Array(4096).fill(0x20));
      },
    });
    const big = await run(new FakeService(template).script("/v1/mining/template", () => new Response(endless)), start());
    expect((big.failure as Error).message).toBe("Mining API response is too large");
    expect(pulled).toBeLessThan(10);
  });

  it("fails the run with the platform's text for a refused redirect and for a body that is no JSON", async () => {
    const redirecting = new FakeService(makeTemplate()).script("/v1/mining/status", () => Promise.reject(new TypeError("Failed to fetch: redirect mode is set to error")));
    expect(((await run(redirecting, start())).failure as Error).message).toBe("Failed to fetch: redirect mode is set to error");
    const garbled = new FakeService(makeTemplate()).script("/v1/mining/template", () => new Response("{not json"));
    expect((await run(garbled, start())).failure).toBeInstanceOf(SyntaxError);
  });

  it("ends a slow answer with the time-out, which never outlives the deadline by more than 1 ms", async () => {
    const slow = (signal: AbortSignal) =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(new TextEncoder().encode("{"));
            signal.addEventListener("abort", () => controller.error(signal.reason));
          },
        }),
      );
    const service = new FakeService(makeTemplate());
    const fetch: typeof globalThis.fetch = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
      if (String(input).endsWith("/template")) return slow(init.signal!);
      return service.fetch(input, init);
    }) as typeof fetch;
    const clock = { t: 0 };
    const began = Date.now();
    const failure = await runMiningWorker(start({ maxDurationMs: 40 }), { fetch, now: () => clock.t, sleep: async () => undefined, randomBytes: randomFrom(0n), post: () => undefined }).catch((e: unknown) => e);
    expect((failure as DOMException).name).toBe("TimeoutError");
    expect(Date.now() - began).toBeLessThan(2_000);
  });

  it("does not submit the solution of a batch whose rest passes the deadline", async () => {
    const service = new FakeService(makeTemplate({ target: `0x${"ff".repeat(32)}` }));
    const time = fakeTime();
    const posted: MiningWorkerMessage[] = [];
    await runMiningWorker(start({ maxDurationMs: 100 }), { fetch: service.fetch, now: time.now, sleep: async (ms) => { time.clock.t += ms + 200; }, randomBytes: randomFrom(0n), post: (m) => posted.push(m) });
    expect(service.paths()).not.toContain("/v1/mining/proof");
    expect(posted.at(-1)).toEqual({ type: "stopped", reason: "deadline", attempts: 1, submitted: 0 });
  });

  it("starts from the random nonce, read big-endian", async () => {
    const service = new FakeService(makeTemplate({ target: `0x${"ff".repeat(32)}` }));
    await run(service, start({ maxDurationMs: 100 }), 0x0102030405060708n);
    const proof = service.calls.find((call) => call.url.endsWith("/proof"))!.body as { proof: string };
    expect(proof.proof.slice(-16)).toBe("0102030405060708");
  });

  it("posts stopped at once without maxDurationMs, before any request", async () => {
    const service = new FakeService(makeTemplate());
    const result = await run(service, { ...start(), maxDurationMs: undefined as unknown as number });
    expect(result.posted).toEqual([{ type: "stopped", reason: "deadline", attempts: 0, submitted: 0 }]);
    expect(service.calls).toEqual([]);
  });

  it.each([
    [{ apiUrl: "http://mine.example" }, "Mining API requires HTTPS or loopback HTTP without credentials, query or path"],
    [{ chainId: "" }, "Invalid mining chain ID"],
    [{ genesisHash: "0x00" }, "Expected genesis fingerprint is required"],
    [{ payout: `0x${"0".repeat(40)}` }, "Mining payout cannot be zero"],
  ])("refuses %j before any request", async (change, text) => {
    const service = new FakeService(makeTemplate());
    const result = await run(service, start(change));
    expect((result.failure as Error).message).toBe(text);
    expect(service.calls).toEqual([]);
  });

  it("refuses an out-of-range cpuPercent only at the first batch", async () => {
    const service = new FakeService(makeTemplate());
    const result = await run(service, start({ cpuPercent: 80 }));
    expect((result.failure as Error).message).toBe("Invalid mining CPU budget");
    expect(service.paths()).toEqual(["/v1/mining/status", "/v1/mining/template"]);
  });
});

describe("serveMiningWorker", () => {
  function scope() {
    const listeners: ((event: MessageEvent) => void)[] = [];
    const posted: unknown[] = [];
    return {
      posted,
      send: (data: unknown) => listeners.forEach((listener) => listener(new MessageEvent("message", { data }))),
      addEventListener: (_type: "message", listener: (event: MessageEvent) => void) => listeners.push(listener),
      postMessage: (message: unknown) => posted.push(message),
    };
  }

  it("starts one run on the first start message and ignores every other message", async () => {
    const worker = scope();
    const run = vi.fn(async (_start: MiningStartMessage) => undefined);
    serveMiningWorker(worker, run);
    worker.send({ type: "stop" });
    worker.send(null);
    worker.send({ type: "start", apiUrl: "a" });
    worker.send({ type: "start", apiUrl: "b" });
    expect(run).toHaveBeenCalledTimes(1);
    expect(run.mock.calls[0]![0]).toMatchObject({ apiUrl: "a" });
  });

  it("posts the failure of a run as worker-error with its message alone", async () => {
    const worker = scope();
    serveMiningWorker(worker, async () => {
      throw new Error("Invalid mining chain ID");
    });
    worker.send({ type: "start" });
    await vi.waitFor(() => expect(worker.posted).toEqual([{ type: "worker-error", message: "Invalid mining chain ID" }]));
  });
});
