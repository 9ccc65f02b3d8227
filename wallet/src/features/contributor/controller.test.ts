import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ContributorController, isLowBattery, readBattery } from "./controller";
import { envelopeOf, ISSUER, KEY_ID, makeIssuerKey, makeJob } from "../../../test/support/contributor-issuer";

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const key = makeIssuerKey();

class FakeDocument extends EventTarget {
  visibilityState: "visible" | "hidden" = "visible";
  hide() {
    this.visibilityState = "hidden";
    this.dispatchEvent(new Event("visibilitychange"));
  }
}

class FakeBattery extends EventTarget {
  constructor(public charging: boolean, public level: number) {
    super();
  }
  set(charging: boolean, level: number) {
    this.charging = charging;
    this.level = level;
    this.dispatchEvent(new Event("chargingchange"));
  }
}

class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  posted: unknown[] = [];
  terminated = false;
  constructor(readonly url: string | URL, readonly options?: WorkerOptions) {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  terminate() {
    this.terminated = true;
  }
  send(data: unknown) {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }
}

function setup(battery: FakeBattery | null | "failing" = null) {
  FakeWorker.made = [];
  const document = new FakeDocument();
  const navigator = battery === null ? {} : { getBattery: () => (battery === "failing" ? Promise.reject(new Error("denied")) : Promise.resolve(battery)) };
  const controller = new ContributorController({ workerUrl: "worker.js", document: document as never, navigator: navigator as never, Worker: FakeWorker as never });
  const events: { type: string; detail: unknown }[] = [];
  for (const type of ["started", "metrics", "completed", "stopped", "worker-error"]) {
    controller.addEventListener(type, (event) => events.push({ type, detail: (event as CustomEvent).detail }));
  }
  return { controller, document, events };
}

const startOf = (job: ReturnType<typeof makeJob>, change: Record<string, unknown> = {}) => ({
  consent: true,
  cpuPercent: 20,
  maxMinutes: 5,
  envelope: envelopeOf(job, key),
  publicKeySpki: key.spki,
  expectedIssuer: ISSUER,
  expectedKeyId: KEY_ID,
  ...change,
});

const NOW = Date.UTC(2026, 5, 1, 12);
beforeEach(() => vi.useFakeTimers({ now: NOW, toFake: ["setTimeout", "clearTimeout", "Date"] }));
afterEach(() => vi.useRealTimers());

describe("ContributorController.start", () => {
  const job = makeJob({ payoutAddress: PAYOUT, nowMs: NOW, maxDurationMs: 120_000, lifetimeMs: 600_000 });

  it.each([
    ["consent that is not exactly true", { consent: "yes" }, "Explicit contributor consent is required"],
    ["a CPU share of 4", { cpuPercent: 4 }, "cpuPercent must be between 5 and 50"],
    ["a CPU share of NaN", { cpuPercent: Number.NaN }, "cpuPercent must be between 5 and 50"],
    ["16 minutes", { maxMinutes: 16 }, "maxMinutes must be between 1 and 15"],
    ["a job of another issuer", { expectedIssuer: "other-issuer" }, "UNEXPECTED_JOB_ISSUER"],
    ["a job signed by another key", { publicKeySpki: makeIssuerKey().spki }, "INVALID_JOB_SIGNATURE"],
  ])("refuses %s and leaves nothing running", async (_name, change, message) => {
    const { controller } = setup();
    await expect(controller.start(startOf(job, change))).rejects.toThrow(message);
    expect(controller.running).toBe(false);
    expect(FakeWorker.made).toHaveLength(0);
  });

  it("starts a module worker named qor-contributor and gives it the job and the run time", async () => {
    const { controller } = setup();
    await controller.start(startOf(job));
    expect(controller.running).toBe(true);
    const [worker] = FakeWorker.made;
    expect(worker!.options).toEqual({ type: "module", name: "qor-contributor" });
    expect(worker!.posted).toEqual([{ type: "start", job, cpuPercent: 20, maxDurationMs: 120_000 }]);
    await expect(controller.start(startOf(job))).rejects.toThrow("Contributor worker is already running or starting");
  });

  it("runs until the job expires when that comes first, and stops at the deadline", async () => {
    const soon = makeJob({ payoutAddress: PAYOUT, nowMs: NOW, maxDurationMs: 120_000, lifetimeMs: 60_000 });
    const { controller, events } = setup();
    await controller.start(startOf(soon));
    expect((FakeWorker.made[0]!.posted[0] as { maxDurationMs: number }).maxDurationMs).toBe(60_000);
    vi.advanceTimersByTime(59_999);
    expect(controller.running).toBe(true);
    vi.advanceTimersByTime(1);
    expect(controller.running).toBe(false);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
    expect(events).toEqual([{ type: "stopped", detail: { reason: "deadline", jobId: soon.jobId } }]);
  });

  it("refuses a job that expired within the clock skew, which the envelope check lets pass", async () => {
    const expired = makeJob({ payoutAddress: PAYOUT, nowMs: NOW - 70_000, lifetimeMs: 60_000 });
    const { controller } = setup();
    await expect(controller.start(startOf(expired))).rejects.toThrow("Contributor job has expired");
    const older = makeJob({ payoutAddress: PAYOUT, nowMs: NOW - 100_000, lifetimeMs: 60_000 });
    await expect(controller.start(startOf(older))).rejects.toMatchObject({ code: "JOB_EXPIRED" });
  });

  it("refuses a hidden page, and a start that the page hid or a stop overtook", async () => {
    const first = setup();
    first.document.hide();
    await expect(first.controller.start(startOf(job))).rejects.toThrow("Contributor requires a visible page");

    const second = setup();
    const starting = second.controller.start(startOf(job));
    second.controller.stop();
    await expect(starting).rejects.toThrow("Contributor start was cancelled");
    expect(second.events).toEqual([{ type: "stopped", detail: { reason: "user" } }]);
    expect(FakeWorker.made).toHaveLength(0);
  });

  it.each([
    ["unplugged at 25 %", new FakeBattery(false, 0.25), "Contributor will not start below 30% battery while unplugged"],
    ["charging at 25 %", new FakeBattery(true, 0.25), null],
    ["with no battery interface", null, null],
    ["with a failing battery interface", "failing" as const, null],
  ])("applies the battery rule %s", async (_name, battery, refusal) => {
    const { controller } = setup(battery);
    const starting = controller.start(startOf(job));
    if (refusal) await expect(starting).rejects.toThrow(refusal);
    else await expect(starting).resolves.toBeUndefined();
  });

  it("stops with low-battery when the charger is pulled at 25 %", async () => {
    const battery = new FakeBattery(true, 0.25);
    const { controller, events } = setup(battery);
    await controller.start(startOf(job));
    battery.set(false, 0.25);
    expect(controller.running).toBe(false);
    expect(events.at(-1)).toEqual({ type: "stopped", detail: { reason: "low-battery", jobId: job.jobId } });
    battery.set(false, 0.2);
    expect(events).toHaveLength(1);
  });
});

describe("ContributorController's events", () => {
  const job = makeJob({ payoutAddress: PAYOUT, nowMs: NOW });

  it("passes the worker's messages on, and ends with the worker's own stopped", async () => {
    const { controller, events } = setup();
    await controller.start(startOf(job));
    const worker = FakeWorker.made[0]!;
    worker.send({ type: "started", jobId: job.jobId });
    worker.send({ type: "metrics", jobId: job.jobId, attempts: 5 });
    worker.send({ type: "completed", jobId: job.jobId, result: {} });
    worker.send({ type: "stopped", jobId: job.jobId, reason: "solved" });
    expect(events.map((event) => event.type)).toEqual(["started", "metrics", "completed", "stopped"]);
    expect(events[3]!.detail).toEqual({ type: "stopped", jobId: job.jobId, reason: "solved" });
    expect(controller.running).toBe(false);
    expect(worker.terminated).toBe(true);
    // A terminated worker's late messages are dropped.
    worker.send({ type: "metrics" });
    expect(events).toHaveLength(4);
  });

  it("dispatches stopped before worker-error when the worker reports a failure", async () => {
    const { controller, events } = setup();
    await controller.start(startOf(job));
    FakeWorker.made[0]!.send({ type: "worker-error", message: "boom", code: "INVALID_JOB" });
    expect(events).toEqual([
      { type: "stopped", detail: { reason: "worker-error", jobId: job.jobId } },
      { type: "worker-error", detail: { type: "worker-error", message: "boom", code: "INVALID_JOB" } },
    ]);
  });

  it("turns a failing worker script into stopped and worker-error with the platform's text", async () => {
    const { controller, events } = setup();
    await controller.start(startOf(job));
    FakeWorker.made[0]!.dispatchEvent(Object.assign(new Event("error"), { message: "Script failed to load" }));
    expect(events.map((event) => event.type)).toEqual(["stopped", "worker-error"]);
    expect(events[1]!.detail).toEqual({ message: "Script failed to load" });
  });

  it("stops on a hidden page and on destroy, and dispatches nothing when idle", async () => {
    const { controller, document, events } = setup();
    controller.stop();
    expect(events).toEqual([]);
    await controller.start(startOf(job));
    document.hide();
    expect(events).toEqual([{ type: "stopped", detail: { reason: "page-hidden", jobId: job.jobId } }]);
    controller.destroy();
    expect(events).toHaveLength(1);
    await expect(controller.start(startOf(job))).rejects.toThrow("Contributor controller is destroyed");
  });
});

describe("the battery helpers", () => {
  it.each([
    [false, 0.29, true],
    [false, 0.3, false],
    [true, 0.1, false],
  ])("isLowBattery(charging %s, level %s) is %s", (charging, level, low) => {
    expect(isLowBattery({ charging, level })).toBe(low);
  });

  it("reads no battery where there is none or it fails", async () => {
    expect(await readBattery({})).toBeNull();
    expect(await readBattery({ getBattery: () => Promise.reject(new Error("no")) })).toBeNull();
    expect(await readBattery(undefined)).toBeNull();
  });
});
