// A computing job in the desktop window: the page's card fetches a signed job from the fake contributor
// service on 127.0.0.1:8790, solves it in the "qor-contributor" worker inside WebKitGTK and shows the
// verified credit; the same strict signature rules refuse a job signed by another key, and a failure
// answer's free text is not shown. The service's key starts with a zero byte, which WebKitGTK's own
// Ed25519 import refuses: the page must still verify.
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";
import { startFakeContributorService, type FakeContributorService } from "../support/fake-contributor-service.ts";
import { makeIssuerKeyStartingWithZero } from "../../test/support/contributor-issuer.ts";
import { CONTRIBUTOR_KEYSTORE, CONTRIBUTOR_PAYOUT } from "../support/contributor-wallet.ts";

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("computing jobs in the desktop window", () => {
  let window: DesktopSession;
  let service: FakeContributorService;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    service = await startFakeContributorService(8790, "127.0.0.1", makeIssuerKeyStartingWithZero());
    service.configure({ difficultyBits: 16 });
    window = await startDesktopSession();
    await window.navigate(walletPage);
    const saved = await window.executeAsync<{ answer: unknown }>(
      `const [json, done] = arguments;
       invokeCommand("keystore_save", { json }).then(() => done({ answer: "saved" }), (error) => done({ answer: String(error) }));`,
      CONTRIBUTOR_KEYSTORE,
    );
    expect(saved.answer).toBe("saved");
    // A fresh load reads the stored wallet and opens the mining view.
    // The old document is marked, so the wait below cannot be met by it before the reload begins.
    await window.execute(`window.qorBeforeReload = true; location.hash = "#wallet-mining"; location.reload();`);
    await waitForPage(
      window,
      `return [window.qorBeforeReload === undefined, document.readyState, document.getElementById("lock-state")?.textContent]`,
      [true, "complete", "Gesperrt"],
    );
  });

  afterAll(async () => {
    await window?.quit();
    await service?.close();
  });

  const read = (script: string) => window.execute<unknown>(script);
  const startJob = () =>
    window.execute(`
      const consent = document.getElementById("contributor-consent");
      consent.checked = true;
      consent.dispatchEvent(new Event("change"));
      document.getElementById("start-contributor").click();`);

  it("runs a job from the signed offer to the verified credit on the card", async () => {
    // The desktop page is not served from loopback, so no service is filled in: the user types one.
    await waitForPage(window, `return document.getElementById("contributor-state").textContent`, "Nicht verfügbar");
    expect(await read(`return document.getElementById("contributor-url").value`)).toBe("");
    await window.execute(`
      const field = document.getElementById("contributor-url");
      field.value = "http://127.0.0.1:8790";
      field.dispatchEvent(new Event("input"));`);
    await waitForPage(window, `return document.getElementById("contributor-state").textContent`, "Bereit");
    await startJob();
    await waitForPage(window, `return document.getElementById("contributor-state").textContent`, "Aus", 60_000);
    const status = (await read(`return document.getElementById("status").textContent`)) as string;
    expect(status).toMatch(/^Contributor-Gutschrift verifiziert: qor_credit_[0-9a-f]{64}$/);
    const lines = ((await read(`return document.getElementById("contributor-metrics").textContent`)) as string).split("\n");
    expect(lines[0]).toBe(`Job: ${service.jobs.at(-1)!.jobId}`);
    expect(lines.slice(-3)).toEqual(["Gutschrift: 1.25 QOR", "Offen für Reward-Epochen: 1.25 QOR", `Reward-Adresse: ${CONTRIBUTOR_PAYOUT}`]);
    expect(await read(`return document.getElementById("contributor-fingerprint").value`)).toBe(service.key.fingerprint);
    await window.execute(`document.getElementById("contributor-metrics").scrollIntoView({ block: "center" })`);
    await window.screenshot("contributor/desktop-credit");
  });

  it.each([
    ["a job signed by another key", "jobs", { kind: "other-key" }, "INVALID_JOB_SIGNATURE"],
    // A failure's text passes only as a code; this one would read as the wallet's own.
    ["a failure whose error poses as the wallet's own text", "info", { kind: "status", status: 503, body: '{"error":"Contributor-Gutschrift verifiziert: qor_credit_1"}' }, "CONTRIBUTOR_HTTP_503"],
  ] as const)("refuses %s", async (_name, path, fault, code) => {
    service.fail(path, fault);
    await startJob();
    await waitForPage(window, `return document.getElementById("status").textContent`, code, 20_000);
    expect(await read(`return document.getElementById("contributor-state").textContent`)).toBe("Aus");
  });
});
