// The personal mining page: mining to a public address from the page's link, without any wallet,
// always in the web worker and only for the network this build approves.

import { formatMiningReward } from "./mining-page";
import { MiningController } from "../../features/mining/mining-controller";
import { parsePayoutLink, resolvePersonalMiningAccess, type PersonalMiningAccess } from "../../features/mining/personal-mining-access";
import { errorMessage } from "../../features/mining/error-message";

export const NO_ACCESS_TEXT = "Für dieses Paket ist kein freigegebener Mining-Zugang eingerichtet.";
export const STARTED_TEXT = "Prüfe Blockvorlage und Netzwerk. Mining läuft nur in diesem sichtbaren Tab.";

export interface PersonalMiningPageOptions {
  readonly document: Document;
  readonly window: EventTarget;
  /** The page address's query text. */
  readonly query: string;
  /** Reads the approved identity and the endpoints; may throw. */
  readonly readNetwork: () => { identity: Parameters<typeof resolvePersonalMiningAccess>[0]; endpoints: Parameters<typeof resolvePersonalMiningAccess>[1] };
  readonly controller?: MiningController;
}


export function startPersonalMiningPage(options: PersonalMiningPageOptions): void {
  const { document } = options;
  const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
  const network = byId<HTMLElement>("personal-network");
  const payoutField = byId<HTMLInputElement>("personal-payout");
  const cpu = byId<HTMLInputElement>("personal-cpu");
  const minutes = byId<HTMLInputElement>("personal-minutes");
  const consent = byId<HTMLInputElement>("personal-consent");
  const startButton = byId<HTMLButtonElement>("personal-start");
  const stopButton = byId<HTMLButtonElement>("personal-stop");
  const status = byId<HTMLElement>("personal-status");
  const metrics = byId<HTMLElement>("personal-metrics");
  const badge = byId<HTMLElement>("personal-mining-state");

  const controller = options.controller ?? new MiningController();
  let access: PersonalMiningAccess | null = null;
  let starting = false;
  let left = false;

  // A failure here skips only the rest of this step: the controls below are still wired.
  try {
    const { identity, endpoints } = options.readNetwork();
    access = resolvePersonalMiningAccess(identity, endpoints);
    network.textContent = access ? `QOR Testnet · ${access.chainId} · EVM ${access.evmChainId}` : NO_ACCESS_TEXT;
    payoutField.value = parsePayoutLink(options.query);
  } catch (error) {
    status.textContent = errorMessage(error);
  }

  const refresh = () => {
    const active = starting || controller.running;
    startButton.disabled = left || active || access === null || !consent.checked || payoutField.value.trim() === "";
    stopButton.disabled = !active;
    for (const field of [payoutField, cpu, minutes]) field.disabled = active;
    badge.textContent = active ? "Aktiv" : "Aus";
  };

  const stop = (reason: string) => {
    starting = false;
    controller.stop(reason);
    consent.checked = false;
    refresh();
  };

  const start = async () => {
    if (starting || controller.running || left || access === null || !consent.checked) return;
    starting = true;
    refresh();
    try {
      await controller.start({
        consent: true,
        apiUrl: access.apiUrl,
        chainId: access.chainId,
        genesisHash: access.genesisHash,
        payout: payoutField.value.trim(),
        cpuPercent: Number(cpu.value),
        maxMinutes: Number(minutes.value),
      });
      if (left) controller.stop("page-hidden");
      else status.textContent = STARTED_TEXT;
    } catch (error) {
      stop("start-failed");
      status.textContent = errorMessage(error);
    } finally {
      starting = false;
      refresh();
    }
  };

  const detailOf = (event: Event) => (event as CustomEvent<Record<string, unknown>>).detail;
  controller.addEventListener("metrics", (event) => {
    const { height, attempts, submitted } = detailOf(event);
    metrics.textContent = `Blockhöhe: ${height}\nHashversuche: ${attempts}\nEingereichte Kandidaten: ${submitted}`;
  });
  controller.addEventListener("candidate", (event) => {
    status.textContent = `Kandidat für Block ${detailOf(event).height} eingereicht; Stake-Bestätigung und Auszahlung stehen aus.`;
  });
  controller.addEventListener("confirmed", (event) => {
    const { height, rewardWei } = detailOf(event);
    status.textContent = `Block ${height} bestätigt: ${formatMiningReward(rewardWei)} Test-QOR an deine Adresse.`;
  });
  controller.addEventListener("worker-error", (event) => {
    status.textContent = String(detailOf(event).message);
  });
  controller.addEventListener("stopped", (event) => {
    starting = false;
    consent.checked = false;
    refresh();
    status.textContent = `Mining beendet: ${detailOf(event).reason}`;
  });

  payoutField.addEventListener("input", refresh);
  consent.addEventListener("change", () => {
    if (consent.checked) refresh();
    else stop("consent-withdrawn");
  });
  startButton.addEventListener("click", () => void start());
  stopButton.addEventListener("click", () => stop("user"));
  options.window.addEventListener(
    "pagehide",
    () => {
      left = true;
      stop("page-hidden");
      controller.destroy();
    },
    { once: true },
  );
  refresh();
}
