// The page's owner of one computing job: checks consent and limits, verifies the signed job, keeps the
// visibility, battery and deadline rules, runs the job in the "qor-contributor" worker and passes the
// worker's messages on as events.

import contributorWorkerUrl from "./contributor-worker.ts?worker&url";
import { CPU_PERCENT_TEXT, isCpuPercent } from "./job-run";
import { verifyJobEnvelope } from "./records";

export const CONTROLLER_TEXTS = Object.freeze({
  destroyed: "Contributor controller is destroyed",
  consent: "Explicit contributor consent is required",
  cpuPercent: CPU_PERCENT_TEXT,
  maxMinutes: "maxMinutes must be between 1 and 15",
  busy: "Contributor worker is already running or starting",
  hidden: "Contributor requires a visible page",
  cancelled: "Contributor start was cancelled",
  lowBattery: "Contributor will not start below 30% battery while unplugged",
  expired: "Contributor job has expired",
});

export interface BatteryStatus extends EventTarget {
  readonly charging: boolean;
  readonly level: number;
}

type NavigatorWithBattery = { getBattery?: () => Promise<BatteryStatus> };
type WorkerConstructor = new (url: string | URL, options?: WorkerOptions) => Worker;

export interface ContributorControllerOptions {
  readonly workerUrl?: string | URL;
  readonly document?: Document;
  readonly navigator?: NavigatorWithBattery;
  readonly Worker?: WorkerConstructor;
}

export interface ContributorStart {
  readonly consent: unknown;
  readonly cpuPercent?: number;
  readonly maxMinutes?: number;
  readonly envelope: unknown;
  readonly publicKeySpki: string | Uint8Array;
  readonly expectedIssuer?: string;
  readonly expectedKeyId?: string;
}

export const isLowBattery = (battery: Pick<BatteryStatus, "charging" | "level">): boolean => !battery.charging && battery.level < 0.3;

export async function readBattery(navigator: NavigatorWithBattery | undefined): Promise<BatteryStatus | null> {
  try {
    if (typeof navigator?.getBattery !== "function") return null;
    return (await navigator.getBattery()) ?? null;
  } catch {
    return null;
  }
}

export class ContributorController extends EventTarget {
  private worker: Worker | null = null;
  private jobId: string | null = null;
  private pending: symbol | null = null;
  private destroyed = false;
  private battery: BatteryStatus | null = null;
  private readonly onBatteryChange = () => {
    if (this.battery && isLowBattery(this.battery)) this.stop("low-battery");
  };
  private deadline: ReturnType<typeof setTimeout> | null = null;
  private readonly workerUrl: string | URL;
  private readonly document: Document | undefined;
  private readonly navigator: NavigatorWithBattery | undefined;
  private readonly WorkerClass: WorkerConstructor | undefined;
  private readonly onVisibility = () => {
    if (this.document?.visibilityState === "hidden") this.stop("page-hidden");
  };

  constructor(options: ContributorControllerOptions = {}) {
    super();
    this.workerUrl = options.workerUrl ?? contributorWorkerUrl;
    this.document = options.document ?? (typeof document === "undefined" ? undefined : document);
    this.navigator = options.navigator ?? (typeof navigator === "undefined" ? undefined : (navigator as NavigatorWithBattery));
    this.WorkerClass = options.Worker ?? (typeof Worker === "undefined" ? undefined : Worker);
    this.document?.addEventListener("visibilitychange", this.onVisibility);
  }

  get running(): boolean {
    return this.worker !== null;
  }

  private hidden(): boolean {
    return this.document?.visibilityState === "hidden";
  }

  async start({ consent, cpuPercent = 20, maxMinutes = 5, envelope, publicKeySpki, expectedIssuer, expectedKeyId }: ContributorStart): Promise<void> {
    if (this.destroyed) throw new Error(CONTROLLER_TEXTS.destroyed);
    if (consent !== true) throw new Error(CONTROLLER_TEXTS.consent);
    if (!isCpuPercent(cpuPercent)) throw new Error(CONTROLLER_TEXTS.cpuPercent);
    if (typeof maxMinutes !== "number" || !Number.isFinite(maxMinutes) || maxMinutes < 1 || maxMinutes > 15) throw new Error(CONTROLLER_TEXTS.maxMinutes);
    if (this.worker !== null || this.pending !== null) throw new Error(CONTROLLER_TEXTS.busy);
    if (this.hidden()) throw new Error(CONTROLLER_TEXTS.hidden);

    const token = Symbol("contributor start");
    this.pending = token;
    const stillCurrent = () => {
      if (this.destroyed || this.pending !== token || this.hidden()) throw new Error(CONTROLLER_TEXTS.cancelled);
    };
    try {
      const battery = await readBattery(this.navigator);
      stillCurrent();
      const job = await verifyJobEnvelope(envelope, publicKeySpki, {
        ...(expectedIssuer === undefined ? {} : { expectedIssuer }),
        ...(expectedKeyId === undefined ? {} : { expectedKeyId }),
      });
      stillCurrent();
      if (battery && isLowBattery(battery)) throw new Error(CONTROLLER_TEXTS.lowBattery);
      const runMs = Math.min(maxMinutes * 60_000, job.maxDurationMs, Date.parse(job.expiresAt) - Date.now());
      if (!(runMs > 0)) throw new Error(CONTROLLER_TEXTS.expired);
      if (!this.WorkerClass) throw new Error("Web workers are not available");

      const worker = new this.WorkerClass(this.workerUrl, { type: "module", name: "qor-contributor" });
      this.worker = worker;
      this.jobId = job.jobId;
      worker.addEventListener("message", (event: MessageEvent) => this.onMessage(worker, event.data));
      worker.addEventListener("error", (event: ErrorEvent) => {
        if (this.worker !== worker) return;
        this.stop("worker-error");
        this.emit("worker-error", { message: event.message || "Contributor worker failed" });
      });
      if (battery) {
        this.battery = battery;
        battery.addEventListener("levelchange", this.onBatteryChange);
        battery.addEventListener("chargingchange", this.onBatteryChange);
      }
      this.deadline = setTimeout(() => this.stop("deadline"), runMs);
      worker.postMessage({ type: "start", job, cpuPercent, maxDurationMs: runMs });
    } catch (failure) {
      if (this.pending === token) this.release();
      throw failure;
    } finally {
      if (this.pending === token) this.pending = null;
    }
  }

  private onMessage(worker: Worker, data: unknown): void {
    if (this.worker !== worker || data === null || typeof data !== "object") return;
    const message = data as { type?: unknown };
    if (typeof message.type !== "string") return;
    if (message.type === "worker-error") {
      this.stop("worker-error");
      this.emit("worker-error", data);
    } else if (message.type === "stopped") {
      this.release();
      this.emit("stopped", data);
    } else {
      this.emit(message.type, data);
    }
  }

  stop(reason = "user"): void {
    const wasPending = this.pending !== null;
    this.pending = null;
    if (this.worker === null && !wasPending) return;
    const jobId = this.jobId;
    this.release();
    this.emit("stopped", jobId === null ? { reason } : { reason, jobId });
  }

  destroy(): void {
    this.destroyed = true;
    this.stop("destroyed");
    this.document?.removeEventListener("visibilitychange", this.onVisibility);
  }

  private release(): void {
    this.worker?.terminate();
    this.worker = null;
    this.jobId = null;
    if (this.deadline !== null) clearTimeout(this.deadline);
    this.deadline = null;
    if (this.battery) {
      this.battery.removeEventListener("levelchange", this.onBatteryChange);
      this.battery.removeEventListener("chargingchange", this.onBatteryChange);
    }
    this.battery = null;
  }

  private emit(type: string, detail: unknown): void {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
}
