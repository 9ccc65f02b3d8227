// The web wallet's update notice: registers the service worker, shows the notice while a newer build
// waits (or has taken over), and on request prepares the page, activates the waiting build and
// reloads once it controls the page.
import type { Restore } from "../update-hooks.ts";

export const ACTIVATE_MESSAGE_TYPE = "QOR_ACTIVATE_UPDATE";
export const ACTIVATION_WAIT_MS = 12_000;
export const UPDATE_CHECK_INTERVAL_MS = 60_000;
export const ACTIVATION_WAITING_TEXT =
  "Die Aktualisierung wartet noch. Öffne den Aktualisierungslink oder schließe alle Walletfenster und öffne sie erneut.";

type TimerHandle = unknown;

export interface WebUpdateNoticeOptions {
  serviceWorker: ServiceWorkerContainer;
  notice: HTMLElement;
  button: HTMLButtonElement;
  prepareReload: () => Promise<Restore>;
  reload: () => void;
  setStatus: (text: string, error?: boolean) => void;
  setTimer?: (callback: () => void, milliseconds: number) => TimerHandle;
  clearTimer?: (handle: TimerHandle) => void;
  window?: Pick<Window, "addEventListener" | "removeEventListener"> | null;
  document?: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState"> | null;
  now?: () => number;
}

export interface WebUpdateNotice {
  readonly registration: ServiceWorkerRegistration;
  dispose(): void;
}

export async function createWebUpdateNotice(options: WebUpdateNoticeOptions): Promise<WebUpdateNotice> {
  const { serviceWorker, notice, button, prepareReload, reload, setStatus } = options;
  const setTimer = options.setTimer ?? ((callback, ms) => setTimeout(callback, ms));
  const clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const win = options.window === undefined ? globalThis.window : options.window;
  const doc = options.document === undefined ? globalThis.document : options.document;
  const now = options.now ?? (() => Date.now());

  let lastController: ServiceWorker | null = serviceWorker.controller;
  let newVersionSeen = false;
  let activationRunning = false;
  let activationRequested = false;
  let reloaded = false;
  let disposed = false;
  let checkRunning = false;
  let lastCheck = now();
  let restore: Restore | null = null;
  let timer: TimerHandle | null = null;
  const watched = new Set<ServiceWorker>();

  const registration = await serviceWorker.register("./sw.js", { updateViaCache: "none" });

  const evaluate = () => {
    if (disposed) return;
    notice.hidden = !(registration.waiting !== null || newVersionSeen);
  };

  const cancelTimer = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  };

  const reset = () => {
    cancelTimer();
    const held = restore;
    restore = null;
    activationRunning = false;
    activationRequested = false;
    button.disabled = false;
    held?.();
  };

  const onControllerChange = () => {
    const current = serviceWorker.controller;
    if (lastController !== null && current !== null && lastController !== current) newVersionSeen = true;
    lastController = current;
    evaluate();
    if (activationRequested && !reloaded) {
      reloaded = true;
      cancelTimer();
      reload();
    }
  };

  const onWorkerStateChange = () => evaluate();
  const watchInstalling = () => {
    const installing = registration.installing;
    if (installing === null || watched.has(installing)) return;
    watched.add(installing);
    installing.addEventListener("statechange", onWorkerStateChange);
  };

  const onClick = async () => {
    if (activationRunning || activationRequested) return;
    activationRunning = true;
    button.disabled = true;
    try {
      const held = await prepareReload();
      restore = held;
      if (disposed) {
        reset();
        return;
      }
      activationRequested = true;
      const waiting = registration.waiting;
      if (waiting !== null) {
        waiting.postMessage({ type: ACTIVATE_MESSAGE_TYPE });
        timer = setTimer(() => {
          timer = null;
          reset();
          setStatus(ACTIVATION_WAITING_TEXT, true);
        }, ACTIVATION_WAIT_MS);
      } else {
        onControllerChange();
      }
    } catch (failure) {
      reset();
      setStatus(messageOf(failure), true);
    }
  };
  const onButtonClick = () => void onClick();

  const updateCheck = async () => {
    if (disposed || checkRunning || typeof registration.update !== "function") return;
    if (doc && doc.visibilityState === "hidden") return;
    if (now() - lastCheck < UPDATE_CHECK_INTERVAL_MS) return;
    checkRunning = true;
    lastCheck = now();
    try {
      await registration.update();
      evaluate();
    } catch {
      // A failed background check changes nothing; the next focus tries again.
    } finally {
      checkRunning = false;
    }
  };
  const onFocus = () => void updateCheck();
  const onVisibility = () => {
    if (doc && doc.visibilityState === "visible") void updateCheck();
  };

  registration.addEventListener("updatefound", watchInstalling);
  serviceWorker.addEventListener("controllerchange", onControllerChange);
  button.addEventListener("click", onButtonClick);
  win?.addEventListener("focus", onFocus);
  doc?.addEventListener("visibilitychange", onVisibility);
  watchInstalling();
  onControllerChange();

  const dispose = () => {
    if (disposed) return;
    disposed = true;
    reset();
    registration.removeEventListener("updatefound", watchInstalling);
    serviceWorker.removeEventListener("controllerchange", onControllerChange);
    button.removeEventListener("click", onButtonClick);
    win?.removeEventListener("focus", onFocus);
    doc?.removeEventListener("visibilitychange", onVisibility);
    for (const worker of watched) worker.removeEventListener("statechange", onWorkerStateChange);
    watched.clear();
  };

  return Object.freeze({ registration, dispose });
}

function messageOf(failure: unknown): string {
  if (failure !== null && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return String(failure);
}
