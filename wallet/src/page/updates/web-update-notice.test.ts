// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ACTIVATION_WAITING_TEXT, createWebUpdateNotice, type WebUpdateNoticeOptions } from "./web-update-notice";

// Just enough of the service worker objects for the notice; the real ones run in the browser tests.
class FakeWorker extends EventTarget {
  readonly posted: unknown[] = [];
  constructor(public state: string) {
    super();
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
}

class FakeRegistration extends EventTarget {
  installing: FakeWorker | null = null;
  waiting: FakeWorker | null = null;
  active: FakeWorker | null = null;
  updates = 0;
  update = vi.fn(async () => {
    this.updates += 1;
  });
}

class FakeContainer extends EventTarget {
  controller: FakeWorker | null;
  readonly registration = new FakeRegistration();
  registered: unknown[] = [];
  constructor(controller: FakeWorker | null) {
    super();
    this.controller = controller;
  }
  async register(...args: unknown[]) {
    this.registered.push(args);
    return this.registration;
  }
  /** A new worker takes control, as after an activation. */
  switchTo(worker: FakeWorker) {
    this.controller = worker;
    this.dispatchEvent(new Event("controllerchange"));
  }
}

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((done) => setTimeout(done, 0));
};

let notice: HTMLElement;
let button: HTMLButtonElement;

beforeEach(() => {
  document.body.innerHTML = `<div id="web-update-notice" hidden><button id="web-update-reload">Jetzt aktualisieren</button></div>`;
  notice = document.getElementById("web-update-notice")!;
  button = document.getElementById("web-update-reload") as HTMLButtonElement;
});

function start(container: FakeContainer, extra: Partial<WebUpdateNoticeOptions> = {}) {
  const timers: { callback: () => void; ms: number; cleared: boolean }[] = [];
  const restore = vi.fn();
  const reload = vi.fn();
  const setStatus = vi.fn();
  let clock = 1_000_000;
  const events = new EventTarget();
  const fakeDocument = Object.assign(events, { visibilityState: "visible" as DocumentVisibilityState });
  const fakeWindow = new EventTarget();
  const options: WebUpdateNoticeOptions = {
    serviceWorker: container as unknown as ServiceWorkerContainer,
    notice,
    button,
    prepareReload: vi.fn(async () => restore),
    reload,
    setStatus,
    setTimer: (callback, ms) => {
      const timer = { callback, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => {
      (handle as { cleared: boolean }).cleared = true;
    },
    window: fakeWindow as unknown as Window,
    document: fakeDocument as unknown as Document,
    now: () => clock,
    ...extra,
  };
  const created = createWebUpdateNotice(options);
  return {
    created,
    options,
    timers,
    restore,
    reload,
    setStatus,
    focus: () => fakeWindow.dispatchEvent(new Event("focus")),
    advance: (ms: number) => {
      clock += ms;
    },
  };
}

describe("web update notice", () => {
  it("registers ./sw.js bypassing the HTTP cache; a first installation shows no notice", async () => {
    const container = new FakeContainer(null);
    const run = start(container);
    await run.created;
    expect(container.registered).toEqual([["./sw.js", { updateViaCache: "none" }]]);
    container.switchTo(new FakeWorker("activated"));
    expect(notice.hidden).toBe(true);
    expect(run.reload).not.toHaveBeenCalled();
  });

  it("shows while a worker waits; the click prepares, posts the activation and reloads once at the controller change", async () => {
    const old = new FakeWorker("activated");
    const container = new FakeContainer(old);
    const next = new FakeWorker("installed");
    container.registration.waiting = next;
    const run = start(container);
    await run.created;
    expect(notice.hidden).toBe(false);

    button.click();
    await flush();
    expect(run.options.prepareReload).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    expect(next.posted).toEqual([{ type: "QOR_ACTIVATE_UPDATE" }]);
    expect(run.timers.map((t) => t.ms)).toEqual([12_000]);

    button.click();
    await flush();
    expect(run.options.prepareReload).toHaveBeenCalledTimes(1);

    container.switchTo(next);
    container.switchTo(new FakeWorker("activated"));
    expect(run.reload).toHaveBeenCalledTimes(1);
    expect(run.timers[0]!.cleared).toBe(true);
  });

  it("when the waiting worker does not take over within 12 s, the page is usable again with the waiting text", async () => {
    const container = new FakeContainer(new FakeWorker("activated"));
    container.registration.waiting = new FakeWorker("installed");
    const run = start(container);
    await run.created;
    button.click();
    await flush();
    run.timers[0]!.callback();
    expect(run.restore).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(false);
    expect(run.setStatus).toHaveBeenCalledWith(ACTIVATION_WAITING_TEXT, true);
    expect(notice.hidden).toBe(false);
  });

  it("a new version already in control: the click reloads at once, posting nothing", async () => {
    const container = new FakeContainer(new FakeWorker("activated"));
    const run = start(container);
    await run.created;
    const next = new FakeWorker("activated");
    container.switchTo(next);
    expect(notice.hidden).toBe(false);
    expect(run.reload).not.toHaveBeenCalled();
    button.click();
    await flush();
    expect(run.reload).toHaveBeenCalledTimes(1);
    expect(next.posted).toEqual([]);
  });

  it("a refused prepareReload shows its message alone and leaves the page usable", async () => {
    const container = new FakeContainer(new FakeWorker("activated"));
    container.registration.waiting = new FakeWorker("installed");
    const busy = Object.assign(new Error("Wait for the wallet credential operation to finish before installing an update"), {
      code: "WALLET_BUSY",
    });
    const run = start(container, { prepareReload: async () => Promise.reject(busy) });
    await run.created;
    button.click();
    await flush();
    expect(run.setStatus).toHaveBeenCalledWith(busy.message, true);
    expect(button.disabled).toBe(false);
    expect(container.registration.waiting!.posted).toEqual([]);
  });

  it("dispose during prepareReload: the restore runs as the hook resolves, nothing is posted", async () => {
    const container = new FakeContainer(new FakeWorker("activated"));
    const waiting = new FakeWorker("installed");
    container.registration.waiting = waiting;
    let resolveHook!: (restore: () => void) => void;
    const restore = vi.fn();
    const run = start(container, { prepareReload: () => new Promise((done) => (resolveHook = done)) });
    const { dispose } = await run.created;
    button.click();
    await flush();
    dispose();
    resolveHook(restore);
    await flush();
    expect(restore).toHaveBeenCalledTimes(1);
    expect(waiting.posted).toEqual([]);
    // Disposed: later events leave the notice as it was.
    const before = notice.hidden;
    container.registration.waiting = null;
    container.switchTo(new FakeWorker("activated"));
    expect(notice.hidden).toBe(before);
  });

  it("checks for updates on focus at most once a minute, one at a time", async () => {
    const container = new FakeContainer(new FakeWorker("activated"));
    let finish!: () => void;
    container.registration.update = vi.fn(() => new Promise<void>((done) => (finish = done)));
    const run = start(container);
    await run.created;
    run.advance(59_000);
    run.focus();
    expect(container.registration.update).toHaveBeenCalledTimes(0);
    run.advance(1_000);
    run.focus();
    run.focus();
    expect(container.registration.update).toHaveBeenCalledTimes(1);
    finish();
    await flush();
    run.advance(60_000);
    run.focus();
    expect(container.registration.update).toHaveBeenCalledTimes(2);
  });
});
