// The page's one owner of a mining run: checks consent, visibility, limits, identity, address and
// battery, starts one worker (the web miner or the native bridge), enforces the deadline, turns the
// worker's mining events into its own events and stops the run for a fixed set of reasons.

import miningWorkerUrl from "./mining-worker.ts?worker&url";
import { validateMiningApiUrl, validateMiningIdentity } from "./mining-rules";
import { errorMessage } from "./error-message";

export { validateMiningApiUrl, validateMiningIdentity, verifyMiningTemplate } from "./mining-rules";

export const CONTROLLER_DESTROYED_TEXT = "Mining controller is destroyed";
export const CONSENT_REQUIRED_TEXT = "Explicit mining consent is required";
export const VISIBLE_PAGE_TEXT = "Mining requires a visible page";
export const ALREADY_RUNNING_TEXT = "Miner is already running or starting";
export const SESSION_LIMITS_TEXT = "Invalid mining session limits";
export const START_CANCELLED_TEXT = "Mining start was cancelled";
export const LOW_BATTERY_TEXT = "Mining requires at least 30% battery while unplugged";

export const MINING_WORKER_NAME = "qor-block-miner";
const MINUTE_MS = 60_000;

/** What the controller needs of a worker; a web worker and the native bridge both have it. */
export interface MiningWorkerLike extends EventTarget {
  postMessage(message: unknown): void;
  terminate(): void;
}

export interface BatteryLike extends EventTarget {
  readonly charging: boolean;
  readonly level: number;
}

interface DocumentLike extends EventTarget {
  readonly hidden: boolean;
}

interface NavigatorLike {
  getBattery?: () => Promise<BatteryLike>;
}

export interface MiningControllerOptions {
  readonly document?: DocumentLike;
  readonly navigator?: NavigatorLike;
  readonly Worker?: new (url: string | URL, options?: WorkerOptions) => MiningWorkerLike;
  readonly createWorker?: () => MiningWorkerLike;
}

export interface MiningStartOptions {
  readonly consent: unknown;
  readonly apiUrl: string;
  readonly chainId: string;
  readonly genesisHash: string;
  readonly payout: string;
  readonly cpuPercent?: unknown;
  readonly maxMinutes?: unknown;
}

/** Unplugged and under 30 per cent. */
export function isLowBattery(battery: { readonly charging: boolean; readonly level: number }): boolean {
  return !battery.charging && battery.level < 0.3;
}

// Whole numbers only: the native command takes a whole CPU share and whole milliseconds, and a
// whole number of minutes always gives whole milliseconds.
const wholeIn = (value: unknown, low: number, high: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;


export class MiningController extends EventTarget {
  private worker: MiningWorkerLike | null = null;
  private startToken: object | null = null;
  private destroyed = false;
  private battery: BatteryLike | null = null;
  private deadlineTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly document: DocumentLike;
  private readonly navigator: NavigatorLike;
  private readonly createWorker: () => MiningWorkerLike;
  private readonly onVisibility = () => {
    if (this.document.hidden) this.stop("page-hidden");
  };
  private readonly onBattery = () => {
    if (this.battery && isLowBattery(this.battery)) this.stop("low-battery");
  };

  constructor(options: MiningControllerOptions = {}) {
    super();
    this.document = options.document ?? (globalThis.document as DocumentLike);
    this.navigator = options.navigator ?? (globalThis.navigator as NavigatorLike);
    const WorkerClass = options.Worker ?? (globalThis.Worker as unknown as new (url: string | URL, options?: WorkerOptions) => MiningWorkerLike);
    this.createWorker =
      options.createWorker ?? (() => new WorkerClass(new URL(miningWorkerUrl, import.meta.url), { type: "module", name: MINING_WORKER_NAME }));
    this.document.addEventListener("visibilitychange", this.onVisibility);
  }

  get running(): boolean {
    return this.worker !== null;
  }

  async start(options: MiningStartOptions): Promise<void> {
    if (this.destroyed) throw new Error(CONTROLLER_DESTROYED_TEXT);
    if (options.consent !== true) throw new Error(CONSENT_REQUIRED_TEXT);
    if (this.document.hidden) throw new Error(VISIBLE_PAGE_TEXT);
    if (this.worker !== null || this.startToken !== null) throw new Error(ALREADY_RUNNING_TEXT);
    const { cpuPercent = 20, maxMinutes = 5 } = options;
    if (!wholeIn(cpuPercent, 5, 50) || !wholeIn(maxMinutes, 1, 15)) throw new Error(SESSION_LIMITS_TEXT);
    const identity = validateMiningIdentity(options);
    const origin = validateMiningApiUrl(options.apiUrl);

    const token = {};
    this.startToken = token;
    try {
      let battery: BatteryLike | null = null;
      try {
        if (typeof this.navigator?.getBattery === "function") battery = await this.navigator.getBattery();
      } catch {
        battery = null; // a failed question counts as no battery
      }
      if (this.startToken !== token || this.destroyed || this.document.hidden) throw new Error(START_CANCELLED_TEXT);
      if (battery && isLowBattery(battery)) throw new Error(LOW_BATTERY_TEXT);

      const worker = this.createWorker();
      this.worker = worker;
      worker.addEventListener("message", (event) => this.onWorkerMessage(worker, event as MessageEvent));
      worker.addEventListener("error", (event) => this.onWorkerError(worker, event as ErrorEvent));
      if (battery) {
        this.battery = battery;
        battery.addEventListener("chargingchange", this.onBattery);
        battery.addEventListener("levelchange", this.onBattery);
      }
      const maxDurationMs = maxMinutes * MINUTE_MS;
      this.deadlineTimer = setTimeout(() => this.stop("deadline"), maxDurationMs);
      worker.postMessage({
        type: "start",
        consent: true,
        apiUrl: origin,
        chainId: identity.chainId,
        genesisHash: identity.genesisHash,
        payout: identity.payout,
        cpuPercent,
        maxDurationMs,
      });
    } catch (error) {
      if (this.startToken === token) this.stop("start-failed");
      throw error;
    } finally {
      if (this.startToken === token) this.startToken = null;
    }
  }

  stop(reason = "user"): void {
    const active = this.worker !== null || this.startToken !== null;
    this.startToken = null;
    const worker = this.worker;
    this.worker = null;
    if (this.deadlineTimer !== null) clearTimeout(this.deadlineTimer);
    this.deadlineTimer = null;
    if (this.battery) {
      this.battery.removeEventListener("chargingchange", this.onBattery);
      this.battery.removeEventListener("levelchange", this.onBattery);
      this.battery = null;
    }
    worker?.terminate();
    if (active) this.dispatchEvent(new CustomEvent("stopped", { detail: { reason } }));
  }

  destroy(): void {
    this.destroyed = true;
    this.stop("destroyed");
    this.document.removeEventListener("visibilitychange", this.onVisibility);
  }

  private onWorkerMessage(worker: MiningWorkerLike, event: MessageEvent): void {
    if (worker !== this.worker) return;
    const data = event.data as { type?: unknown; reason?: unknown } | null;
    if (typeof data !== "object" || data === null || typeof data.type !== "string") return;
    if (data.type === "worker-error") {
      this.stop("worker-error");
      this.dispatchEvent(new CustomEvent("worker-error", { detail: data }));
    } else if (data.type === "stopped") {
      this.stop(typeof data.reason === "string" ? data.reason : "user");
    } else {
      this.dispatchEvent(new CustomEvent(data.type, { detail: data }));
    }
  }

  private onWorkerError(worker: MiningWorkerLike, event: ErrorEvent): void {
    if (worker !== this.worker) return;
    this.stop("worker-error");
    this.dispatchEvent(new CustomEvent("worker-error", { detail: { message: errorMessage(event) } }));
  }
}
