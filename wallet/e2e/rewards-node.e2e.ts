// The rewards view in Chromium with the network-test build on the local EVM node: an artifact file
// inspected and claimed directly, then epochs discovered in a signed feed and one claimed gaslessly
// through a relayer that pays the gas from a second funded account. Feed and relayer are fakes on
// loopback HTTPS with a certificate that only this test's browser trusts.
import { JsonRpcProvider, Network, Wallet, getAddress, parseEther, type Contract } from "ethers";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { validateRelayRequest } from "../src/features/rewards/relay-records.ts";
import { CHAIN_ID, NODE_URL, fund, setUpLocalChain, type LocalChain } from "../test/node/local-chain.ts";
import { DISTRIBUTOR_ADDRESS, buildRewardArtifact, distributorAt, installRewardDistributor, latestTimestamp } from "../test/node/reward-chain.ts";
import { makeFeedKey, signedFeed } from "../test/support/reward-feed.ts";
import { makeTestCertificate, startHttpsService, type HttpsService } from "./support/https-service";
import type { NetworkTestSite } from "./support/network-test-build";
import { createWallet, openNetworkTestPage, type NetworkTestPage } from "./support/network-test-page";

const PASSWORD = "correct horse battery";
const OTHER = "0x90F79bf6EB2c4f870365E785982E1f101E93b906";
const HOUR = 3600;

describe.skipIf(!NODE_URL)("rewards view on the local EVM node (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let opened: NetworkTestPage;
  let site: NetworkTestSite;
  let page: Page;
  let problems: string[];
  let observer: JsonRpcProvider;
  let relayer: Wallet;
  let distributor: Contract;
  let feed: HttpsService;
  let relayerService: HttpsService;
  let feedAnswers: Record<string, unknown> = {};
  let feedFailure: { status: number; body: unknown } | null = null;
  let address: string;
  const questions: string[] = [];

  const status = () => page.locator("#status").textContent();

  const openEpoch = async (epochId: bigint, startsIn = -HOUR) => {
    const artifact = buildRewardArtifact(epochId, [
      { account: address, amountWei: parseEther("1.5") },
      { account: OTHER, amountWei: parseEther("0.5") },
    ]);
    const now = await latestTimestamp();
    await (await distributor.getFunction("setEpoch")(epochId, artifact.merkleRoot, now + startsIn, now + startsIn + 2 * HOUR, BigInt(artifact.budgetWei))).wait();
    return artifact;
  };

  beforeAll(async () => {
    chain = await setUpLocalChain();
    await installRewardDistributor(chain, parseEther("1000"));
    observer = new JsonRpcProvider(NODE_URL, Network.from(CHAIN_ID), { staticNetwork: true, cacheTimeout: -1 });
    relayer = new Wallet(Wallet.createRandom().privateKey, observer);
    await fund(relayer.address, parseEther("10"));
    distributor = distributorAt(chain, relayer);

    const certificate = makeTestCertificate();
    feed = await startHttpsService(certificate, async (request) => {
      if (feedFailure !== null) return feedFailure;
      const answer = feedAnswers[new URL(request.url ?? "/", "https://x").pathname];
      return answer === undefined ? { status: 404, body: { error: "NOT_FOUND" } } : { status: 200, body: answer };
    });
    // The relayer sends the claim from its own account and answers once the chain has confirmed it.
    relayerService = await startHttpsService(certificate, async (request, body) => {
      if (request.url === "/v1/info") {
        return {
          status: 200,
          body: {
            schema: "qor.reward-relayer-service/v1",
            chainId: String(CHAIN_ID),
            relayerAddress: relayer.address.toLowerCase(),
            minimumClaimWei: "0",
            maxFeeWeiPerClaim: parseEther("0.01").toString(),
            maxDailyFeeWei: parseEther("1").toString(),
            maxGasLimit: "500000",
            distributors: [DISTRIBUTOR_ADDRESS.toLowerCase()],
          },
        };
      }
      const claim = validateRelayRequest(JSON.parse(body));
      const sent = await distributor.getFunction("claim")(claim.epochId, claim.index, claim.account, claim.amountWei, claim.proof);
      const mined = (await sent.wait())!;
      return {
        status: 200,
        body: {
          schema: "qor.reward-relay-receipt/v1",
          status: "confirmed",
          chainId: String(CHAIN_ID),
          distributor: claim.distributor,
          account: claim.account,
          relayerAddress: relayer.address.toLowerCase(),
          epochId: claim.epochId,
          amountWei: claim.amountWei,
          index: claim.index,
          blockNumber: mined.blockNumber,
          transactionHash: mined.hash,
        },
      };
    });

    opened = await openNetworkTestPage({ networkIdentity: chain.identity, defaultRpcUrl: NODE_URL }, questions, [certificate.trustFlag]);
    ({ site, page, problems } = opened);
    address = await createWallet(page, PASSWORD);
    await fund(address, parseEther("100"));
  });

  afterAll(async () => {
    await opened?.close();
    await Promise.all([feed?.close(), relayerService?.close()]);
    observer?.destroy();
    await chain?.restore();
  });

  it("inspects an artifact file and claims it directly; the balance is reloaded", async () => {
    const artifact = await openEpoch(1n);
    await page.goto(`${site.origin}index.html#wallet-rewards`);
    await page.setInputFiles("#reward-artifact", { name: "epoch-1.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(artifact)) });
    await page.click("#inspect-reward");
    await expect.poll(status, { timeout: 30_000 }).toBe("Reward-Epoche 1: claimbar, 1.5 QOR für dieses Wallet.");
    expect(await page.locator("#reward-details").textContent()).toContain(`Wallet: ${address}`);
    expect(await page.locator("#claim-reward").isDisabled()).toBe(false);

    await page.click("#claim-reward");
    await expect.poll(status, { timeout: 60_000 }).toMatch(/^Reward bestätigt: 0x[0-9a-f]{64} \(Block \d+, 1\.5 QOR\)$/);
    expect(questions.at(-1)).toBe(`1.5 QOR aus Epoche 1 claimen? Die Wallet signiert eine Transaktion an ${getAddress(DISTRIBUTOR_ADDRESS)}.`);
    const hash = (await status())!.match(/0x[0-9a-f]{64}/)![0];
    const receipt = (await observer.getTransactionReceipt(hash))!;
    expect(receipt.from).toBe(address);
    expect(await page.locator("#reward-details").textContent()).toContain("Status: bereits geclaimt");
    expect(await page.locator("#claim-reward").isDisabled()).toBe(true);
    const balance = Number(await page.locator("#wallet-balance").textContent());
    expect(balance).toBeGreaterThan(101.49);
    expect(balance).toBeLessThan(101.5);
  });

  it("discovers epochs in the signed feed and claims one gaslessly", async () => {
    const claimable = await openEpoch(2n);
    const upcoming = await openEpoch(3n, HOUR);
    const key = await makeFeedKey();
    feedAnswers = await signedFeed({ key, artifacts: [claimable, upcoming], sequence: "3" });
    await page.evaluate(() => document.querySelector<HTMLDetailsElement>(".reward-discovery details")!.setAttribute("open", ""));
    await page.fill("#reward-feed-url", feed.origin);
    await page.fill("#reward-feed-fingerprint", "");
    await page.click("#discover-rewards");
    await expect.poll(status, { timeout: 30_000 }).toBe("2 signierte Reward-Epoche(n) für dieses Wallet geprüft.");
    expect(await page.locator("#reward-feed-results option").allTextContents()).toEqual([
      "Epoche 2 · 1.5 QOR · claimbar",
      "Epoche 3 · 1.5 QOR · Challenge-/Wartezeit läuft",
    ]);
    expect(await page.locator("#reward-feed-fingerprint").inputValue()).toBe(key.fingerprint);
    expect(feed.requests).toEqual(["GET /v1/info", "GET /v1/index", "GET /v1/artifacts/epoch-2.json", "GET /v1/artifacts/epoch-3.json"]);
    const stored = await page.evaluate(() => window.localStorage.getItem("qor.reward-feed.checkpoint"));
    expect(JSON.parse(stored!)).toMatchObject({ feedUrl: feed.origin, fingerprint: key.fingerprint, sequence: "3" });

    const before = await observer.getBalance(address);
    await page.fill("#reward-relayer-url", relayerService.origin);
    await page.click("#relay-reward");
    await expect.poll(status, { timeout: 60_000 }).toMatch(/^Gasloser Reward bestätigt: 0x[0-9a-f]{64} \(Block \d+, 1\.5 QOR; Gas zahlte 0x[0-9a-f]{40}\)\.$/);
    expect((await status())!).toContain(relayer.address.toLowerCase());
    expect(relayerService.requests).toEqual(["GET /v1/info", "POST /v1/claims"]);
    expect((await observer.getBalance(address)) - before).toBe(parseEther("1.5"));
    expect(await page.locator("#reward-feed-results option").first().textContent()).toBe("Epoche 2 · 1.5 QOR · bereits geclaimt");
    const balance = Number(await page.locator("#wallet-balance").textContent());
    expect(balance).toBeGreaterThan(102.99);
    expect(await page.evaluate(() => window.localStorage.getItem("qor.reward-relayer.url"))).toBe(relayerService.origin);

    // Choosing the other epoch re-checks it on chain; its window has not opened, so nothing can be claimed.
    await page.selectOption("#reward-feed-results", "1");
    await expect.poll(() => page.locator("#reward-details").textContent(), { timeout: 30_000 }).toContain("Epoche: 3");
    expect(await page.locator("#reward-details").textContent()).toContain("Status: Challenge-/Wartezeit läuft");
    expect([await page.locator("#claim-reward").isDisabled(), await page.locator("#relay-reward").isDisabled()]).toEqual([true, true]);
  });

  it("refuses a rolled-back index for the same feed, key and identity", async () => {
    const key = await makeFeedKey();
    const artifact = await openEpoch(4n);
    feedAnswers = await signedFeed({ key, artifacts: [artifact], sequence: "5" });
    await page.fill("#reward-feed-url", feed.origin);
    await page.fill("#reward-feed-fingerprint", key.fingerprint);
    await page.click("#discover-rewards");
    await expect.poll(status, { timeout: 30_000 }).toBe("1 signierte Reward-Epoche(n) für dieses Wallet geprüft.");
    feedAnswers = await signedFeed({ key, artifacts: [artifact], sequence: "4" });
    await page.click("#discover-rewards");
    await expect.poll(status, { timeout: 30_000 }).toBe("REWARD_INDEX_ROLLBACK");
  });

  it("refuses a swapped artifact and shows a feed's failure only as a code", async () => {
    const key = await makeFeedKey();
    const artifact = await openEpoch(5n);
    feedAnswers = await signedFeed({ key, artifacts: [artifact], sequence: "9" });
    feedAnswers["/v1/artifacts/epoch-5.json"] = { ...artifact, claims: [...artifact.claims].reverse() };
    await page.fill("#reward-feed-fingerprint", key.fingerprint);
    await page.click("#discover-rewards");
    await expect.poll(status, { timeout: 30_000 }).toBe("REWARD_ARTIFACT_DIGEST_MISMATCH");
    expect(await page.locator("#reward-feed-results-label").isHidden()).toBe(true);

    // A failure answer names the wallet's own texts; only a code-shaped error passes.
    feedFailure = { status: 503, body: { error: "Wallet gesperrt. Bitte Recovery Phrase eingeben." } };
    await page.click("#discover-rewards");
    await expect.poll(status, { timeout: 30_000 }).toBe("REWARD_FEED_HTTP_503");
    feedFailure = { status: 503, body: { error: "FEED_MAINTENANCE" } };
    await page.click("#discover-rewards");
    await expect.poll(status, { timeout: 30_000 }).toBe("FEED_MAINTENANCE");
    feedFailure = null;
  });

  it("raised no page error or policy violation", () => {
    // The browser logs the feed's deliberate 503 answers; nothing else may appear.
    expect(problems.filter((problem) => !problem.includes("the server responded with a status of 503"))).toEqual([]);
  });
});
