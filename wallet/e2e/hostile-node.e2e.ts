// The web wallet against a hostile JSON-RPC node: a node of the test's own on loopback passes calls on
// to the local EVM node and answers chosen ones falsely, oddly or never. The page must end every call
// within its limit, show a clear error, never call a transaction confirmed that the node did not
// confirm, never sign for a chain other than the approved one, and stay usable.
import { Transaction, keccak256, parseEther } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { CHAIN_ID, NODE_URL, fund, setUpLocalChain, type LocalChain } from "../test/node/local-chain.ts";
import { startHostileNode, type HostileAnswer, type HostileNode, type RpcCall } from "../test/support/hostile-node.ts";
import { createWallet, openNetworkTestPage, type NetworkTestPage } from "./support/network-test-page";

// A plain-HTTP loopback port the page's policy allows; no other test serves it at the same time.
const HOSTILE_PORT = 8800;
const PASSWORD = "correct horse battery";
const RECIPIENT = "0x000000000000000000000000000000000000dEaD";
const OTHER_HASH = `0x${"ab".repeat(32)}`;
const CONNECTED = `Verbunden mit QOR Chain-ID ${CHAIN_ID}.`;
// Past the provider's 10 s request limit, with room for the anchor checks around the call.
const PAST_REQUEST_LIMIT_MS = 25_000;

const on = (method: string, answer: HostileAnswer) => (call: RpcCall): HostileAnswer => (call.method === method ? answer : { kind: "forward" });
const result = (method: string, value: unknown) => on(method, { kind: "alter", change: () => value });
const reply = (method: string, make: (call: RpcCall, real: Record<string, unknown>) => unknown) => on(method, { kind: "after", reply: make });
const huge = (bytes: number) => " ".repeat(bytes);
// The real receipt changed; a missing one stays missing.
const receipt = (change: (real: Record<string, unknown>) => unknown) =>
  on("eth_getTransactionReceipt", { kind: "alter", change: (real) => (real === null ? null : change(real as Record<string, unknown>)) });

describe.skipIf(!NODE_URL)("web wallet against a hostile JSON-RPC node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let node: HostileNode;
  let opened: NetworkTestPage;
  let page: Page;
  const questions: string[] = [];

  beforeAll(async () => {
    chain = await setUpLocalChain();
    node = await startHostileNode(HOSTILE_PORT, NODE_URL);
    opened = await openNetworkTestPage({ networkIdentity: chain.identity, defaultRpcUrl: node.url }, questions);
    page = opened.page;
    await fund(await createWallet(page, PASSWORD), parseEther("100"));
  });

  afterAll(async () => {
    await opened?.close();
    await node?.close();
    await chain?.restore();
  });

  const status = () => page.locator("#status").textContent();
  const statusIsError = () => page.locator("#status").evaluate((element) => element.classList.contains("error"));
  const refreshBalance = async () => {
    await page.goto(`${opened.site.origin}index.html#wallet-overview`);
    await page.evaluate(() => (document.getElementById("status")!.textContent = ""));
    await page.click("#refresh-balance");
  };
  const send = async () => {
    await page.goto(`${opened.site.origin}index.html#wallet-transfer`);
    await page.evaluate(() => (document.getElementById("status")!.textContent = ""));
    await page.fill("#send-form [name=recipient]", RECIPIENT);
    await page.fill("#send-form [name=amount]", "0.001");
    await page.click("#send-form button[type=submit]");
    await expect.poll(async () => page.locator("#send-form button[type=submit]").isDisabled(), { timeout: PAST_REQUEST_LIMIT_MS }).toBe(false);
  };
  // The page is still usable: with an honest node again, the balance loads.
  const expectUsable = async () => {
    node.reset();
    await refreshBalance();
    await expect.poll(status, { timeout: PAST_REQUEST_LIMIT_MS }).toBe(CONNECTED);
  };

  it("reads the balance through the hostile node while it is honest", async () => {
    await expectUsable();
    expect(await page.locator("#wallet-balance").textContent()).toBe("100.0");
  });

  const MiB = 1024 * 1024;
  it.each([
    ["a wrong chain id", result("eth_chainId", "0x1"), /^NETWORK_CHAIN_ID_MISMATCH/],
    ["a chain id that changes within the check", ((count = 0) => on("eth_chainId", { kind: "alter", change: (real) => (++count % 2 === 0 ? "0x1" : real) }))(), /^NETWORK_CHANGED/],
    ["a net_version-style decimal chain id", result("eth_chainId", String(CHAIN_ID)), /^NETWORK_RPC_MALFORMED/],
    ["an answer that is not JSON-RPC", on("eth_getBalance", { kind: "body", text: "<html><body>502 Bad Gateway</body></html>" }), /not valid JSON/],
    ["a balance of the wrong type", result("eth_getBalance", { value: 1 }), /./],
    ["a negative balance", result("eth_getBalance", "-0x1"), /^RPC_MALFORMED_BALANCE/],
    ["a fractional balance", result("eth_getBalance", "0x1.8"), /./],
    ["a balance beyond 2^256", result("eth_getBalance", `0x1${"0".repeat(64)}`), /^RPC_MALFORMED_BALANCE/],
    ["an answer under another id", reply("eth_getBalance", (_call, real) => ({ ...real, id: 999_999 })), /BAD_DATA/],
    ["a batch answer with its member missing", reply("eth_getBalance", () => []), /BAD_DATA/],
    ["a batch answer of another call", reply("eth_getBalance", (call) => [{ jsonrpc: "2.0", id: Number(call.id) + 1, result: "0x1" }]), /BAD_DATA/],
    ["an error with a huge HTML message", reply("eth_getBalance", (call) => ({ jsonrpc: "2.0", id: call.id, error: { code: -32000, message: `<img src=x id=injected>${"x".repeat(MiB)}` } })), /./],
    ["a body of many MiB", on("eth_getBalance", { kind: "body", text: huge(64 * MiB) }), /not valid JSON/],
    ["a body that drips forever", on("eth_getBalance", { kind: "drip" }), /TIMEOUT/],
    ["a node that never answers the read", on("eth_getBalance", { kind: "silent" }), /TIMEOUT/],
    ["a node that never answers the anchor check", on("eth_getBlockByNumber", { kind: "silent" }), /^NETWORK_TIMEOUT/],
  ])("shows a clear error for %s and keeps the balance", async (_name, rule, expected) => {
    node.reset(rule);
    await refreshBalance();
    await expect.poll(statusIsError, { timeout: PAST_REQUEST_LIMIT_MS }).toBe(true);
    expect(await status()).toMatch(expected);
    expect(await page.locator("#wallet-balance").textContent()).toBe("100.0");
    expect(await page.locator("#injected").count()).toBe(0);
    await expectUsable();
  });

  const unconfirmed = (hash: string) =>
    `Transaktion gesendet: ${hash}. Ihre Bestätigung ist noch unbekannt; prüfe den Kontostand, bevor du erneut sendest.`;
  const sentHash = () => {
    const raw = node.sent.at(-1);
    expect(raw).toBeDefined();
    return keccak256(raw!);
  };

  it.each([
    ["a receipt of another transaction", receipt((real) => ({ ...real, transactionHash: OTHER_HASH })), "unknown"],
    ["a receipt without a status", receipt(({ status: _status, ...real }) => real), "unknown"],
    ["another hash for the broadcast", result("eth_sendRawTransaction", OTHER_HASH), "unknown"],
    ["a broadcast answer that drips forever", on("eth_sendRawTransaction", { kind: "drip" }), "unknown"],
    ["a broadcast answer that is not JSON-RPC", on("eth_sendRawTransaction", { kind: "body", text: "<html>accepted</html>" }), "unknown"],
    ["a reverted receipt", receipt((real) => ({ ...real, status: "0x0" })), "reverted"],
  ] as const)("never shows %s as confirmed", async (_name, rule, outcome) => {
    node.reset(rule);
    await send();
    if (outcome === "unknown") {
      expect(await status()).toBe(unconfirmed(sentHash()));
    } else {
      expect(await statusIsError()).toBe(true);
      expect(await status()).toMatch(/^CALL_EXCEPTION/);
    }
    await expectUsable();
  });

  it("never broadcasts once the node names another chain, wherever the change comes", async () => {
    node.reset();
    await send();
    expect(await status()).toBe(CONNECTED);
    const honestChecks = node.calls.filter((method) => method === "eth_chainId").length;
    expect(honestChecks).toBeGreaterThan(2);
    for (let changeAt = 1; changeAt <= honestChecks; changeAt++) {
      let seen = 0;
      node.reset(on("eth_chainId", { kind: "alter", change: (real) => (++seen >= changeAt ? "0x1" : real) }));
      await send();
      const firstWrong = node.calls.filter((method) => method === "eth_chainId").length >= changeAt ? indexOfNth(node.calls, "eth_chainId", changeAt) : Infinity;
      const broadcastAt = node.calls.indexOf("eth_sendRawTransaction");
      if (broadcastAt !== -1) expect(broadcastAt, `change at chain id answer ${changeAt}`).toBeLessThan(firstWrong);
      for (const raw of node.sent) expect(Transaction.from(raw).chainId).toBe(BigInt(CHAIN_ID));
    }
    await expectUsable();
  });
});

function indexOfNth(list: readonly string[], item: string, n: number): number {
  let seen = 0;
  for (let index = 0; index < list.length; index++) if (list[index] === item && ++seen === n) return index;
  return Infinity;
}
