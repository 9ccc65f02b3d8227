import { afterEach, describe, expect, it, vi } from "vitest";
import {
  NetworkIdentityError,
  bindNetworkChain,
  parseRpcQuantity,
  recheckNetworkAnchor,
  requireSameNetworkIdentity,
  validateNetworkIdentity,
  verifyNetworkAnchor,
  type JsonRpcSend,
} from "../../src/base/network-identity.ts";
import { ANCHOR_HASH, identityRecord } from "../support/identity.ts";

const UINT256_MAX = ((1n << 256n) - 1n).toString();
const UINT256_OVER = (1n << 256n).toString();

function codeOf(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    expect(error).toBeInstanceOf(NetworkIdentityError);
    return (error as NetworkIdentityError).code;
  }
  return "accepted";
}

function messageOf(run: () => unknown): string {
  try {
    run();
  } catch (error) {
    return (error as Error).message;
  }
  return "accepted";
}

describe("validateNetworkIdentity", () => {
  it.each([
    ["1", "accepted"],
    [UINT256_MAX, "accepted"],
    [UINT256_OVER, "NETWORK_IDENTITY_INVALID"],
    ["0", "NETWORK_IDENTITY_INVALID"],
    ["01", "NETWORK_IDENTITY_INVALID"],
    ["+1", "NETWORK_IDENTITY_INVALID"],
    [" 1", "NETWORK_IDENTITY_INVALID"],
    ["1 ", "NETWORK_IDENTITY_INVALID"],
    [1, "NETWORK_IDENTITY_INVALID"],
    [1n, "NETWORK_IDENTITY_INVALID"],
  ])("evmChainId %o: %s", (evmChainId, expected) => {
    expect(codeOf(() => validateNetworkIdentity(identityRecord({ evmChainId })))).toBe(expected);
  });

  it.each([
    ["anchor number 0", { evmAnchor: { number: "0", hash: ANCHOR_HASH } }, "NETWORK_IDENTITY_INVALID"],
    ["anchor number 2^256", { evmAnchor: { number: UINT256_OVER, hash: ANCHOR_HASH } }, "NETWORK_IDENTITY_INVALID"],
    ["anchor hash of zeros", { evmAnchor: { number: "1", hash: `0x${"0".repeat(64)}` } }, "NETWORK_IDENTITY_INVALID"],
    ["anchor hash upper case", { evmAnchor: { number: "1", hash: ANCHOR_HASH.toUpperCase().replace("0X", "0x") } }, "NETWORK_IDENTITY_INVALID"],
    ["cosmosChainId of 128", { cosmosChainId: `a${"b".repeat(127)}` }, "accepted"],
    ["cosmosChainId of 129", { cosmosChainId: `a${"b".repeat(128)}` }, "NETWORK_IDENTITY_INVALID"],
    ["cosmosChainId with . : _ -", { cosmosChainId: "9a.b_c:d-e" }, "accepted"],
    ["cosmosChainId starting with .", { cosmosChainId: ".qorvane" }, "NETWORK_IDENTITY_INVALID"],
    ["cosmosChainId starting with -", { cosmosChainId: "-qorvane" }, "NETWORK_IDENTITY_INVALID"],
    ["cosmosChainId empty", { cosmosChainId: "" }, "NETWORK_IDENTITY_INVALID"],
    ["cosmosChainId with a blank", { cosmosChainId: "qor vane" }, "NETWORK_IDENTITY_INVALID"],
    ["genesisFileSha256 upper case", { genesisFileSha256: "1F".repeat(32) }, "NETWORK_IDENTITY_INVALID"],
    ["genesisFileSha256 of zeros", { genesisFileSha256: "0".repeat(64) }, "NETWORK_IDENTITY_INVALID"],
    ["genesisFileSha256 with 0x", { genesisFileSha256: `0x${"1f".repeat(32)}` }, "NETWORK_IDENTITY_INVALID"],
    ["genesisFileSha256 of 63 digits", { genesisFileSha256: "1".repeat(63) }, "NETWORK_IDENTITY_INVALID"],
    ["fingerprint without 0x", { hybridGenesisFingerprint: "2e".repeat(32) }, "NETWORK_IDENTITY_INVALID"],
    ["fingerprint of zeros", { hybridGenesisFingerprint: `0x${"0".repeat(64)}` }, "NETWORK_IDENTITY_INVALID"],
    ["other schema", { schema: "qor-network-identity/v2" }, "NETWORK_IDENTITY_INVALID"],
  ])("%s: %s", (_name, overrides, expected) => {
    expect(codeOf(() => validateNetworkIdentity(identityRecord(overrides)))).toBe(expected);
  });

  const withGetter = identityRecord();
  Object.defineProperty(withGetter, "cosmosChainId", { get: () => "qorvane", enumerable: true });
  const hidden = identityRecord();
  Object.defineProperty(hidden, "schema", { value: "qor-network-identity/v1", enumerable: false });
  const withSymbol = { ...identityRecord(), [Symbol("extra")]: 1 };
  const { evmAnchor: _dropped, ...missing } = identityRecord();
  class Identity {}

  it.each([
    ["an extra member", identityRecord({ extra: 1 }), "NETWORK_IDENTITY_INVALID: Unexpected fields"],
    ["a missing member", missing, "NETWORK_IDENTITY_INVALID: Unexpected fields"],
    ["a symbol-keyed member", withSymbol, "NETWORK_IDENTITY_INVALID: Unexpected fields"],
    ["an anchor with an extra member", identityRecord({ evmAnchor: { number: "1", hash: ANCHOR_HASH, x: 1 } }), "NETWORK_IDENTITY_INVALID: Unexpected fields"],
    ["a getter", withGetter, "NETWORK_IDENTITY_INVALID: Expected own data properties"],
    ["a hidden member", hidden, "NETWORK_IDENTITY_INVALID: Expected own data properties"],
    ["an array", [], "NETWORK_IDENTITY_INVALID"],
    ["null", null, "NETWORK_IDENTITY_INVALID"],
    ["a class instance", Object.assign(new Identity(), identityRecord()), "NETWORK_IDENTITY_INVALID"],
    ["a text", JSON.stringify(identityRecord()), "NETWORK_IDENTITY_INVALID"],
  ])("refuses %s with the message %j", (_name, value, message) => {
    expect(messageOf(() => validateNetworkIdentity(value))).toBe(message);
  });

  it("accepts a record without prototype and gives a frozen copy in table order", () => {
    const source = Object.assign(Object.create(null), identityRecord({ evmAnchor: { hash: ANCHOR_HASH, number: "1" } }));
    const identity = validateNetworkIdentity(source);
    expect(Object.isFrozen(identity) && Object.isFrozen(identity.evmAnchor)).toBe(true);
    expect(Object.keys(identity)).toEqual([
      "schema",
      "evmChainId",
      "cosmosChainId",
      "genesisFileSha256",
      "hybridGenesisFingerprint",
      "evmAnchor",
    ]);
    expect(Object.keys(identity.evmAnchor)).toEqual(["number", "hash"]);
    source.evmChainId = "7";
    source.evmAnchor.number = "9";
    expect(() => {
      (identity as { evmChainId: string }).evmChainId = "7";
    }).toThrow(TypeError);
    expect(identity.evmChainId).toBe("42801");
    expect(identity.evmAnchor.number).toBe("1");
  });
});

describe("parseRpcQuantity", () => {
  it.each([
    ["0x1", "1"],
    ["0xa731", "42801"],
    [`0x${"f".repeat(64)}`, UINT256_MAX],
    [`0x1${"0".repeat(64)}`, "NETWORK_RPC_MALFORMED"],
    ["0x0", "NETWORK_RPC_MALFORMED"],
    ["0x01", "NETWORK_RPC_MALFORMED"],
    ["0X1", "NETWORK_RPC_MALFORMED"],
    ["0xA731", "NETWORK_RPC_MALFORMED"],
    ["0x", "NETWORK_RPC_MALFORMED"],
    ["1", "NETWORK_RPC_MALFORMED"],
    [1, "NETWORK_RPC_MALFORMED"],
    [null, "NETWORK_RPC_MALFORMED"],
  ])("%j gives %s", (value, expected) => {
    let result: string;
    try {
      result = parseRpcQuantity(value);
    } catch (error) {
      result = (error as NetworkIdentityError).code;
    }
    expect(result).toBe(expected);
  });
});

// A node scripted call by call; `answers` per method are used in turn, the last one repeating.
function scriptedSend(answers: Record<string, unknown[]>, calls: string[] = []): JsonRpcSend {
  const used: Record<string, number> = {};
  return async (method) => {
    calls.push(method);
    const list = answers[method] ?? [];
    const index = Math.min(used[method] ?? 0, list.length - 1);
    used[method] = (used[method] ?? 0) + 1;
    const answer = list[index];
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

const goodBlock = { number: "0x1", hash: ANCHOR_HASH, parentHash: `0x${"00".repeat(32)}` };
const otherBlock = { number: "0x1", hash: `0x${"ef".repeat(32)}` };

describe("verifyNetworkAnchor", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const hiddenHash = { number: "0x1" };
  Object.defineProperty(hiddenHash, "hash", { value: ANCHOR_HASH, enumerable: false });

  it.each([
    ["a matching node", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [goodBlock] }, "resolved", 4],
    ["chain id 0x01", { eth_chainId: ["0x01"] }, "NETWORK_RPC_MALFORMED", 1],
    ["chain id 0X1", { eth_chainId: ["0X1"] }, "NETWORK_RPC_MALFORMED", 1],
    ["chain id 0x0", { eth_chainId: ["0x0"] }, "NETWORK_RPC_MALFORMED", 1],
    ["chain id as a number", { eth_chainId: [42801] }, "NETWORK_RPC_MALFORMED", 1],
    ["another chain id", { eth_chainId: ["0x1"] }, "NETWORK_CHAIN_ID_MISMATCH", 1],
    ["no block at the anchor", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [null] }, "NETWORK_ANCHOR_MISSING", 2],
    ["another anchor hash", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [otherBlock] }, "NETWORK_ANCHOR_MISMATCH", 2],
    ["another anchor number", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [{ number: "0x2", hash: ANCHOR_HASH }] }, "NETWORK_ANCHOR_MISMATCH", 2],
    ["a block that is an array", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [[goodBlock]] }, "NETWORK_RPC_MALFORMED", 2],
    ["a block without hash", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [{ number: "0x1" }] }, "NETWORK_RPC_MALFORMED", 2],
    ["a block with a hidden hash", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [hiddenHash] }, "NETWORK_RPC_MALFORMED", 2],
    ["a block hash in upper case", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [{ number: "0x1", hash: ANCHOR_HASH.toUpperCase() }] }, "NETWORK_RPC_MALFORMED", 2],
    ["a block number 0x01", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [{ number: "0x01", hash: ANCHOR_HASH }] }, "NETWORK_RPC_MALFORMED", 2],
    ["a second block that differs", { eth_chainId: ["0xa731"], eth_getBlockByNumber: [goodBlock, otherBlock] }, "NETWORK_CHANGED", 3],
    ["a closing chain id that differs", { eth_chainId: ["0xa731", "0xa732"], eth_getBlockByNumber: [goodBlock] }, "NETWORK_CHANGED", 4],
    ["a closing chain id that is malformed", { eth_chainId: ["0xa731", "0x0a731"], eth_getBlockByNumber: [goodBlock] }, "NETWORK_RPC_MALFORMED", 4],
    ["a failing call", { eth_chainId: [new Error("secret node detail")] }, "NETWORK_RPC_FAILED", 1],
  ])("%s: %s after %i calls", async (_name, answers, expected, callCount) => {
    const calls: string[] = [];
    const outcome = await verifyNetworkAnchor({ identity: identityRecord(), send: scriptedSend(answers, calls) }).then(
      () => "resolved",
      (error: NetworkIdentityError) => {
        expect(error).toBeInstanceOf(NetworkIdentityError);
        expect(error.message).toBe(error.code);
        return error.code;
      },
    );
    expect(outcome).toBe(expected);
    expect(calls).toHaveLength(callCount);
  });

  it("asks for the anchor block by its hexadecimal tag without full transactions", async () => {
    const params: unknown[][] = [];
    const identity = await verifyNetworkAnchor({
      identity: identityRecord({ evmAnchor: { number: "255", hash: ANCHOR_HASH } }),
      send: async (method, given) => {
        params.push(given);
        return method === "eth_chainId" ? "0xa731" : { number: "0xff", hash: ANCHOR_HASH };
      },
    });
    expect(params).toEqual([[], ["0xff", false], ["0xff", false], []]);
    expect(Object.isFrozen(identity)).toBe(true);
  });

  const idleSend = vi.fn(async () => "0xa731");
  it.each([
    ["no options", undefined, "NETWORK_IDENTITY_INVALID"],
    ["a bad identity before a missing send", { identity: {}, timeoutMs: 0 }, "NETWORK_IDENTITY_INVALID"],
    ["a missing send before a bad time-out", { identity: identityRecord(), timeoutMs: 0 }, "NETWORK_ADAPTER_INVALID"],
    ["a send that is no function", { identity: identityRecord(), send: "eth" }, "NETWORK_ADAPTER_INVALID"],
    ["time-out 0", { identity: identityRecord(), send: idleSend, timeoutMs: 0 }, "NETWORK_TIMEOUT_INVALID"],
    ["time-out 2147483648", { identity: identityRecord(), send: idleSend, timeoutMs: 2_147_483_648 }, "NETWORK_TIMEOUT_INVALID"],
    ["time-out 1.5", { identity: identityRecord(), send: idleSend, timeoutMs: 1.5 }, "NETWORK_TIMEOUT_INVALID"],
    ["time-out as text", { identity: identityRecord(), send: idleSend, timeoutMs: "4000" }, "NETWORK_TIMEOUT_INVALID"],
  ])("rejects %s with %s, never synchronously, without calling the node", async (_name, options, expected) => {
    let returned: Promise<unknown> | undefined;
    expect(() => {
      returned = verifyNetworkAnchor(options as never);
    }).not.toThrow();
    await expect(returned).rejects.toMatchObject({ code: expected });
    expect(idleSend).not.toHaveBeenCalled();
  });

  it("times out a silent node after 4,000 ms, however many calls remain", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const never = () => new Promise<unknown>(() => undefined);
    const outcome = verifyNetworkAnchor({ identity: identityRecord(), send: never }).catch((error) => error.code);
    await vi.advanceTimersByTimeAsync(3_999);
    let settled = false;
    void outcome.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe("NETWORK_TIMEOUT");
  });

  it("bounds the whole check by one deadline, and a failure after it counts as a time-out", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    // Each call answers after 1,500 ms: two calls fit, the third passes the deadline.
    const slow = (answer: unknown) => new Promise((resolve) => setTimeout(() => resolve(answer), 1_500));
    const calls: string[] = [];
    const outcome = verifyNetworkAnchor({
      identity: identityRecord(),
      send: (method) => {
        calls.push(method);
        return slow(method === "eth_chainId" ? "0xa731" : goodBlock);
      },
    }).catch((error) => error.code);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await outcome).toBe("NETWORK_TIMEOUT");
    expect(calls).toHaveLength(3);

    const late = verifyNetworkAnchor({
      identity: identityRecord(),
      timeoutMs: 100,
      send: () => new Promise((_resolve, reject) => setTimeout(() => reject(new Error("late")), 200)),
    }).catch((error) => error.code);
    await vi.advanceTimersByTimeAsync(300);
    expect(await late).toBe("NETWORK_TIMEOUT");
  });

  // The node holds the page's thread past the deadline, so the timer cannot run before the answer is
  // seen: only the clock tells that the deadline has passed. The last call's answer would resolve.
  it.each([1, 2, 3, 4].flatMap((held) => [[held, "answers"] as const, [held, "fails"] as const]))(
    "a node that holds the thread past the deadline in call %i and then %s: NETWORK_TIMEOUT",
    async (held, outcome) => {
      let calls = 0;
      const send = async (method: string) => {
        calls += 1;
        if (calls === held) {
          const until = performance.now() + 40;
          while (performance.now() < until) {
            // busy, as a page thread stuck in other work
          }
          if (outcome === "fails") throw new Error("late failure");
        }
        return method === "eth_chainId" ? "0xa731" : goodBlock;
      };
      const code = await verifyNetworkAnchor({ identity: identityRecord(), send, timeoutMs: 20 }).then(
        () => "resolved",
        (error: NetworkIdentityError) => error.code,
      );
      expect(code).toBe("NETWORK_TIMEOUT");
      expect(calls).toBe(held);
    },
  );

  it("reads the deadline from the clock it is given", async () => {
    let clock = 1_000;
    const send = async (method: string) => {
      if (method === "eth_getBlockByNumber") clock += 4_000;
      return method === "eth_chainId" ? "0xa731" : goodBlock;
    };
    await expect(verifyNetworkAnchor({ identity: identityRecord(), send, now: () => clock })).rejects.toMatchObject({
      code: "NETWORK_TIMEOUT",
    });
    clock = 1_000;
    const still = async (method: string) => (method === "eth_chainId" ? "0xa731" : goodBlock);
    await expect(verifyNetworkAnchor({ identity: identityRecord(), send: still, now: () => clock })).resolves.toBeTruthy();
  });
});

describe("bindNetworkChain", () => {
  it.each([
    ["42801", "accepted"],
    [42801, "accepted"],
    [42801n, "accepted"],
    [undefined, "accepted"],
    [0, "NETWORK_CHAIN_ID_MISMATCH"],
    [-1, "NETWORK_CHAIN_ID_MISMATCH"],
    [42801.5, "NETWORK_CHAIN_ID_MISMATCH"],
    ["042801", "NETWORK_CHAIN_ID_MISMATCH"],
    ["42802", "NETWORK_CHAIN_ID_MISMATCH"],
    [null, "NETWORK_CHAIN_ID_MISMATCH"],
  ])("chain id %o: %s", (chainId, expected) => {
    expect(codeOf(() => bindNetworkChain(identityRecord(), chainId))).toBe(expected);
  });

  it("checks the identity itself first", () => {
    expect(codeOf(() => bindNetworkChain({}, 42801))).toBe("NETWORK_IDENTITY_INVALID");
  });
});

describe("recheckNetworkAnchor and requireSameNetworkIdentity", () => {
  it("forwards to the runner's own send and refuses a runner without one", async () => {
    const runner = {
      seen: 0,
      async send(method: string) {
        this.seen += 1;
        return method === "eth_chainId" ? "0xa731" : goodBlock;
      },
    };
    await expect(recheckNetworkAnchor(runner, identityRecord())).resolves.toMatchObject({ evmChainId: "42801" });
    expect(runner.seen).toBe(4);
    await expect(recheckNetworkAnchor({}, identityRecord())).rejects.toMatchObject({ code: "NETWORK_ADAPTER_INVALID" });
    await expect(recheckNetworkAnchor(null, identityRecord())).rejects.toMatchObject({ code: "NETWORK_ADAPTER_INVALID" });
  });

  it("refuses an identity that differs only in its anchor hash, with the catalog message", () => {
    const approved = validateNetworkIdentity(identityRecord());
    expect(requireSameNetworkIdentity(identityRecord(), approved)).toEqual(approved);
    const other = identityRecord({ evmAnchor: { number: "1", hash: `0x${"ef".repeat(32)}` } });
    expect(() => requireSameNetworkIdentity(other, approved)).toThrow(
      expect.objectContaining({
        code: "NETWORK_ANCHOR_MISMATCH",
        message: "Catalog network identity differs from the approved configuration",
      }),
    );
  });
});
