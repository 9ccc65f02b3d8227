import { afterEach, describe, expect, it } from "vitest";
import { MiningController } from "./mining-controller";
import { NativeMiningBridge, nativeMiningWorkerFactory } from "./native-mining-bridge";
import type { EventHandler } from "../../base/desktop-bridge";
import { GENESIS, PAYOUT } from "../../../test/support/mining-templates";
import { deferred } from "../../../test/support/mining-fakes";

/** The desktop shell's command call and event subscription, with answers the test releases. */
class FakeShell {
  readonly log: string[] = [];
  readonly calls: { name: string; args: Record<string, unknown> | undefined }[] = [];
  readonly handlers = new Set<EventHandler>();
  subscription = deferred<void>();
  start = deferred<unknown>();
  autoSubscribe = true;

  readonly invokeCommand = (name: string, args?: Record<string, unknown>): Promise<unknown> => {
    this.calls.push({ name, args });
    this.log.push(name);
    if (name === "mining_start") return this.start.promise;
    return Promise.resolve(null);
  };

  readonly listenEvent = async (name: string, handler: EventHandler) => {
    this.log.push(`listen ${name}`);
    if (!this.autoSubscribe) await this.subscription.promise;
    this.handlers.add(handler);
    return async () => {
      this.log.push("unlisten");
      this.handlers.delete(handler);
    };
  };

  emit(payload: unknown) {
    for (const handler of this.handlers) handler({ payload });
  }
}

const settle = () => new Promise((done) => setTimeout(done, 0));
const startMessage = { type: "start", consent: true, apiUrl: "http://127.0.0.1:8791", chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT, cpuPercent: 20, maxDurationMs: 60_000 };

function bridgeWith(shell: FakeShell) {
  const bridge = new NativeMiningBridge({ invokeCommand: shell.invokeCommand, listenEvent: shell.listenEvent, sessionId: "session-a" });
  const delivered: unknown[] = [];
  bridge.addEventListener("message", (event) => delivered.push((event as MessageEvent).data));
  return { bridge, delivered };
}

describe("NativeMiningBridge", () => {
  it("subscribes before it starts, with the config members in order, and delivers only its session's events", async () => {
    const shell = new FakeShell();
    const { bridge, delivered } = bridgeWith(shell);
    bridge.postMessage(startMessage);
    await settle();
    expect(shell.log).toEqual(["listen qor-mining", "mining_start"]);
    const config = shell.calls[0]!.args!.config as Record<string, unknown>;
    expect(Object.keys(shell.calls[0]!.args!)).toEqual(["config"]);
    expect(Object.keys(config)).toEqual(["sessionId", "consent", "apiUrl", "chainId", "genesisHash", "payout", "cpuPercent", "maxDurationMs"]);
    expect(config).toMatchObject({ sessionId: "session-a", payout: PAYOUT, maxDurationMs: 60_000 });

    // "started" may come before the start's answer.
    shell.emit({ type: "started", sessionId: "session-a" });
    shell.emit({ type: "started", sessionId: "session-b" });
    shell.emit({ type: "metrics", attempts: 1 });
    shell.emit(null);
    shell.start.resolve(null);
    await settle();
    shell.emit({ type: "template", height: "7", id: "0x1", sessionId: "session-a" });
    expect(delivered).toEqual([
      { type: "started", sessionId: "session-a" },
      { type: "template", height: "7", id: "0x1", sessionId: "session-a" },
    ]);
  });

  it("ignores a second start message and any other message", async () => {
    const shell = new FakeShell();
    const { bridge } = bridgeWith(shell);
    bridge.postMessage({ type: "stop" });
    bridge.postMessage(startMessage);
    bridge.postMessage(startMessage);
    await settle();
    expect(shell.log.filter((entry) => entry === "mining_start")).toHaveLength(1);
  });

  it("sends mining_stop on terminate before any start, and then starts nothing", async () => {
    const shell = new FakeShell();
    const { bridge } = bridgeWith(shell);
    bridge.terminate();
    bridge.terminate();
    bridge.postMessage(startMessage);
    await settle();
    expect(shell.calls).toEqual([{ name: "mining_stop", args: { sessionId: "session-a" } }]);
  });

  it("ends the subscription and calls no mining_start when terminated while subscribing", async () => {
    const shell = new FakeShell();
    shell.autoSubscribe = false;
    const { bridge, delivered } = bridgeWith(shell);
    bridge.postMessage(startMessage);
    await settle();
    bridge.terminate();
    shell.subscription.resolve();
    await settle();
    expect(shell.log).toEqual(["listen qor-mining", "mining_stop", "unlisten"]);
    shell.emit({ type: "started", sessionId: "session-a" });
    expect(delivered).toEqual([]);
  });

  it("stops at once and again after the answer when terminated while mining_start is under way", async () => {
    const shell = new FakeShell();
    const { bridge, delivered } = bridgeWith(shell);
    bridge.postMessage(startMessage);
    await settle();
    bridge.terminate();
    expect(shell.log).toEqual(["listen qor-mining", "mining_start", "unlisten", "mining_stop"]);
    shell.emit({ type: "started", sessionId: "session-a" });
    shell.start.reject("Native mining start was cancelled or suspended");
    await settle();
    expect(shell.log.filter((entry) => entry === "mining_stop")).toHaveLength(2);
    expect(delivered).toEqual([]);
  });

  it.each([
    ["a command's error text", "Native mining requires a visible wallet", "Native mining requires a visible wallet"],
    ["an error object", new Error("Desktop bridge is not available"), "Desktop bridge is not available"],
  ])("turns a failed mining_start with %s into worker-error", async (_name, failure, message) => {
    const shell = new FakeShell();
    const { bridge, delivered } = bridgeWith(shell);
    bridge.postMessage(startMessage);
    shell.start.reject(failure);
    await settle();
    expect(delivered).toEqual([{ type: "worker-error", message }]);
  });

  it("turns a failed subscription into worker-error", async () => {
    const bridge = new NativeMiningBridge({ invokeCommand: async () => null, listenEvent: () => Promise.reject("Desktop bridge is not available") });
    const delivered: unknown[] = [];
    bridge.addEventListener("message", (event) => delivered.push((event as MessageEvent).data));
    bridge.postMessage(startMessage);
    await settle();
    expect(delivered).toEqual([{ type: "worker-error", message: "Desktop bridge is not available" }]);
  });

  it("drives a controller: a refused start ends the run with worker-error and stops the session", async () => {
    const shell = new FakeShell();
    const document = Object.assign(new EventTarget(), { hidden: false });
    const controller = new MiningController({
      document,
      navigator: {},
      createWorker: () => new NativeMiningBridge({ invokeCommand: shell.invokeCommand, listenEvent: shell.listenEvent, sessionId: "session-c" }),
    });
    const events: [string, unknown][] = [];
    for (const type of ["stopped", "worker-error"]) controller.addEventListener(type, (event) => events.push([type, (event as CustomEvent).detail]));
    await controller.start({ consent: true, apiUrl: "http://127.0.0.1:8791", chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT, cpuPercent: 20, maxMinutes: 1 });
    shell.start.reject("invalid args `config` for command `mining_start`: expected u8");
    await settle();
    expect(events).toEqual([
      ["stopped", { reason: "worker-error" }],
      ["worker-error", { type: "worker-error", message: "invalid args `config` for command `mining_start`: expected u8" }],
    ]);
    expect(shell.calls.at(-1)).toEqual({ name: "mining_stop", args: { sessionId: "session-c" } });
  });

  it("gives each bridge a fresh random UUID", () => {
    const shell = new FakeShell();
    const a = new NativeMiningBridge({ invokeCommand: shell.invokeCommand, listenEvent: shell.listenEvent });
    const b = new NativeMiningBridge({ invokeCommand: shell.invokeCommand, listenEvent: shell.listenEvent });
    expect(a.sessionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.sessionId).not.toBe(b.sessionId);
  });
});

describe("nativeMiningWorkerFactory", () => {
  const globals = globalThis as { __QOR_DESKTOP_SHELL__?: unknown };
  afterEach(() => {
    delete globals.__QOR_DESKTOP_SHELL__;
  });

  it("gives bridges only in the desktop shell", () => {
    expect(nativeMiningWorkerFactory()).toBeUndefined();
    globals.__QOR_DESKTOP_SHELL__ = true;
    const factory = nativeMiningWorkerFactory()!;
    const first = factory();
    expect(first).toBeInstanceOf(NativeMiningBridge);
    expect(factory().sessionId).not.toBe(first.sessionId);
  });
});
