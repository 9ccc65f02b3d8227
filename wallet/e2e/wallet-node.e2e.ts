// With a local EVM node and an approved identity given to a test build: the connection check,
// balance, transfer and delegation from the page, each after the confirm question.
import { JsonRpcProvider, Network, parseEther } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { CHAIN_ID, NODE_URL, fund, setUpLocalChain, type LocalChain } from "../test/node/local-chain.ts";
import type { NetworkTestSite } from "./support/network-test-build";
import { createWallet, openNetworkTestPage, type NetworkTestPage } from "./support/network-test-page";

const PASSWORD = "correct horse battery";
const VALIDATOR = "qorvaloper1qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const RECIPIENT = "0x000000000000000000000000000000000000dEaD";

describe.skipIf(!NODE_URL)("web wallet on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let opened: NetworkTestPage;
  let site: NetworkTestSite;
  let page: Page;
  let problems: string[];
  let observer: JsonRpcProvider;
  const questions: string[] = [];

  beforeAll(async () => {
    chain = await setUpLocalChain();
    opened = await openNetworkTestPage({ networkIdentity: chain.identity, defaultRpcUrl: NODE_URL }, questions);
    ({ site, page, problems } = opened);
    observer = new JsonRpcProvider(NODE_URL, Network.from(CHAIN_ID), { staticNetwork: true, cacheTimeout: -1 });
  });

  afterAll(async () => {
    observer?.destroy();
    await opened?.close();
    await chain?.restore();
  });

  const status = () => page.locator("#status").textContent();
  const clearStatus = () =>
    page.evaluate(() => {
      document.getElementById("status")!.textContent = "";
    });

  it("checks the node against the approved identity from the start card", async () => {
    expect(await page.locator("#network-identity-status").textContent()).not.toMatch(/^Netzwerk nicht eingerichtet/);
    expect(await page.locator("#rpc-url").inputValue()).toBe(NODE_URL);
    const button = page.locator("#desktop-check");
    expect(await button.isDisabled()).toBe(false);
    await button.click();
    await expect
      .poll(() => page.locator("#desktop-check-result").textContent())
      .toBe(`Verbindung geprüft: RPC mit EVM-ID 42801, genehmigter Anker ${(chain.identity.evmAnchor as { number: string }).number}. Mining-API wurde nicht geprüft.`);
    expect(await button.isDisabled()).toBe(false);
  });

  it("creates a wallet and reads its balance from the node", async () => {
    const address = await createWallet(page, PASSWORD);
    await fund(address, parseEther("100"));
    await page.click("#refresh-balance");
    await expect.poll(status).toBe("Verbunden mit QOR Chain-ID 42801.");
    expect(await page.locator("#wallet-balance").textContent()).toBe("100.0");
  });

  it("sends coins after the confirm question", async () => {
    await page.goto(`${site.origin}index.html#wallet-transfer`);
    await clearStatus();
    await page.fill("#send-form [name=recipient]", RECIPIENT);
    await page.fill("#send-form [name=amount]", "1.5");
    await page.click("#send-form button[type=submit]");
    await expect.poll(status, { timeout: 30_000 }).toBe("Verbunden mit QOR Chain-ID 42801.");
    expect(await page.locator("#lock-state").textContent()).toBe("Entsperrt");
    expect(questions.at(-1)).toBe(`1.5 QOR an ${RECIPIENT} senden? Diese Transaktion ist nicht umkehrbar.`);
    expect(await observer.getBalance(RECIPIENT)).toBe(parseEther("1.5"));
    expect(await page.locator("#send-form [name=amount]").inputValue()).toBe("");
    expect(Number(await page.locator("#wallet-balance").textContent())).toBeLessThan(98.5);
  });

  it("delegates after the confirm question and shows the delegation", async () => {
    await page.goto(`${site.origin}index.html#wallet-staking`);
    await page.fill("#staking-form [name=validator]", VALIDATOR);
    await page.fill("#staking-form [name=amount]", "3");
    await clearStatus();
    await page.click("#delegate-qor");
    await expect.poll(() => page.locator("#delegated-balance").textContent(), { timeout: 30_000 }).toBe("3.0");
    expect(questions.at(-1)).toBe(`3 QOR an ${VALIDATOR} delegieren? Validator- und Slashing-Risiko wurden geprüft.`);
    await expect.poll(status).toMatch(/^(Verbunden mit QOR Chain-ID 42801\.|Delegation auf QOR Chain-ID 42801 geladen\.)$/);
  });

  it("raised no page error or policy violation", () => {
    expect(problems).toEqual([]);
  });
});
