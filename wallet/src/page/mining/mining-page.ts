// The Block-Miner card of the wallet page: its controls, its start with the wallet's own address as
// the default payout, and the controller's events as German texts. In the desktop shell it mines
// natively through the bridge, in a browser with the web worker.

import { formatEther } from "ethers";
import { MiningController } from "../../features/mining/mining-controller";
import { nativeMiningWorkerFactory } from "../../features/mining/native-mining-bridge";
import { errorMessage } from "../../features/mining/error-message";

export const NOT_CONFIGURED_TEXT =
  "Mining ist für dieses Netzwerk noch nicht eingerichtet. Einen verfügbaren Zugang kannst du in der Verbindungskonfiguration eintragen.";
export const WAITING_TEXT = "Warte auf geprüfte Blockvorlage …";

export interface MiningPageOptions {
  readonly wallet: { getAddress(): Promise<string> };
  readonly elements: ReadonlyMap<string, HTMLElement>;
  readonly setStatus: (text: string, isError?: boolean) => void;
  /** The page's window, for "pagehide". */
  readonly window?: EventTarget;
  /** A controller of the caller's; by default one with the native bridge in the desktop shell. */
  readonly controller?: MiningController;
}

export interface MiningPage {
  stop(reason: string): void;
}

const LOCKABLE = ["mining-api", "mining-chain", "mining-genesis", "mining-payout", "mining-cpu", "mining-minutes"] as const;

/** Wei as QOR in the library's ether form: at least one fraction digit ("1.0", "0.5"). */
export function formatMiningReward(rewardWei: unknown): string {
  return formatEther(BigInt(String(rewardWei)));
}


export function createMiningPage(options: MiningPageOptions): MiningPage {
  const { wallet, elements, setStatus } = options;
  const input = (id: string) => elements.get(id) as HTMLInputElement;
  const button = (id: string) => elements.get(id) as HTMLButtonElement;
  const state = elements.get("mining-state") as HTMLElement;
  const metrics = elements.get("mining-metrics") as HTMLElement;
  const consent = input("mining-consent");
  const startButton = button("start-mining");
  const stopButton = button("stop-mining");
  const createWorker = nativeMiningWorkerFactory();
  const controller = options.controller ?? new MiningController(createWorker ? { createWorker } : {});

  let startToken: object | null = null;
  let confirmation = "";

  const refresh = () => {
    const busy = controller.running || startToken !== null;
    const networkMissing = ["mining-api", "mining-chain", "mining-genesis"].some((id) => input(id).value.trim() === "");
    startButton.disabled = busy || !consent.checked || networkMissing;
    stopButton.disabled = !busy;
    for (const id of LOCKABLE) input(id).disabled = busy;
  };

  const showState = (active: boolean) => {
    state.textContent = active ? "Aktiv" : "Aus";
    state.classList.toggle("off", !active);
  };

  const stop = (reason: string) => {
    startToken = null;
    controller.stop(reason);
    consent.checked = false;
    refresh();
  };

  const start = async () => {
    if (controller.running || startToken !== null) return;
    const token = {};
    startToken = token;
    refresh();
    try {
      const payout = input("mining-payout").value.trim() || (await wallet.getAddress());
      if (startToken !== token || !consent.checked) return;
      await controller.start({
        consent: true,
        payout,
        apiUrl: input("mining-api").value.trim(),
        chainId: input("mining-chain").value.trim(),
        genesisHash: input("mining-genesis").value.trim(),
        cpuPercent: Number(input("mining-cpu").value),
        maxMinutes: Number(input("mining-minutes").value),
      });
      if (startToken !== token) return;
      confirmation = "";
      showState(true);
      metrics.textContent = `Auszahlung: ${payout}\n${WAITING_TEXT}`;
    } catch (error) {
      if (startToken !== token) return;
      stop("start-failed");
      setStatus(errorMessage(error), true);
    } finally {
      if (startToken === token) startToken = null;
      refresh();
    }
  };

  const detailOf = (event: Event) => (event as CustomEvent<Record<string, unknown>>).detail;
  controller.addEventListener("metrics", (event) => {
    const { height, attempts, submitted } = detailOf(event);
    const lines = [`Blockhöhe: ${height}`, `Hashversuche: ${attempts}`, `Eingereichte Kandidaten: ${submitted}`];
    if (confirmation) lines.push(confirmation);
    metrics.textContent = lines.join("\n");
  });
  controller.addEventListener("candidate", (event) => {
    setStatus(`Mining-Kandidat für Block ${detailOf(event).height} eingereicht. Stake-Bestätigung und Auszahlung stehen aus.`);
  });
  controller.addEventListener("confirmed", (event) => {
    const { height, rewardWei } = detailOf(event);
    confirmation = `Block ${height} bestätigt: ${formatMiningReward(rewardWei)} QOR Mining-Vergütung`;
    metrics.textContent = confirmation;
    setStatus(confirmation);
  });
  controller.addEventListener("stopped", (event) => {
    consent.checked = false;
    showState(false);
    refresh();
    setStatus(`Block-Miner gestoppt: ${detailOf(event).reason}`);
  });
  controller.addEventListener("worker-error", (event) => setStatus(String(detailOf(event).message), true));

  for (const id of ["mining-api", "mining-chain", "mining-genesis"]) input(id).addEventListener("input", refresh);
  consent.addEventListener("change", () => {
    if (consent.checked) refresh();
    else stop("consent-withdrawn");
  });
  startButton.addEventListener("click", () => void start());
  stopButton.addEventListener("click", () => stop("user"));
  (options.window ?? globalThis.window)?.addEventListener("pagehide", () => stop("page-hidden"));

  refresh();
  if (input("mining-api").value.trim() === "") metrics.textContent = NOT_CONFIGURED_TEXT;
  return Object.freeze({ stop });
}
