import { createHash } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { checkConnection, DEFAULT_CHECK_TIMEOUT_MS, readJsonLimited, RPC_BODY_LIMIT, validateRpcUrl } from "./connection-check";

const identity = {
  schema: "qor-network-identity/v1",
  evmChainId: "42801",
  cosmosChainId: "qor-devnet-1",
  genesisFileSha256: "33".repeat(32),
  hybridGenesisFingerprint: `0x${"22".repeat(32)}`,
  evmAnchor: { number: "5", hash: `0x${"11".repeat(32)}` },
};

type Rpc = { jsonrpc: string; id: unknown; method: string; params: unknown[] };
type Handler = (request: IncomingMessage, response: ServerResponse, rpc: Rpc | null) => boolean;

// One loopback server plays node and mining service; each test may take over a request first.
let server: Server;
let base: string;
let override: Handler | null = null;
let seenIds: unknown[] = [];
let seenMethods: string[] = [];
let seenHeaders: IncomingMessage["headers"][] = [];

function answer(rpc: Rpc): unknown {
  if (rpc.method === "eth_chainId") return "0xa731";
  if (rpc.method === "eth_getBlockByNumber") return { number: "0x5", hash: identity.evmAnchor.hash, parentHash: `0x${"00".repeat(32)}` };
  return null;
}

beforeAll(async () => {
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      const rpc = text ? (JSON.parse(text) as Rpc) : null;
      seenHeaders.push(request.headers);
      if (rpc) {
        seenIds.push(rpc.id);
        seenMethods.push(rpc.method);
      }
      if (override?.(request, response, rpc)) return;
      if (rpc) {
        response.setHeader("Content-Type", "application/json");
        response.end(JSON.stringify({ jsonrpc: "2.0", id: rpc.id, result: answer(rpc) }));
        return;
      }
      response.statusCode = 404;
      response.end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  override = null;
  seenIds = [];
  seenMethods = [];
  seenHeaders = [];
});

const check = (extra: Record<string, unknown> = {}) => checkConnection({ identity, rpcUrl: `${base}/`, ...extra });

/** A JSON-RPC reply padded with blanks to exactly `size` bytes. */
function paddedReply(id: unknown, result: unknown, size: number): string {
  const core = JSON.stringify({ jsonrpc: "2.0", id, result });
  return `${core.slice(0, -1)}${" ".repeat(size - core.length)}}`;
}

function template(height: string) {
  const chain = Buffer.from(identity.cosmosChainId);
  const work = Buffer.alloc(156 + chain.length);
  work.write("QOR-BLOCK-WORK/v1", 0, "ascii");
  work.writeUInt16BE(chain.length, 18);
  chain.copy(work, 20);
  Buffer.from(identity.hybridGenesisFingerprint.slice(2), "hex").copy(work, 20 + chain.length);
  work.writeBigUInt64BE(BigInt(height), 52 + chain.length);
  Buffer.alloc(32, 0x44).copy(work, 60 + chain.length);
  Buffer.alloc(32, 0x55).copy(work, 92 + chain.length);
  Buffer.alloc(32, 0x0f).copy(work, 124 + chain.length);
  return {
    schema: "qor-mining-template/v1",
    algorithm: "sha256d/v1",
    id: `0x${createHash("sha256").update(work).digest("hex")}`,
    chainId: identity.cosmosChainId,
    genesisHash: identity.hybridGenesisFingerprint,
    height,
    parentHash: `0x${"44".repeat(32)}`,
    transactionsHash: `0x${"55".repeat(32)}`,
    target: `0x${"0f".repeat(32)}`,
  };
}

function miningAnswer(status: number, body?: unknown): Handler {
  return (request, response) => {
    if (request.url !== "/v1/mining/template") return false;
    response.statusCode = status;
    if (body !== undefined) response.setHeader("Content-Type", "application/json");
    response.end(body === undefined ? undefined : JSON.stringify(body));
    return true;
  };
}

describe("checkConnection refuses before any request", () => {
  it.each([
    [{ identity: null }, "Dieser Build enthält keine freigegebene Netzwerkidentität. Offline-Verwahrung bleibt verfügbar."],
    [{ identity: { ...identity, evmChainId: "18446744073709551616" } }, "Freigegebene EVM-ID überschreitet uint64."],
    [{ includeMining: "yes" }, "Mining-Prüfung muss ausdrücklich ausgewählt werden."],
    [{ timeoutMs: 0 }, "Ungültige Prüfdauer."],
    [{ timeoutMs: 8001 }, "Ungültige Prüfdauer."],
    [{ timeoutMs: 1.5 }, "Ungültige Prüfdauer."],
    [{ rpcUrl: " http://127.0.0.1:8545" }, "RPC-Adresse ist ungültig."],
    [{ rpcUrl: "http://127.0.0.1:8545/?x=1" }, "RPC benötigt HTTPS oder eine lokale HTTP-Adresse ohne Zugangsdaten, Query oder Fragment."],
    [{ rpcUrl: "https://user:pw@rpc.example/" }, "RPC benötigt HTTPS oder eine lokale HTTP-Adresse ohne Zugangsdaten, Query oder Fragment."],
    [{ rpcUrl: "http://rpc.example:8545/" }, "RPC benötigt HTTPS oder eine lokale HTTP-Adresse ohne Zugangsdaten, Query oder Fragment."],
    [{ includeMining: true, miningUrl: "http://mine.example" }, "Mining API requires HTTPS or loopback HTTP without credentials, query or path"],
  ])("%j", async (extra, message) => {
    let requests = 0;
    const fetch = (() => {
      requests += 1;
      return Promise.reject(new Error("no request expected"));
    }) as typeof globalThis.fetch;
    await expect(check({ fetch, ...extra })).rejects.toThrow(message);
    expect(requests).toBe(0);
  });

  it("refuses an identity with an extra member", async () => {
    await expect(check({ identity: { ...identity, extra: 1 } })).rejects.toMatchObject({ code: "NETWORK_IDENTITY_INVALID" });
  });

  it.each([1, 8000])("accepts a deadline of %i ms", async (timeoutMs) => {
    if (timeoutMs === 1) {
      // Too short for a real node, but accepted: the check times out instead of refusing the argument.
      await expect(check({ timeoutMs })).rejects.toMatchObject({ code: "NETWORK_TIMEOUT" });
    } else {
      await expect(check({ timeoutMs })).resolves.toMatchObject({ chainId: "42801" });
    }
  });
});

describe("checkConnection against a loopback node", () => {
  it("proves the anchor with ids 1, 2, 3 … in every check and sends no credentials", async () => {
    await expect(check()).resolves.toEqual({ chainId: "42801", anchorNumber: "5", miningHeight: null });
    expect(seenIds).toEqual([1, 2, 3, 4]);
    expect(seenMethods).toEqual(["eth_chainId", "eth_getBlockByNumber", "eth_getBlockByNumber", "eth_chainId"]);
    expect(seenHeaders[0]!["content-type"]).toBe("application/json");
    expect(seenHeaders[0]!.cookie).toBeUndefined();
    expect(seenHeaders[0]!.authorization).toBeUndefined();
    seenIds = [];
    await check();
    expect(seenIds).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [RPC_BODY_LIMIT, "passes"],
    [RPC_BODY_LIMIT + 1, "fails"],
  ])("a reply body of %i bytes %s", async (size, outcome) => {
    override = (_request, response, rpc) => {
      if (rpc?.method !== "eth_chainId") return false;
      response.end(paddedReply(rpc.id, "0xa731", size));
      return true;
    };
    if (outcome === "passes") await expect(check()).resolves.toMatchObject({ anchorNumber: "5" });
    else await expect(check()).rejects.toMatchObject({ code: "NETWORK_RPC_FAILED" });
  });

  it.each([
    ["an id as text", (rpc: Rpc) => ({ jsonrpc: "2.0", id: String(rpc.id), result: "0xa731" })],
    ["another id", (rpc: Rpc) => ({ jsonrpc: "2.0", id: (rpc.id as number) + 1, result: "0xa731" })],
    ["jsonrpc 1.0", (rpc: Rpc) => ({ jsonrpc: "1.0", id: rpc.id, result: "0xa731" })],
    ["result and error", (rpc: Rpc) => ({ jsonrpc: "2.0", id: rpc.id, result: "0xa731", error: { code: -1 } })],
    ["no result", (rpc: Rpc) => ({ jsonrpc: "2.0", id: rpc.id })],
    ["an array", (rpc: Rpc) => [{ jsonrpc: "2.0", id: rpc.id, result: "0xa731" }]],
  ])("a reply with %s fails as an unreachable node", async (_name, reply) => {
    override = (_request, response, rpc) => {
      if (!rpc) return false;
      response.end(JSON.stringify(reply(rpc)));
      return true;
    };
    await expect(check()).rejects.toMatchObject({ code: "NETWORK_RPC_FAILED" });
  });

  it.each([
    ["a redirect", 302],
    ["no content", 204],
    ["a server error", 500],
  ])("a node answering with %s fails", async (_name, status) => {
    override = (_request, response, rpc) => {
      if (!rpc) return false;
      response.statusCode = status;
      if (status === 302) response.setHeader("Location", `${base}/elsewhere`);
      response.end();
      return true;
    };
    await expect(check()).rejects.toMatchObject({ code: "NETWORK_RPC_FAILED" });
  });

  it("a node of another chain fails with the chain id code", async () => {
    override = (_request, response, rpc) => {
      if (rpc?.method !== "eth_chainId") return false;
      response.end(JSON.stringify({ jsonrpc: "2.0", id: rpc.id, result: "0x1" }));
      return true;
    };
    await expect(check()).rejects.toMatchObject({ code: "NETWORK_CHAIN_ID_MISMATCH" });
  });

  it("one deadline bounds the check: a silent node times out", async () => {
    override = (_request, _response, rpc) => rpc?.method === "eth_getBlockByNumber";
    const started = performance.now();
    await expect(check({ timeoutMs: 300 })).rejects.toMatchObject({ code: "NETWORK_TIMEOUT" });
    expect(performance.now() - started).toBeLessThan(2000);
  });

  it("an outside abort ends the check and its open request", async () => {
    override = (_request, _response, rpc) => rpc?.method === "eth_getBlockByNumber";
    const outside = new AbortController();
    const running = check({ signal: outside.signal });
    setTimeout(() => outside.abort(), 50);
    await expect(running).rejects.toBeTruthy();
    const aborted = new AbortController();
    aborted.abort();
    await expect(check({ signal: aborted.signal })).rejects.toBeTruthy();
  });
});

describe("checkConnection: the check's own deadline ends it as a time-out", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /**
   * A node that answers at once but holds its `holdCall`-th request (counted from 1) open until the
   * check aborts it; a mining service that answers 204 after `miningDelayMs`.
   */
  function holdingNode(holdCall: number, miningDelayMs = 0) {
    const held: AbortSignal[] = [];
    let calls = 0;
    const fetch = ((url: string, init: RequestInit) => {
      const signal = init.signal!;
      if (String(url).endsWith("/v1/mining/template")) {
        return new Promise<Response>((resolve) => setTimeout(() => resolve(new Response(null, { status: 204 })), miningDelayMs));
      }
      calls += 1;
      const rpc = JSON.parse(init.body as string) as Rpc;
      if (calls !== holdCall) {
        return Promise.resolve(Response.json({ jsonrpc: "2.0", id: rpc.id, result: answer(rpc) }));
      }
      held.push(signal);
      return new Promise<Response>((_resolve, reject) => {
        signal.addEventListener("abort", () => reject(new DOMException("The operation was aborted", "AbortError")), { once: true });
      });
    }) as typeof globalThis.fetch;
    return { fetch, held };
  }

  /** A page clock that runs slow: it reads `lag` ms behind the timers when they reach the deadline. */
  function slowClock(lag: number) {
    const start = performance.now();
    return () => {
      const elapsed = performance.now() - start;
      return start + elapsed - (lag * elapsed) / DEFAULT_CHECK_TIMEOUT_MS;
    };
  }

  const lags = [0, 0.4, 1, 5, 30];
  it.each([
    ...lags.map((lag) => ["the first anchor check", lag, { holdCall: 2 }] as const),
    ...lags.map((lag) => ["the anchor check after the mining request", lag, { holdCall: 6, miningDelayMs: 3_000 }] as const),
  ])("a node holding the anchor block in %s, page clock %f ms behind: NETWORK_TIMEOUT at the deadline", async (_name, lag, node) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { fetch, held } = holdingNode(node.holdCall, "miningDelayMs" in node ? node.miningDelayMs : 0);
    const includeMining = "miningDelayMs" in node;
    let settled = false;
    const outcome = check({ fetch, now: slowClock(lag), includeMining, miningUrl: "http://127.0.0.1:8790" }).then(
      () => "resolved",
      (error: { code?: string; name?: string }) => error.code ?? error.name,
    );
    void outcome.finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(DEFAULT_CHECK_TIMEOUT_MS - 1);
    expect(settled).toBe(false);
    expect(held).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect(await outcome).toBe("NETWORK_TIMEOUT");
    expect(held[0]!.aborted).toBe(true);
  });
});

describe("checkConnection with the mining service", () => {
  const withMining = () => check({ includeMining: true, miningUrl: base });

  it("a 204 answer means pending and the anchor is proved on both sides", async () => {
    override = miningAnswer(204);
    await expect(withMining()).resolves.toEqual({ chainId: "42801", anchorNumber: "5", miningHeight: null, miningPending: true });
    expect(seenIds).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it("a matching template gives its height", async () => {
    override = miningAnswer(200, template("77"));
    await expect(withMining()).resolves.toEqual({ chainId: "42801", anchorNumber: "5", miningHeight: "77" });
  });

  it.each([
    ["409", miningAnswer(409, { error: "busy" })],
    ["a redirect", ((request, response) => {
      if (request.url !== "/v1/mining/template") return false;
      response.statusCode = 302;
      response.setHeader("Location", `${base}/v1/mining/template2`);
      response.end();
      return true;
    }) as Handler],
    ["a template of another chain", miningAnswer(200, { ...template("77"), chainId: "other-1" })],
    ["a template of 16 KiB + 1", ((request, response) => {
      if (request.url !== "/v1/mining/template") return false;
      response.end(`${JSON.stringify(template("77")).slice(0, -1)}${" ".repeat(16_385)}}`);
      return true;
    }) as Handler],
  ])("%s fails the check", async (_name, handler) => {
    override = handler;
    await expect(withMining()).rejects.toBeInstanceOf(Error);
    expect(seenIds).toEqual([1, 2, 3, 4]);
  });
});

describe("readJsonLimited", () => {
  const stream = (...parts: string[]) =>
    new Response(
      new ReadableStream({
        start(controller) {
          for (const part of parts) controller.enqueue(new TextEncoder().encode(part));
          controller.close();
        },
      }),
    );

  it("joins streamed pieces and stops at the limit", async () => {
    await expect(readJsonLimited(stream('{"a"', ":1}"), 7)).resolves.toEqual({ a: 1 });
    await expect(readJsonLimited(stream('{"a"', ":1} "), 7)).rejects.toThrow("Antwort überschreitet die Größenbegrenzung.");
  });

  it("refuses failures, empty bodies and invalid UTF-8", async () => {
    await expect(readJsonLimited(new Response("{}", { status: 409 }), 10)).rejects.toThrow("Endpunkt nicht erreichbar oder Antwort ungültig.");
    await expect(readJsonLimited(new Response(null, { status: 200 }), 10)).rejects.toThrow("Endpunkt nicht erreichbar oder Antwort ungültig.");
    await expect(readJsonLimited(new Response(new Uint8Array([0x22, 0xff, 0x22])), 10)).rejects.toBeInstanceOf(TypeError);
  });
});

describe("validateRpcUrl", () => {
  it.each(["http://127.0.0.1:8545", "http://localhost:1/", "http://[::1]:8545", "https://rpc.example/path"])("accepts %s", (url) => {
    expect(validateRpcUrl(url)).toBe(new URL(url).href);
  });
});
