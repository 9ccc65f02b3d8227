// Watches a game popup while one exchange with its opener runs: the opener's messages, the page
// being left or hidden, a 250 ms poll (a closed opener sends no event) and the exchange deadline.
// Stopping it removes every listener and timer; a session stops it once, when it ends.
export const POPUP_POLL_MS = 250;

export interface PopupWatchOptions {
  readonly window: Window;
  readonly now: () => number;
  readonly onMessage: (event: MessageEvent) => void;
  /** The page was left or hidden. */
  readonly onLeave: () => void;
  readonly onPoll: () => void;
  readonly onExpire: () => void;
}

export interface PopupWatch {
  /** Listens, arms the expiry for `deadline` (ms since the epoch), polls once and then every 250 ms. */
  start(deadline: number): void;
  /** Moves the expiry to `deadline`; it fires at least 1 ms from now. */
  armExpiry(deadline: number): void;
  stop(): void;
}

export function createPopupWatch(options: PopupWatchOptions): PopupWatch {
  const { window: win, now, onMessage, onLeave, onPoll, onExpire } = options;
  let stopped = false;
  let expiryTimer: number | undefined;
  let pollTimer: number | undefined;

  const onPageHide = () => onLeave();
  const onVisibility = () => {
    if (win.document.hidden) onLeave();
  };

  const armExpiry = (deadline: number) => {
    if (expiryTimer !== undefined) win.clearTimeout(expiryTimer);
    expiryTimer = win.setTimeout(onExpire, Math.max(1, deadline - now()));
  };

  const stop = () => {
    if (stopped) return;
    stopped = true;
    if (expiryTimer !== undefined) win.clearTimeout(expiryTimer);
    if (pollTimer !== undefined) win.clearInterval(pollTimer);
    win.removeEventListener("message", onMessage as EventListener);
    win.removeEventListener("pagehide", onPageHide);
    win.document.removeEventListener("visibilitychange", onVisibility);
  };

  const start = (deadline: number) => {
    win.addEventListener("message", onMessage as EventListener);
    win.addEventListener("pagehide", onPageHide);
    win.document.addEventListener("visibilitychange", onVisibility);
    armExpiry(deadline);
    onPoll();
    // The first poll may already have ended the session.
    if (!stopped) pollTimer = win.setInterval(onPoll, POPUP_POLL_MS);
  };

  return Object.freeze({ start, armExpiry, stop });
}
