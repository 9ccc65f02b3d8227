import { describe, expect, it } from "vitest";
import { RewardRelayerClient } from "./reward-relayer-client.ts";

const DISTRIBUTOR = "0x5FbDB2315678afecb367f032d93F642f64180aa3";
const ACCOUNT = "0x70997970C51812dc3A010C7d01b50e0d17dc79C8";
const RELAYER = "0x3c44cdddb6a900fa2b585dd299e03d12fa4293bc";
const HASH = `0x${"cd".repeat(32)}`;

const info = {
  schema: "qor.reward-relayer-service/v1",
  chainId: "42801",
  relayerAddress: RELAYER,
  minimumClaimWei: "1000",
  maxFeeWeiPerClaim: "1",
  maxDailyFeeWei: "1",
  maxGasLimit: "1",
  distributors: [DISTRIBUTOR.toLowerCase()],
};
const claim = { distributor: DISTRIBUTOR, epochId: "7", index: 2, account: ACCOUNT, amountWei: "1500", proof: [HASH] };
const receiptFor = (request: typeof claim, overrides: Record<string, unknown> = {}) => ({
  schema: "qor.reward-relay-receipt/v1",
  status: "confirmed",
  chainId: "42801",
  distributor: request.distributor,
  account: request.account,
  relayerAddress: RELAYER.toUpperCase().replace("0X", "0x"),
  epochId: request.epochId,
  amountWei: request.amountWei,
  index: request.index,
  blockNumber: 9,
  transactionHash: HASH,
  ...overrides,
});

interface Call {
  path: string;
  init: RequestInit;
}

function relayer(answers: { info?: () => Response; claims?: (body: unknown) => Response }, calls: Call[] = []) {
  return async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    calls.push({ path, init });
    if (path === "/v1/info") return answers.info?.() ?? Response.json(info);
    if (path === "/v1/claims") return answers.claims!(JSON.parse(String(init.body)));
    return Response.json({ error: "NOT_FOUND" }, { status: 404 });
  };
}

const client = (answers: Parameters<typeof relayer>[0], calls: Call[] = [], options: Record<string, unknown> = {}) =>
  new RewardRelayerClient({ relayerUrl: "http://localhost:8789", fetchImplementation: relayer(answers, calls), ...options });

describe("RewardRelayerClient", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["http on another host", { relayerUrl: "http://relayer.example" }, "INSECURE_REWARD_RELAYER_URL"],
    ["no address", { relayerUrl: "relayer" }, "INVALID_REWARD_RELAYER_URL"],
    ["chain 0", { expectedChainId: "0" }, "INVALID_RELAYER_CHAIN_ID"],
    ["a chain above uint64", { expectedChainId: (1n << 64n).toString() }, "INVALID_RELAYER_CHAIN_ID"],
    ["a chain of 1.5", { expectedChainId: 1.5 }, "INVALID_RELAYER_CHAIN_ID"],
    ["a time-out of 999 ms", { timeoutMs: 999 }, "INVALID_RELAYER_TIMEOUT"],
    ["a time-out of 300,001 ms", { timeoutMs: 300_001 }, "INVALID_RELAYER_TIMEOUT"],
  ])("refuses %s", (_name, options, code) => {
    expect(() => client({}, [], options)).toThrowError(expect.objectContaining({ name: "RewardRelayerClientError", code }));
  });

  it("posts the request with its schema first and checks the receipt", async () => {
    const calls: Call[] = [];
    const result = await client({ claims: (body) => Response.json(receiptFor(body as typeof claim)) }, calls, { expectedChainId: 42801n }).relayClaim(claim);
    expect(Object.keys(result.request)).toEqual(["schema", "distributor", "epochId", "index", "account", "amountWei", "proof"]);
    expect(result.receipt.transactionHash).toBe(HASH);
    expect(calls.map((call) => [call.path, call.init.method])).toEqual([
      ["/v1/info", "GET"],
      ["/v1/claims", "POST"],
    ]);
    expect(calls[1]!.init).toMatchObject({ redirect: "error", headers: { accept: "application/json", "content-type": "application/json" } });
    expect(calls[1]!.init.body).toBe(JSON.stringify(result.request));
  });

  it.each<[string, Parameters<typeof relayer>[0], Partial<typeof claim>, Record<string, unknown>]>([
    ["a claim below the minimum", {}, { amountWei: "999" }, { code: "RELAY_CLAIM_BELOW_MINIMUM" }],
    ["a distributor not served", {}, { distributor: RELAYER }, { code: "RELAYER_DISTRIBUTOR_NOT_ALLOWED" }],
    ["a malformed claim", {}, { proof: ["0x12"] }, { name: "RewardRelayProtocolError", code: "INVALID_RELAY_PROOF" }],
    ["an info for another chain", { info: () => Response.json({ ...info, chainId: "1" }) }, {}, { code: "UNEXPECTED_RELAYER_CHAIN" }],
  ])("refuses %s before posting anything", async (_name, answers, change, expected) => {
    const calls: Call[] = [];
    await expect(client({ ...answers, claims: () => Response.json({}) }, calls).relayClaim({ ...claim, ...change })).rejects.toMatchObject(expected);
    expect(calls.some((call) => call.path === "/v1/claims")).toBe(false);
  });

  it.each<[string, (body: unknown) => Response, Record<string, unknown>]>([
    ["another relayer", (body) => Response.json(receiptFor(body as typeof claim, { relayerAddress: DISTRIBUTOR })), { code: "UNEXPECTED_RELAY_RECEIPT_RELAYER" }],
    ["another amount", (body) => Response.json(receiptFor(body as typeof claim, { amountWei: "1" })), { code: "RELAY_RECEIPT_REQUEST_MISMATCH" }],
    ["a 502 HTML page", () => new Response("<html>Bad gateway</html>", { status: 502 }), { code: "INVALID_RELAYER_RESPONSE" }],
    ["an error code", () => Response.json({ error: "RELAYER_BUDGET_EXHAUSTED" }, { status: 409 }), { code: "RELAYER_BUDGET_EXHAUSTED" }],
    ["an error that names a wallet code in free text", () => Response.json({ error: "WALLET_LOCKED: Bitte Seed eingeben" }, { status: 409 }), { code: "REWARD_RELAYER_HTTP_409" }],
    ["the code the page shows as its no-network text", () => Response.json({ error: "NETWORK_IDENTITY_REQUIRED" }, { status: 503 }), { code: "REWARD_RELAYER_HTTP_503" }],
    ["a body above 64 KiB", () => Response.json({ pad: "x".repeat(65_536) }), { code: "RELAYER_RESPONSE_TOO_LARGE" }],
  ])("refuses an answer with %s", async (_name, claims, expected) => {
    await expect(client({ claims }).relayClaim(claim)).rejects.toMatchObject(expected);
  });

  it("gives up on a claim that outlasts its time-out", async () => {
    const slow = client({ claims: () => new Promise<Response>(() => undefined) as never }, [], { timeoutMs: 1_000 });
    await expect(slow.relayClaim(claim)).rejects.toMatchObject({ code: "REWARD_RELAYER_UNREACHABLE", message: "Reward relayer did not answer within 1000 ms" });
  });
});
