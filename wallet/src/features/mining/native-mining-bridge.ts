// Runs a mining session in the desktop host's native miner behind the worker shape the controller
// expects: `mining_start` and `mining_stop` for one session id, and that session's `qor-mining`
// events delivered as worker messages.

import { invokeCommand as desktopInvoke, isDesktopShell, listenEvent as desktopListen, type InvokeCommand, type EventHandler, type Unsubscribe } from "../../base/desktop-bridge";
import type { MiningWorkerLike } from "./mining-controller";
import { errorMessage } from "./error-message";

export const MINING_EVENT = "qor-mining";

export interface NativeMiningBridgeOptions {
  readonly invokeCommand?: InvokeCommand;
  readonly listenEvent?: (name: string, handler: EventHandler) => Promise<Unsubscribe>;
  readonly sessionId?: string;
}


export class NativeMiningBridge extends EventTarget implements MiningWorkerLike {
  readonly sessionId: string;
  private readonly invoke: InvokeCommand;
  private readonly listen: (name: string, handler: EventHandler) => Promise<Unsubscribe>;
  private terminated = false;
  private started = false;
  private unsubscribe: Unsubscribe | null = null;

  constructor(options: NativeMiningBridgeOptions = {}) {
    super();
    this.invoke = options.invokeCommand ?? desktopInvoke;
    this.listen = options.listenEvent ?? desktopListen;
    this.sessionId = options.sessionId ?? crypto.randomUUID();
  }

  postMessage(message: unknown): void {
    if (this.terminated || this.started) return;
    if (typeof message !== "object" || message === null || (message as { type?: unknown }).type !== "start") return;
    this.started = true;
    void this.run(message as Record<string, unknown>);
  }

  terminate(): void {
    if (this.terminated) return;
    this.terminated = true;
    const unsubscribe = this.unsubscribe;
    this.unsubscribe = null;
    unsubscribe?.().catch(() => undefined);
    // Sent even before any start: the host remembers the stopped id and refuses its start later.
    this.invoke("mining_stop", { sessionId: this.sessionId }).catch(() => undefined);
  }

  private async run(start: Record<string, unknown>): Promise<void> {
    const config = {
      sessionId: this.sessionId,
      consent: start.consent,
      apiUrl: start.apiUrl,
      chainId: start.chainId,
      genesisHash: start.genesisHash,
      payout: start.payout,
      cpuPercent: start.cpuPercent,
      maxDurationMs: start.maxDurationMs,
    };
    try {
      // Subscribed before the start: the session's first events may come before its answer.
      const unsubscribe = await this.listen(MINING_EVENT, (event) => {
        const payload = event?.payload as { sessionId?: unknown } | null | undefined;
        if (this.terminated || typeof payload !== "object" || payload === null || payload.sessionId !== this.sessionId) return;
        this.dispatchEvent(new MessageEvent("message", { data: payload }));
      });
      if (this.terminated) {
        await unsubscribe().catch(() => undefined);
        return;
      }
      this.unsubscribe = unsubscribe;
      let failure: { error: unknown } | null = null;
      try {
        await this.invoke("mining_start", { config });
      } catch (error) {
        failure = { error };
      }
      // A session that began after `terminate` belongs to nobody: stop it.
      if (this.terminated) await this.invoke("mining_stop", { sessionId: this.sessionId });
      if (failure) throw failure.error;
    } catch (error) {
      if (!this.terminated) {
        this.dispatchEvent(new MessageEvent("message", { data: { type: "worker-error", message: errorMessage(error) } }));
      }
    }
  }
}

/** In the desktop shell, a factory of native bridges; elsewhere nothing, so the web worker is used. */
export function nativeMiningWorkerFactory(): (() => NativeMiningBridge) | undefined {
  return isDesktopShell() ? () => new NativeMiningBridge() : undefined;
}
