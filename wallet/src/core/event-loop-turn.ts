// Handing the page's thread back between slices of a long derivation, and the clock that times
// the slices.

export interface MacrotaskTurn {
  next: () => Promise<void>;
  close: () => void;
}

// A message to oneself is a task of its own without the 4 ms clamp of nested timers. Node delivers
// a port's messages in one run (timers wait until it ends), so there a check-phase callback is used.
export function createMacrotaskTurn(): MacrotaskTurn {
  if (typeof setImmediate === "function") {
    return { next: () => new Promise((resolve) => setImmediate(resolve)), close: () => {} };
  }
  if (typeof MessageChannel !== "function") {
    return { next: () => new Promise((resolve) => setTimeout(resolve, 0)), close: () => {} };
  }
  const channel = new MessageChannel();
  let wake: (() => void) | null = null;
  channel.port1.onmessage = () => {
    const resume = wake;
    wake = null;
    resume?.();
  };
  return {
    next: () =>
      new Promise<void>((resolve) => {
        wake = resolve;
        channel.port2.postMessage(null);
      }),
    close: () => {
      channel.port1.onmessage = null;
      channel.port1.close();
      channel.port2.close();
    },
  };
}

export function now(): number {
  return typeof performance === "object" ? performance.now() : Date.now();
}
