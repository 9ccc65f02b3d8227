import { afterEach, describe, expect, it, vi } from "vitest";
import { isLowBattery, MiningController, type MiningStartOptions } from "./mining-controller";
import { GENESIS, PAYOUT } from "../../../test/support/mining-templates";
import { FakeMiningWorker, deferred } from "../../../test/support/mining-fakes";

class FakeDocument extends EventTarget {
  hidden = false;
  hide() {
    this.hidden = true;
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

class FakeBattery extends EventTarget {
  constructor(public charging: boolean, public level: number) {
    super();
  }
  change(charging: boolean, level: number) {
    this.charging = charging;
    this.level = level;
    this.dispatchEvent(new Event("levelchange"));
  }
}

function setup(navigator: { getBattery?: () => Promise<FakeBattery> } = {}) {
  const document = new FakeDocument();
  const workers: FakeMiningWorker[] = [];
  const controller = new MiningController({
    document,
    navigator: navigator as never,
    createWorker: () => {
      const worker = new FakeMiningWorker();
      workers.push(worker);
      return worker;
    },
  });
  const events: [string, unknown][] = [];
  for (const type of ["stopped", "worker-error", "started", "template", "candidate", "confirmed", "metrics"]) {
    controller.addEventListener(type, (event) => events.push([type, (event as CustomEvent).detail]));
  }
  return { controller, document, workers, events };
}

const options = (change: Partial<Record<keyof MiningStartOptions, unknown>> = {}): MiningStartOptions =>
  ({ consent: true, apiUrl: "http://127.0.0.1:8791/", chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT.toLowerCase(), cpuPercent: 20, maxMinutes: 5, ...change }) as MiningStartOptions;

afterEach(() => {
  vi.useRealTimers();
});

describe("MiningController start", () => {
  it("creates one worker and posts the start message with the origin and the checksummed payout", async () => {
    const { controller, workers, events } = setup();
    await controller.start(options({ maxMinutes: 2 }));
    expect(controller.running).toBe(true);
    expect(workers).toHaveLength(1);
    expect(workers[0]!.posted).toEqual([
      { type: "start", consent: true, apiUrl: "http://127.0.0.1:8791", chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT, cpuPercent: 20, maxDurationMs: 120_000 },
    ]);
    expect(Object.keys(workers[0]!.posted[0] as object)).toEqual(["type", "consent", "apiUrl", "chainId", "genesisHash", "payout", "cpuPercent", "maxDurationMs"]);
    expect(events).toEqual([]);
  });

  it("makes its default worker a module worker named qor-block-miner through the Worker option", async () => {
    const made: { url: string; options: WorkerOptions | undefined }[] = [];
    class RecordingWorker extends FakeMiningWorker {
      constructor(url: string | URL, workerOptions?: WorkerOptions) {
        super();
        made.push({ url: String(url), options: workerOptions });
      }
    }
    const controller = new MiningController({ document: new FakeDocument(), navigator: {}, Worker: RecordingWorker });
    await controller.start(options());
    expect(made).toHaveLength(1);
    expect(made[0]!.options).toEqual({ type: "module", name: "qor-block-miner" });
    expect(made[0]!.url).toMatch(/mining-worker/);
  });

  it.each([
    ["cpuPercent 4", { cpuPercent: 4 }],
    ["cpuPercent 51", { cpuPercent: 51 }],
    ["cpuPercent 7.5", { cpuPercent: 7.5 }],
    ["cpuPercent as text", { cpuPercent: "20" }],
    ["cpuPercent NaN", { cpuPercent: Number.NaN }],
    ["maxMinutes 0", { maxMinutes: 0 }],
    ["maxMinutes 16", { maxMinutes: 16 }],
    ["maxMinutes 2.5", { maxMinutes: 2.5 }],
    ["maxMinutes Infinity", { maxMinutes: Number.POSITIVE_INFINITY }],
  ])("refuses %s with the limits text and no event", async (_name, change) => {
    const { controller, workers, events } = setup();
    await expect(controller.start(options(change))).rejects.toThrow("Invalid mining session limits");
    expect(workers).toEqual([]);
    expect(events).toEqual([]);
  });

  it.each([
    [{ cpuPercent: 5, maxMinutes: 1 }],
    [{ cpuPercent: 50, maxMinutes: 15 }],
    [{ cpuPercent: undefined, maxMinutes: undefined }],
  ])("accepts the limits %j", async (change) => {
    const { controller, workers } = setup();
    await controller.start(options(change));
    const posted = workers[0]!.posted[0] as { cpuPercent: number; maxDurationMs: number };
    expect([posted.cpuPercent, posted.maxDurationMs]).toEqual([change.cpuPercent ?? 20, (change.maxMinutes ?? 5) * 60_000]);
  });

  it.each([
    ["consent as the text true", { consent: "true" }, "Explicit mining consent is required"],
    ["no consent", { consent: undefined }, "Explicit mining consent is required"],
    ["an invalid chain and address together", { chainId: "", apiUrl: "http://mine.example" }, "Invalid mining chain ID"],
    ["an address of another host over http", { apiUrl: "http://mine.example" }, "Mining API requires HTTPS or loopback HTTP without credentials, query or path"],
    ["a zero payout", { payout: `0x${"0".repeat(40)}` }, "Mining payout cannot be zero"],
  ])("refuses %s", async (_name, change, text) => {
    const { controller, events } = setup();
    await expect(controller.start(options(change))).rejects.toThrow(text);
    expect(events).toEqual([]);
    expect(controller.running).toBe(false);
  });

  it("refuses to start on a hidden page, and while running", async () => {
    const hidden = setup();
    hidden.document.hidden = true;
    await expect(hidden.controller.start(options())).rejects.toThrow("Mining requires a visible page");
    const running = setup();
    await running.controller.start(options());
    await expect(running.controller.start(options())).rejects.toThrow("Miner is already running or starting");
  });

  it("refuses a second start while the first waits for the battery", async () => {
    const battery = deferred<FakeBattery>();
    const { controller, workers } = setup({ getBattery: () => battery.promise });
    const first = controller.start(options());
    await expect(controller.start(options())).rejects.toThrow("Miner is already running or starting");
    battery.resolve(new FakeBattery(true, 1));
    await first;
    expect(workers).toHaveLength(1);
  });

  it("gives up a start that a stop overtook during the battery question, with only the stop's event", async () => {
    const battery = deferred<FakeBattery>();
    const { controller, workers, events } = setup({ getBattery: () => battery.promise });
    const start = controller.start(options());
    controller.stop("consent-withdrawn");
    battery.resolve(new FakeBattery(true, 1));
    await expect(start).rejects.toThrow("Mining start was cancelled");
    expect(events).toEqual([["stopped", { reason: "consent-withdrawn" }]]);
    expect(workers).toEqual([]);
    // The controller can start again.
    await controller.start(options());
    expect(controller.running).toBe(true);
  });

  it.each([
    ["29 % unplugged", () => Promise.resolve(new FakeBattery(false, 0.29)), false],
    ["29 % charging", () => Promise.resolve(new FakeBattery(true, 0.29)), true],
    ["30 % unplugged", () => Promise.resolve(new FakeBattery(false, 0.3)), true],
    ["10 % charging", () => Promise.resolve(new FakeBattery(true, 0.1)), true],
    ["a failing battery question", () => Promise.reject(new Error("no battery")), true],
  ])("with %s the start goes on: %s", async (_name, getBattery, starts) => {
    const { controller, events } = setup({ getBattery: getBattery as () => Promise<FakeBattery> });
    const start = controller.start(options());
    if (starts) {
      await start;
      expect(controller.running).toBe(true);
      expect(events).toEqual([]);
    } else {
      await expect(start).rejects.toThrow("Mining requires at least 30% battery while unplugged");
      expect(events).toEqual([["stopped", { reason: "start-failed" }]]);
    }
  });

  it("stops with start-failed and passes the factory's error on", async () => {
    const controller = new MiningController({
      document: new FakeDocument(),
      navigator: {},
      createWorker: () => {
        throw new Error("Worker scripts are blocked");
      },
    });
    const reasons: unknown[] = [];
    controller.addEventListener("stopped", (event) => reasons.push((event as CustomEvent).detail));
    await expect(controller.start(options())).rejects.toThrow("Worker scripts are blocked");
    expect(reasons).toEqual([{ reason: "start-failed" }]);
  });
});

describe("MiningController run", () => {
  it("passes the worker's progress on and ignores messages of a worker that is no longer current", async () => {
    const { controller, workers, events } = setup();
    await controller.start(options());
    const worker = workers[0]!;
    worker.send({ type: "template", height: "5", id: "0x1" });
    worker.send({ type: "metrics", attempts: 10, submitted: 0, height: "5" });
    controller.stop();
    worker.send({ type: "candidate", height: "5", digest: "0x2", submitted: 1 });
    expect(events).toEqual([
      ["template", { type: "template", height: "5", id: "0x1" }],
      ["metrics", { type: "metrics", attempts: 10, submitted: 0, height: "5" }],
      ["stopped", { reason: "user" }],
    ]);
    expect(worker.terminated).toBe(1);
  });

  it("reports a worker failure as stopped with worker-error, then the message; a later stopped is ignored", async () => {
    const { controller, workers, events } = setup();
    await controller.start(options());
    workers[0]!.send({ type: "worker-error", message: "Mining target cannot be zero" });
    workers[0]!.send({ type: "stopped", reason: "deadline" });
    expect(events).toEqual([
      ["stopped", { reason: "worker-error" }],
      ["worker-error", { type: "worker-error", message: "Mining target cannot be zero" }],
    ]);
    expect(controller.running).toBe(false);
  });

  it("reports the worker's error event with its message", async () => {
    const { controller, workers, events } = setup();
    await controller.start(options());
    workers[0]!.dispatchEvent(Object.assign(new Event("error"), { message: "SyntaxError: Unexpected token" }));
    expect(events).toEqual([
      ["stopped", { reason: "worker-error" }],
      ["worker-error", { message: "SyntaxError: Unexpected token" }],
    ]);
  });

  it.each([
    [{ type: "stopped", reason: "deadline", attempts: 9, submitted: 1 }, "deadline"],
    [{ type: "stopped", reason: "user", sessionId: "s" }, "user"],
    [{ type: "stopped" }, "user"],
  ])("turns the worker's %j into stopped with only its reason", async (message, reason) => {
    const { controller, workers, events } = setup();
    await controller.start(options());
    workers[0]!.send(message);
    expect(events).toEqual([["stopped", { reason }]]);
  });

  it("stops at its deadline once, whichever of timer and worker comes first", async () => {
    vi.useFakeTimers();
    const { controller, workers, events } = setup();
    await controller.start(options({ maxMinutes: 1 }));
    vi.advanceTimersByTime(59_999);
    expect(events).toEqual([]);
    vi.advanceTimersByTime(1);
    workers[0]!.send({ type: "stopped", reason: "deadline", attempts: 1, submitted: 0 });
    expect(events).toEqual([["stopped", { reason: "deadline" }]]);
  });

  it("stops when the battery drops below 30 % unplugged", async () => {
    const battery = new FakeBattery(true, 0.5);
    const { controller, workers, events } = setup({ getBattery: async () => battery });
    await controller.start(options());
    battery.change(true, 0.2);
    expect(events).toEqual([]);
    battery.change(false, 0.2);
    expect(events).toEqual([["stopped", { reason: "low-battery" }]]);
    expect(workers[0]!.terminated).toBe(1);
    // Listeners are gone with the run.
    battery.change(false, 0.1);
    expect(events).toHaveLength(1);
  });

  it("stops with page-hidden when the page is hidden, and starts nothing when it shows again", async () => {
    const { controller, document, events, workers } = setup();
    await controller.start(options());
    document.hide();
    document.hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(events).toEqual([["stopped", { reason: "page-hidden" }]]);
    expect(workers).toHaveLength(1);
  });

  it("dispatches nothing when stopped idle; destroy stops a run and refuses later starts", async () => {
    const { controller, document, events } = setup();
    controller.stop();
    expect(events).toEqual([]);
    await controller.start(options());
    controller.destroy();
    expect(events).toEqual([["stopped", { reason: "destroyed" }]]);
    await expect(controller.start(options())).rejects.toThrow("Mining controller is destroyed");
    document.hide();
    controller.stop();
    expect(events).toHaveLength(1);
  });
});

describe("isLowBattery", () => {
  it.each([
    [false, 0.29, true],
    [false, 0.3, false],
    [true, 0.01, false],
  ])("charging %s at %d is low: %s", (charging, level, low) => {
    expect(isLowBattery({ charging, level })).toBe(low);
  });
});
