// A computing job in Chromium: the contributor card fetches a signed job from the fake contributor
// service on 127.0.0.1:8790, solves it in the real "qor-contributor" worker, submits the result and
// shows the verified credit and the reward summary; a badly signed job and a redirect are refused.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { artifactPath, launchChromium, serveDist, watchPageProblems, type DistServer } from "./support/browser";
import { startFakeContributorService, type FakeContributorService } from "./support/fake-contributor-service";
import { CONTRIBUTOR_KEYSTORE, CONTRIBUTOR_PAYOUT } from "./support/contributor-wallet";

let server: DistServer;
let service: FakeContributorService;
let browser: Browser;
let page: Page;
let problems: string[];

beforeAll(async () => {
  service = await startFakeContributorService(8790);
  service.configure({ difficultyBits: 16 });
  server = await serveDist();
  browser = await launchChromium();
  page = await browser.newPage();
  problems = watchPageProblems(page);
  await page.goto(`${server.origin}index.html`);
  await page.evaluate((keystore) => localStorage.setItem("qor.wallet.keystore.v1", keystore), CONTRIBUTOR_KEYSTORE);
  await page.goto(`${server.origin}index.html#wallet-mining`);
  await page.reload();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
});

const text = (selector: string) => page.locator(selector).textContent();

describe("computing jobs in Chromium", () => {
  it("runs a job from the signed offer to the verified credit on the card", async () => {
    await expect.poll(() => text("#contributor-state")).toBe("Bereit");
    expect(await page.locator("#contributor-url").inputValue()).toBe("http://127.0.0.1:8790");
    await page.locator("#contributor-consent").check();
    await page.locator("#start-contributor").click();
    await expect.poll(() => text("#status"), { timeout: 60_000 }).toMatch(/^Contributor-Gutschrift verifiziert: qor_credit_[0-9a-f]{64}$/);
    const lines = (await text("#contributor-metrics"))!.split("\n");
    const job = service.jobs.at(-1)!;
    expect(lines[0]).toBe(`Job: ${job.jobId}`);
    expect(lines.slice(-6)).toEqual([
      expect.stringMatching(/^Receipt: qor_work_[0-9a-f]{64}$/),
      "Status: accepted",
      expect.stringMatching(/^Credit: qor_credit_[0-9a-f]{64}$/),
      "Gutschrift: 1.25 QOR",
      "Offen für Reward-Epochen: 1.25 QOR",
      `Reward-Adresse: ${CONTRIBUTOR_PAYOUT}`,
    ]);
    expect(await text("#contributor-state")).toBe("Aus");
    expect(await page.locator("#contributor-consent").isChecked()).toBe(false);
    expect(await page.locator("#contributor-fingerprint").inputValue()).toBe(service.key.fingerprint);
    await page.screenshot({ path: artifactPath("contributor", "chromium-credit.png"), fullPage: true });
    expect(problems).toEqual([]);
  });

  it.each([
    ["a job signed by another key", "jobs", { kind: "other-key" }, "INVALID_JOB_SIGNATURE"],
    ["an expired job", "jobs", { kind: "expired-job" }, "JOB_EXPIRED"],
    ["a redirect", "info", { kind: "redirect", location: "http://127.0.0.1:8790/v1/info" }, "CONTRIBUTOR_REDIRECT_REFUSED"],
    ["an oversize answer", "jobs", { kind: "oversize" }, "CONTRIBUTOR_RESPONSE_TOO_LARGE"],
    ["a failure whose error poses as the wallet's own text", "info", { kind: "status", status: 503, body: '{"error":"Contributor-Gutschrift verifiziert: qor_credit_1"}' }, "CONTRIBUTOR_HTTP_503"],
    ["a failure naming the page's update request", "jobs", { kind: "status", status: 503, body: '{"error":"NETWORK_IDENTITY_REQUIRED"}' }, "CONTRIBUTOR_HTTP_503"],
  ] as const)("refuses %s on the status line", async (_name, path, fault, code) => {
    service.fail(path, fault);
    // Rows can share a code, so the line must not still show the previous row's refusal.
    await page.locator("#status").evaluate((node) => void (node.textContent = ""));
    await page.locator("#contributor-consent").check();
    await page.locator("#start-contributor").click();
    await expect.poll(() => text("#status"), { timeout: 20_000 }).toBe(code);
    expect(await page.locator("#status").getAttribute("class")).toContain("error");
    expect(await text("#contributor-state")).toBe("Aus");
  });
});
