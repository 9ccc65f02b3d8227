// The page's view of the desktop bridge that the shell injects before any page script runs:
// `invokeCommand`, `listenEvent` and the desktop flag. In a browser none of them is there.

export type InvokeCommand = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
export type EventHandler = (event: { payload: unknown }) => void;
export type Unsubscribe = () => Promise<void>;

interface BridgeGlobals {
  __QOR_DESKTOP_SHELL__?: unknown;
  invokeCommand?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  listenEvent?: (name: string, handler: EventHandler) => Promise<Unsubscribe>;
}

const bridge = (): BridgeGlobals => globalThis as unknown as BridgeGlobals;

const NO_BRIDGE = "Desktop bridge is not available";

/** True exactly when the page runs inside the desktop shell; read anew on every call. */
export function isDesktopShell(): boolean {
  return bridge().__QOR_DESKTOP_SHELL__ === true;
}

/** Calls a native command; rejects with the command's error text (a plain string), unchanged. */
export function invokeCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const call = bridge().invokeCommand;
  if (typeof call !== "function") return Promise.reject(NO_BRIDGE);
  return call(name, args);
}

/** Subscribes to an application event; gives the unsubscribe function. */
export function listenEvent(name: string, handler: EventHandler): Promise<Unsubscribe> {
  const listen = bridge().listenEvent;
  if (typeof listen !== "function") return Promise.reject(NO_BRIDGE);
  return listen(name, handler);
}
