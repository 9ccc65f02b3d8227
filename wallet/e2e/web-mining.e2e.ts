// Web mining in Chromium against the native-miner tests' fake mining service on 127.0.0.1:8791 (the
// port the pages' policies allow): the wallet's Block-Miner card mines in the web worker until a proof
// is confirmed, and the personal mining page, opened from a payout link, does the same.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchChromium, serveDist, watchPageProblems, type DistServer } from "./support/browser";
import { startFakeMiningService, stopFakeMiningService, type FakeMiningService } from "./support/fake-mining-service";
import { buildNetworkTestSite, type NetworkTestSite } from "./support/network-test-build";
import { identityRecord } from "../test/support/identity";

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const MINING_PORT = 8791;
// A meta policy cannot carry frame-ancestors; Chromium says so, and the header form is the shell's.
const META_FRAME_ANCESTORS = /frame-ancestors' is ignored when delivered via a <meta> element/;

describe("web mining in Chromium", () => {
  let service: FakeMiningService;
  let browser: Browser;
  let dist: DistServer;
  let site: NetworkTestSite;

  beforeAll(async () => {
    service = await startFakeMiningService({ port: MINING_PORT });
    dist = await serveDist();
    site = await buildNetworkTestSite({
      networkIdentity: identityRecord({ cosmosChainId: service.chainId, hybridGenesisFingerprint: service.genesisHash }),
      defaultRpcUrl: null,
      serviceEndpoints: { miningApiUrl: service.apiUrl },
    });
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await dist?.close();
    await site?.close();
    if (service) await stopFakeMiningService(service);
  });

  async function open(url: string): Promise<{ page: Page; problems: string[] }> {
    const page = await browser.newPage();
    const problems = watchPageProblems(page);
    await page.goto(url);
    return { page, problems };
  }

  it("mines on the Block-Miner card in the web worker until a proof is confirmed", async () => {
    const { page, problems } = await open(`${dist.origin}index.html#wallet-mining`);
    // A loopback page gets the loopback service and the devnet chain; the genesis comes from the operator.
    await expect.poll(() => page.inputValue("#mining-api")).toBe(`http://127.0.0.1:${MINING_PORT}`);
    expect(await page.inputValue("#mining-chain")).toBe("qor-devnet-1");
    await page.locator("summary", { hasText: "Netzwerk & Auszahlungsadresse" }).click();
    await page.fill("#mining-genesis", service.genesisHash);
    await page.fill("#mining-payout", PAYOUT);
    await page.fill("#mining-cpu", "50");
    expect(await page.isDisabled("#start-mining")).toBe(true);
    await page.check("#mining-consent");
    // The status line moves on with every candidate; keep what it showed.
    await page.evaluate(() => {
      const status = document.getElementById("status")!;
      const log: string[] = [];
      (window as unknown as { statusLog: string[] }).statusLog = log;
      new MutationObserver(() => log.push(status.textContent ?? "")).observe(status, { childList: true, characterData: true, subtree: true });
      // The card's text changes with every event; a later confirmation may replace the counters
      // within milliseconds, so keep every text it showed.
      const card = document.getElementById("mining-metrics")!;
      const shownOnCard: string[] = [];
      (window as unknown as { cardLog: string[] }).cardLog = shownOnCard;
      new MutationObserver(() => shownOnCard.push(card.textContent ?? "")).observe(card, { childList: true, characterData: true, subtree: true });
    });
    await page.click("#start-mining");

    await expect.poll(() => page.textContent("#mining-state")).toBe("Aktiv");
    await expect.poll(() => page.textContent("#mining-metrics"), { timeout: 60_000 }).toMatch(/Block \d+ bestätigt: 2\.0 QOR Mining-Vergütung/);
    const shown = await page.evaluate(() => (window as unknown as { statusLog: string[] }).statusLog);
    const candidate = shown.findIndex((text) => /^Mining-Kandidat für Block \d+ eingereicht\. Stake-Bestätigung und Auszahlung stehen aus\.$/.test(text));
    const confirmed = shown.findIndex((text) => /^Block \d+ bestätigt: 2\.0 QOR Mining-Vergütung$/.test(text));
    expect(candidate).toBeGreaterThanOrEqual(0);
    expect(confirmed).toBeGreaterThan(candidate);
    // Counters go on beneath the confirmation.
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { cardLog: string[] }).cardLog), { timeout: 10_000 })
      .toContainEqual(expect.stringMatching(/^Blockhöhe: \d+\nHashversuche: \d+\nEingereichte Kandidaten: [1-9]\d*\nBlock \d+ bestätigt/));

    await page.click("#stop-mining");
    await expect.poll(() => page.textContent("#status")).toBe("Block-Miner gestoppt: user");
    expect(await page.textContent("#mining-state")).toBe("Aus");
    expect(await page.isChecked("#mining-consent")).toBe(false);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("mines from a personal mining link to a confirmation", async () => {
    const { page, problems } = await open(`${site.origin}mining.html?payout=${PAYOUT.toLowerCase()}`);
    await expect.poll(() => page.textContent("#personal-network")).toBe("QOR Testnet · qor-devnet-1 · EVM 42801");
    expect(await page.inputValue("#personal-payout")).toBe(PAYOUT.toLowerCase());
    await page.fill("#personal-cpu", "50");
    await page.check("#personal-consent");
    await page.click("#personal-start");
    await expect.poll(() => page.textContent("#personal-mining-state")).toBe("Aktiv");
    await expect.poll(() => page.textContent("#personal-status"), { timeout: 60_000 }).toMatch(/^Block \d+ bestätigt: 2\.0 Test-QOR an deine Adresse\.$/);
    await page.click("#personal-stop");
    await expect.poll(() => page.textContent("#personal-status")).toBe("Mining beendet: user");
    expect(await page.textContent("#personal-metrics")).toMatch(/^Blockhöhe: \d+\nHashversuche: [1-9]\d*\nEingereichte Kandidaten: [1-9]\d*$/);
    expect(problems.filter((problem) => !META_FRAME_ANCESTORS.test(problem))).toEqual([]);
    await page.close();
  });

  it("shows the personal page's refusals of a link and keeps its start disabled without access", async () => {
    const { page } = await open(`${dist.origin}mining.html?payout=${PAYOUT}&ref=x`);
    await expect.poll(() => page.textContent("#personal-network")).toBe("Für dieses Paket ist kein freigegebener Mining-Zugang eingerichtet.");
    expect(await page.textContent("#personal-status")).toBe("Dieser Mining-Link enthält nicht unterstützte Parameter.");
    await page.fill("#personal-payout", PAYOUT);
    await page.check("#personal-consent");
    expect(await page.isDisabled("#personal-start")).toBe(true);
    await page.close();
  });
});
