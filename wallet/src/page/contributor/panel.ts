// The wallet page's computing-job card: service and key fields, consent, CPU share and run length,
// starting a job through the client and the controller, and showing the verified credit and the
// reward still open for the payout address.

import { describeFailure, type SetStatus, type ShowError } from "../status-line";
import { formatWei } from "../format";
import { isLoopbackHost } from "../endpoints";
import { ContributorClient, type FetchImplementation, type JobAnswer, type RewardSummary } from "../../features/contributor/client";
import type { ContributorController } from "../../features/contributor/controller";
import type { ContributorResult } from "../../features/contributor/records";

export const CONTRIBUTOR_URL_KEY = "qor.contributor.url";
export const CONTRIBUTOR_FINGERPRINT_KEY = "qor.contributor.fingerprint";

export const PANEL_TEXTS = Object.freeze({
  off: "Aus",
  active: "Aktiv",
  ready: "Bereit",
  unavailable: "Nicht verfügbar",
  checkingJob: "Job wird geprüft",
  checkingResult: "Ergebnisprüfung",
  unavailableDetail:
    "Für dieses Netzwerk sind noch keine zusätzlichen Rechenaufträge freigegeben. Web-Mining ist über den QOR Block-Miner verfügbar.",
  noWallet: "Für Rewards muss zuerst ein Wallet eingerichtet werden",
  foreignResult: "Contributor-Ergebnis gehört nicht zum aktiven Job.",
  stopped: "Contributor-Worker gestoppt: ",
  verified: "Contributor-Gutschrift verifiziert: ",
  summaryUnavailable: "Reward-Übersicht nicht verfügbar: ",
});

export interface ContributorPanelOptions {
  readonly elements: ReadonlyMap<string, Element>;
  readonly controller: ContributorController;
  readonly wallet: { hasWallet(): Promise<boolean>; getAddress(): Promise<string> };
  readonly storage: Pick<Storage, "setItem"> | null | undefined;
  readonly setStatus: SetStatus;
  readonly showError: ShowError;
  readonly fetch?: FetchImplementation;
}

export interface ContributorPanel {
  /** Cancels a start in progress, stops the controller and resets the card; never fails. */
  stopContributor(reason: string): void;
  updateContributorControls(): void;
  /** Wires the card's handlers once, and sets its controls from the fields at once. */
  register(page: { document: Document; window: Window }): void;
}

interface ActiveJob extends JobAnswer {
  readonly client: ContributorClient;
}

function eitherSignal(first: AbortSignal | null | undefined, second: AbortSignal): AbortSignal {
  if (!first) return second;
  if (typeof AbortSignal.any === "function") return AbortSignal.any([first, second]);
  const both = new AbortController();
  for (const signal of [first, second]) {
    if (signal.aborted) both.abort(signal.reason);
    else signal.addEventListener("abort", () => both.abort(signal.reason), { once: true });
  }
  return both.signal;
}

function isLoopbackAddress(text: string): boolean {
  try {
    return isLoopbackHost(new URL(text).hostname);
  } catch {
    return false;
  }
}

export function createContributorPanel(options: ContributorPanelOptions): ContributorPanel {
  const { elements, controller, wallet, storage, setStatus, showError } = options;
  const fetchImplementation: FetchImplementation = options.fetch ?? ((input, init) => fetch(input, init));
  const el = <T extends Element>(id: string) => elements.get(id) as T | undefined;
  const stateBadge = el<HTMLElement>("contributor-state");
  const urlField = el<HTMLInputElement>("contributor-url");
  const fingerprintField = el<HTMLInputElement>("contributor-fingerprint");
  const consent = el<HTMLInputElement>("contributor-consent");
  const cpuPercent = el<HTMLInputElement>("cpu-percent");
  const cpuOutput = el<HTMLElement>("cpu-output");
  const maxMinutes = el<HTMLInputElement>("max-minutes");
  const minutesOutput = el<HTMLElement>("minutes-output");
  const startButton = el<HTMLButtonElement>("start-contributor");
  const stopButton = el<HTMLButtonElement>("stop-contributor");
  const metrics = el<HTMLElement>("contributor-metrics");

  let startAbort: AbortController | null = null;
  let active: ActiveJob | null = null;
  let lastMetrics = "";

  const setState = (text: string, off?: boolean) => {
    if (!stateBadge) return;
    stateBadge.textContent = text;
    if (off !== undefined) stateBadge.classList.toggle("off", off);
  };
  const showMetrics = (text: string) => {
    if (metrics) metrics.textContent = text;
  };
  const setButtons = (startDisabled: boolean, stopDisabled: boolean) => {
    if (startButton) startButton.disabled = startDisabled;
    if (stopButton) stopButton.disabled = stopDisabled;
  };

  const updateContributorControls = () => {
    const address = (urlField?.value ?? "").trim();
    const fingerprint = (fingerprintField?.value ?? "").trim();
    const available = address !== "" && (fingerprint !== "" || isLoopbackAddress(address));
    const idle = !controller.running && startAbort === null;
    if (startButton) startButton.disabled = !(available && consent?.checked === true && idle);
    if (!idle) return;
    if (available) {
      setState(PANEL_TEXTS.ready);
    } else {
      setState(PANEL_TEXTS.unavailable);
      showMetrics(PANEL_TEXTS.unavailableDetail);
    }
  };

  const stopContributor = (reason: string) => {
    startAbort?.abort();
    startAbort = null;
    controller.stop(reason);
    if (consent) consent.checked = false;
    setButtons(true, true);
    if (!controller.running) setState(PANEL_TEXTS.off, true);
  };

  const start = async () => {
    if (startAbort !== null || controller.running) return;
    const abort = new AbortController();
    startAbort = abort;
    setButtons(true, false);
    try {
      if (!(await wallet.hasWallet())) throw new Error(PANEL_TEXTS.noWallet);
      if (abort.signal.aborted) return;
      const serviceUrl = urlField?.value ?? "";
      const expectedFingerprint = fingerprintField?.value ?? "";
      const minutes = Number(maxMinutes?.value);
      const client = new ContributorClient({
        serviceUrl,
        expectedFingerprint,
        fetchImplementation: (input, init) => fetchImplementation(input, { ...init, signal: eitherSignal(init.signal, abort.signal) }),
      });
      storage?.setItem(CONTRIBUTOR_URL_KEY, serviceUrl);
      storage?.setItem(CONTRIBUTOR_FINGERPRINT_KEY, expectedFingerprint);
      setState(PANEL_TEXTS.checkingJob);
      const payoutAddress = await wallet.getAddress();
      if (abort.signal.aborted) return;
      const answer = await client.requestJob({ payoutAddress, maxDurationMs: minutes * 60_000 });
      if (abort.signal.aborted) return;
      // Trust on first use on loopback: the key seen now is the one required from the next start on.
      if (expectedFingerprint.trim() === "" && fingerprintField) fingerprintField.value = answer.info.publicKeyFingerprint;
      active = { client, ...answer };
      await controller.start({
        consent: consent?.checked === true,
        cpuPercent: Number(cpuPercent?.value),
        maxMinutes: minutes,
        envelope: answer.envelope,
        publicKeySpki: answer.info.publicKeySpki,
        expectedIssuer: answer.info.issuer,
        expectedKeyId: answer.info.keyId,
      });
      setButtons(true, false);
      setState(PANEL_TEXTS.active, false);
      lastMetrics = [
        `Job: ${answer.job.jobId}`,
        `Algorithmus: ${answer.job.algorithm}`,
        `Schwierigkeit: ${answer.job.difficultyBits} Bits`,
        `Signierte Zusage: ${formatWei(answer.rewardOffer.rewardAmountWei)} QOR`,
        `Reward-Kampagne: ${answer.rewardOffer.campaignId}`,
        `Service-Key: ${answer.info.publicKeyFingerprint}`,
      ].join("\n");
      showMetrics(lastMetrics);
    } catch (failure) {
      if (startAbort === abort) {
        active = null;
        setState(PANEL_TEXTS.off, true);
        showError(failure);
      }
    } finally {
      if (startAbort === abort) {
        startAbort = null;
        setButtons(!(consent?.checked === true && !controller.running), !controller.running);
      }
    }
  };

  const onCompleted = async (detail: { jobId?: unknown; result?: unknown }) => {
    const context = active;
    if (!context || context.job.jobId !== detail.jobId) {
      setStatus(PANEL_TEXTS.foreignResult, true);
      return;
    }
    setState(PANEL_TEXTS.checkingResult);
    try {
      const { receipt, credit } = await context.client.submitResult({
        job: context.job,
        result: detail.result as ContributorResult,
        rewardOffer: context.rewardOffer,
        info: context.info,
      });
      // The credit is verified whatever the summary request does next: it stays on the card.
      let summary: RewardSummary | null = null;
      let summaryFailure: unknown = null;
      try {
        summary = await context.client.getRewardSummary(credit.payoutAddress);
      } catch (failure) {
        summaryFailure = failure;
      }
      const lines = [
        lastMetrics,
        `Receipt: ${receipt.receiptId}`,
        `Status: ${receipt.status}`,
        `Credit: ${credit.creditId}`,
        `Gutschrift: ${formatWei(credit.rewardAmountWei)} QOR`,
        summary ? `Offen für Reward-Epochen: ${formatWei(summary.pendingWei)} QOR` : `${PANEL_TEXTS.summaryUnavailable}${describeFailure(summaryFailure)}`,
        `Reward-Adresse: ${credit.payoutAddress}`,
      ];
      showMetrics(lines.filter((line) => line !== "").join("\n"));
      if (summaryFailure === null) setStatus(`${PANEL_TEXTS.verified}${credit.creditId}`);
      else showError(summaryFailure);
    } catch (failure) {
      showError(failure);
    } finally {
      // A job started while this one was being submitted keeps its own context and state.
      if (active === context) active = null;
      if (active === null && startAbort === null && !controller.running) setState(PANEL_TEXTS.off, true);
    }
  };

  const register = ({ document, window }: { document: Document; window: Window }) => {
    cpuPercent?.addEventListener("input", () => {
      if (cpuOutput) cpuOutput.textContent = `${cpuPercent.value} %`;
    });
    maxMinutes?.addEventListener("input", () => {
      if (minutesOutput) minutesOutput.textContent = `${maxMinutes.value} Minuten`;
    });
    urlField?.addEventListener("input", updateContributorControls);
    fingerprintField?.addEventListener("input", updateContributorControls);
    consent?.addEventListener("change", () => {
      if (!consent.checked) stopContributor("consent-withdrawn");
      updateContributorControls();
    });
    startButton?.addEventListener("click", () => void start());
    stopButton?.addEventListener("click", () => stopContributor("user"));
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") stopContributor("page-hidden");
    });
    window.addEventListener("pagehide", () => stopContributor("page-hidden"));

    const on = (type: string, handle: (detail: Record<string, unknown>) => void) =>
      controller.addEventListener(type, (event) => handle(((event as CustomEvent).detail ?? {}) as Record<string, unknown>));
    on("metrics", (detail) => {
      lastMetrics = [
        `Job: ${String(detail.jobId)}`,
        `Laufzeit: ${(Number(detail.elapsedMs) / 1000).toFixed(1)} s`,
        `SHA-256-Prüfungen: ${String(detail.attempts)}`,
        `Rate: ${String(detail.hashesPerSecond)}/s`,
      ].join("\n");
      showMetrics(lastMetrics);
    });
    on("completed", (detail) => void onCompleted(detail));
    on("stopped", (detail) => {
      setButtons(true, true);
      if (consent) consent.checked = false;
      if (detail.reason === "solved") {
        setState(PANEL_TEXTS.checkingResult);
        return;
      }
      active = null;
      setState(PANEL_TEXTS.off, true);
      setStatus(`${PANEL_TEXTS.stopped}${String(detail.reason)}`);
    });
    on("worker-error", (detail) => {
      active = null;
      const message = String(detail.message ?? "");
      setStatus(typeof detail.code === "string" && detail.code !== "" ? `${detail.code}: ${message}` : message, true);
    });
    updateContributorControls();
  };

  return Object.freeze({ stopContributor, updateContributorControls, register });
}
