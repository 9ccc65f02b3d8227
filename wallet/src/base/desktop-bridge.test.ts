import { afterEach, describe, expect, it } from "vitest";
import { invokeCommand, isDesktopShell, listenEvent } from "./desktop-bridge.ts";

const g = globalThis as Record<string, unknown>;
afterEach(() => {
  for (const name of ["__QOR_DESKTOP_SHELL__", "invokeCommand", "listenEvent"]) delete g[name];
});

describe("desktop bridge", () => {
  it("reads the desktop flag anew on every call", () => {
    expect(isDesktopShell()).toBe(false);
    g.__QOR_DESKTOP_SHELL__ = true;
    expect(isDesktopShell()).toBe(true);
    g.__QOR_DESKTOP_SHELL__ = "true";
    expect(isDesktopShell()).toBe(false);
  });

  it("passes calls to the injected functions and rejects with a text without them", async () => {
    await expect(invokeCommand("keystore_load")).rejects.toBe("Desktop bridge is not available");
    await expect(listenEvent("qor-mining", () => {})).rejects.toBe("Desktop bridge is not available");
    const seen: unknown[] = [];
    g.invokeCommand = async (name: string, args: unknown) => void seen.push([name, args]);
    await invokeCommand("keystore_load");
    await invokeCommand("keystore_save", { json: "{}" });
    expect(seen).toEqual([
      ["keystore_load", {}],
      ["keystore_save", { json: "{}" }],
    ]);
  });
});
