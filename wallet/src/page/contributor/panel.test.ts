// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ContributorController } from "../../features/contributor/controller";
import { createContributorWorker } from "../../features/contributor/job-run";
import { createContributorPanel } from "./panel";
import { startFakeContributorService, type FakeContributorService } from "../../../e2e/support/fake-contributor-service";

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const markup = readFileSync(resolve(import.meta.dirname, "../../../index.html"), "utf8");

/** The real worker's message handling, run in this thread with the same message shapes. */
class InProcessWorker extends EventTarget {
  private ended = false;
  private readonly handle = createContributorWorker((message) =>
    setTimeout(() => {
      if (!this.ended) this.dispatchEvent(new MessageEvent("message", { data: structuredClone(message) }));
    }, 0),
  );
  postMessage(data: unknown) {
    setTimeout(() => this.handle(structuredClone(data)), 0);
  }
  terminate() {
    this.ended = true;
    this.handle({ type: "stop", reason: "terminated" });
  }
}

async function until(holds: () => boolean, what: string, timeoutMs = 15_000, seen: () => unknown = () => undefined) {
  const deadline = Date.now() + timeoutMs;
  while (!holds()) {
    if (Date.now() > deadline) throw new Error(`waited for ${what}, saw ${JSON.stringify(seen())}`);
    await new Promise((done) => setTimeout(done, 10));
  }
}

describe("the contributor card", () => {
  let service: FakeContributorService;
  let otherService: FakeContributorService;
  beforeAll(async () => {
    service = await startFakeContributorService(0);
    otherService = await startFakeContributorService(0);
    service.configure({ difficultyBits: 12 });
  });
  afterAll(async () => {
    await service?.close();
    await otherService?.close();
  });

  let stored: Map<string, string>;
  let walletPresent: boolean;
  let status: { text: string; error: boolean };
  let panel: ReturnType<typeof createContributorPanel>;
  let controller: ContributorController;
  let shownStates: string[];
  const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
  const state = () => [byId("contributor-state").textContent, byId("contributor-state").classList.contains("off")];

  beforeEach(() => {
    document.body.innerHTML = markup.slice(markup.indexOf("<body"), markup.lastIndexOf("</body>") + 7);
    const elements = new Map<string, Element>();
    for (const node of document.querySelectorAll("[id]")) elements.set(node.id, node);
    stored = new Map();
    walletPresent = true;
    status = { text: "", error: false };
    byId<HTMLInputElement>("contributor-url").value = service.url;
    byId<HTMLInputElement>("contributor-fingerprint").value = "";
    controller = new ContributorController({ workerUrl: "in-process", Worker: InProcessWorker as never });
    panel = createContributorPanel({
      elements,
      controller,
      wallet: { hasWallet: async () => walletPresent, getAddress: async () => PAYOUT },
      storage: { setItem: (key: string, value: string) => void stored.set(key, value) },
      setStatus: (text, error = false) => (status = { text, error }),
      showError: (failure) => (status = { text: `${(failure as { code?: string }).code ?? ""}|${(failure as Error).message}`, error: true }),
    });
    panel.register({ document, window: window as unknown as Window });
    shownStates = [];
    const badge = byId("contributor-state");
    new MutationObserver(() => {
      if (shownStates.at(-1) !== badge.textContent) shownStates.push(badge.textContent ?? "");
    }).observe(badge, { childList: true, characterData: true, subtree: true });
  });

  const consentTo = (checked: boolean) => {
    const box = byId<HTMLInputElement>("contributor-consent");
    box.checked = checked;
    box.dispatchEvent(new Event("change"));
  };
  const typeInto = (id: string, value: string) => {
    const field = byId<HTMLInputElement>(id);
    field.value = value;
    field.dispatchEvent(new Event("input"));
  };
  const start = () => byId<HTMLButtonElement>("start-contributor").click();

  it("is ready for a loopback service without a fingerprint, and unavailable for a remote one", () => {
    expect(state()).toEqual(["Bereit", true]);
    consentTo(true);
    expect(byId<HTMLButtonElement>("start-contributor").disabled).toBe(false);
    typeInto("contributor-url", "https://jobs.example");
    expect(state()).toEqual(["Nicht verfügbar", true]);
    expect(byId("contributor-metrics").textContent).toContain("Für dieses Netzwerk sind noch keine zusätzlichen Rechenaufträge freigegeben.");
    expect(byId<HTMLButtonElement>("start-contributor").disabled).toBe(true);
    typeInto("contributor-fingerprint", service.key.fingerprint);
    expect(state()).toEqual(["Bereit", true]);
  });

  it("writes the sliders' values into their outputs", () => {
    typeInto("cpu-percent", "35");
    typeInto("max-minutes", "12");
    expect(byId("cpu-output").textContent).toBe("35 %");
    expect(byId("minutes-output").textContent).toBe("12 Minuten");
  });

  it("runs a job to its verified credit, learns the key on first use and then requires it", async () => {
    consentTo(true);
    start();
    // A 12-bit job is solved within its first slice: the card may pass "Aktiv" between two looks.
    await until(() => status.text.startsWith("Contributor-Gutschrift verifiziert: ") || status.error, "the credit", 15_000, () => [state(), status]);
    expect(status.error).toBe(false);
    const job = service.jobs.at(-1)!;
    const metrics = byId("contributor-metrics").textContent!.split("\n");
    expect(metrics.slice(0, 6)).toEqual([
      `Job: ${job.jobId}`,
      "Algorithmus: sha256-nonce/v1",
      "Schwierigkeit: 12 Bits",
      "Signierte Zusage: 1.25 QOR",
      "Reward-Kampagne: campaign-test-1",
      `Service-Key: ${service.key.fingerprint}`,
    ]);
    // The fingerprint field learnt the key; what was saved is the field as it was at the start.
    expect(byId<HTMLInputElement>("contributor-fingerprint").value).toBe(service.key.fingerprint);
    expect(Object.fromEntries(stored)).toEqual({ "qor.contributor.url": service.url, "qor.contributor.fingerprint": "" });
    expect(metrics.slice(-6)).toEqual([
      expect.stringMatching(/^Receipt: qor_work_[0-9a-f]{64}$/),
      "Status: accepted",
      expect.stringMatching(/^Credit: qor_credit_[0-9a-f]{64}$/),
      "Gutschrift: 1.25 QOR",
      expect.stringMatching(/^Offen für Reward-Epochen: [0-9.]+ QOR$/),
      `Reward-Adresse: ${PAYOUT}`,
    ]);
    expect(status.text).toBe(`Contributor-Gutschrift verifiziert: ${metrics.at(-4)!.slice("Credit: ".length)}`);
    expect(state()).toEqual(["Aus", true]);
    expect(shownStates).toEqual(["Bereit", "Job wird geprüft", "Aktiv", "Ergebnisprüfung", "Aus"]);
    expect(byId<HTMLInputElement>("contributor-consent").checked).toBe(false);

    // The next start saves and requires the learnt key: another service's key is refused.
    typeInto("contributor-url", otherService.url);
    consentTo(true);
    start();
    await until(() => status.error, "the refusal");
    expect(status.text).toBe("UNEXPECTED_SERVICE_KEY|UNEXPECTED_SERVICE_KEY");
    expect(stored.get("qor.contributor.fingerprint")).toBe(service.key.fingerprint);
    expect(state()).toEqual(["Aus", true]);
  });

  it("keeps a verified credit on the card when the reward summary then fails", async () => {
    consentTo(true);
    service.fail("rewards", { kind: "status", status: 503, body: "{}" });
    start();
    await until(() => status.error, "the summary failure");
    expect(status.text).toBe("CONTRIBUTOR_HTTP_503|CONTRIBUTOR_HTTP_503");
    const metrics = byId("contributor-metrics").textContent!;
    expect(metrics).toMatch(/Credit: qor_credit_[0-9a-f]{64}/);
    expect(metrics).toContain("Gutschrift: 1.25 QOR");
    expect(metrics).toContain("Reward-Übersicht nicht verfügbar: CONTRIBUTOR_HTTP_503");
    expect(state()).toEqual(["Aus", true]);
  });

  it("asks for a wallet first", async () => {
    walletPresent = false;
    consentTo(true);
    start();
    await until(() => status.error, "the refusal");
    expect(status.text).toBe("|Für Rewards muss zuerst ein Wallet eingerichtet werden");
    expect(state()).toEqual(["Aus", true]);
  });

  it("cancels a start that waits for the service without showing an error", async () => {
    service.fail("info", { kind: "slow", ms: 2_000 });
    consentTo(true);
    start();
    await until(() => state()[0] === "Job wird geprüft", "the request");
    start(); // a second click while the first start runs does nothing
    byId<HTMLButtonElement>("stop-contributor").click();
    expect(state()).toEqual(["Aus", true]);
    await new Promise((done) => setTimeout(done, 300));
    expect(status).toEqual({ text: "", error: false });
    expect(byId<HTMLButtonElement>("start-contributor").disabled).toBe(true);
  });

  it("stops a running job when consent is withdrawn", async () => {
    service.configure({ difficultyBits: 24 });
    try {
      consentTo(true);
      start();
      await until(() => state()[0] === "Aktiv", "the job to run");
      consentTo(false);
      expect(status).toEqual({ text: "Contributor-Worker gestoppt: consent-withdrawn", error: false });
      expect(state()).toEqual(["Bereit", true]);
    } finally {
      service.configure({ difficultyBits: 12 });
    }
  });

  it("shows a job that the service signed badly as its code", async () => {
    service.fail("jobs", { kind: "bad-signature" });
    consentTo(true);
    start();
    await until(() => status.error, "the refusal");
    expect(status.text).toBe("INVALID_JOB_SIGNATURE|INVALID_JOB_SIGNATURE");
    expect(state()).toEqual(["Aus", true]);
  });

  it.each([
    ["progress", "metrics", { jobId: "j-1", elapsedMs: 1_250, attempts: 5_000, hashesPerSecond: 4_000 }, null, "Job: j-1\nLaufzeit: 1.3 s\nSHA-256-Prüfungen: 5000\nRate: 4000/s"],
    ["a result of no active job", "completed", { jobId: "j-2", result: {} }, { text: "Contributor-Ergebnis gehört nicht zum aktiven Job.", error: true }, null],
    ["a worker failure with a code", "worker-error", { message: "job must be an object", code: "INVALID_JOB" }, { text: "INVALID_JOB: job must be an object", error: true }, null],
    ["a worker failure without a code", "worker-error", { message: "Script failed" }, { text: "Script failed", error: true }, null],
    ["a stop of the worker's own", "stopped", { reason: "time-limit" }, { text: "Contributor-Worker gestoppt: time-limit", error: false }, null],
  ])("shows %s", (_name, type, detail, shownStatus, shownMetrics) => {
    controller.dispatchEvent(new CustomEvent(type, { detail }));
    if (shownStatus) expect(status).toEqual(shownStatus);
    if (shownMetrics) expect(byId("contributor-metrics").textContent).toBe(shownMetrics);
  });

  it("stopContributor resets the card and never fails when nothing runs", () => {
    consentTo(true);
    panel.stopContributor("wallet-update");
    expect(state()).toEqual(["Aus", true]);
    expect(byId<HTMLInputElement>("contributor-consent").checked).toBe(false);
    expect(byId<HTMLButtonElement>("start-contributor").disabled).toBe(true);
    expect(byId<HTMLButtonElement>("stop-contributor").disabled).toBe(true);
  });
});
