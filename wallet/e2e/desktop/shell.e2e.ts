// The desktop window end to end: our host under WebKitWebDriver, in a private display and session bus.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const dist = join(import.meta.dirname, "..", "..", "dist");

describe.runIf(process.env.DISPLAY)("desktop window", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
  });

  it("opens main at 980 × 800 and refuses to shrink below 360 × 640", async () => {
    const opened = await window.windowRect();
    expect([opened.width, opened.height]).toEqual([980, 800]);
    await window.screenshot("desktop-window");
    const shrunk = await window.setWindowRect({ width: 200, height: 300 });
    expect([shrunk.width, shrunk.height]).toEqual([360, 640]);
    await window.setWindowRect({ width: 980, height: 800 });
  });

  it("serves index.html from the asset table under the page policy", async () => {
    const served = await window.executeAsync<{ body: string; csp: string; type: string }>(`
      const done = arguments[arguments.length - 1];
      fetch("/index.html").then(async (r) => done({ body: await r.text(), csp: r.headers.get("content-security-policy"),
        type: r.headers.get("content-type") }));`);
    expect(served.body).toBe(readFileSync(join(dist, "index.html"), "utf8"));
    expect(served.type).toBe("text/html; charset=utf-8");
    const scripts = served.csp.split("; ").find((d) => d.startsWith("script-src "))!.split(" ").slice(1);
    expect(scripts[0]).toBe("'self'");
    expect(scripts.slice(1)).toHaveLength(10);
    for (const digest of scripts.slice(1)) expect(digest).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
  });

  it("gives the page a secure context with storage of its own", async () => {
    const page = await window.execute<Record<string, unknown>>(`
      localStorage.setItem("qor.e2e", "kept");
      return { secure: isSecureContext, uuid: typeof crypto.randomUUID(), stored: localStorage.getItem("qor.e2e"),
        origin: location.origin };`);
    expect(page).toEqual({ secure: true, uuid: "string", stored: "kept", origin: "qor://localhost" });
  });

  it("lets a granted command through grant and guard and refuses unknown and qor-device names", async () => {
    const answers = await window.executeAsync<Record<string, unknown>>(`
      const done = arguments[arguments.length - 1];
      const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
      (async () => done({
        desktop: isDesktopShell(),
        status: await settle(invokeCommand("update_status")),
        load: await settle(invokeCommand("keystore_load")),
        unknown: await settle(invokeCommand("keystore_loa")),
        device: await settle(invokeCommand("plugin:qor-device|status")),
      }))();`);
    expect(answers.desktop).toBe(true);
    expect(answers.status).toEqual({
      value: { enabled: false, installSupported: false, journal: null, target: "windows-x86_64" },
    });
    // The run's private keyring holds no wallet, so the vault answers null.
    expect(answers.load).toEqual({ value: null });
    expect(String((answers.unknown as { error: string }).error)).toContain("keystore_loa");
    expect(String((answers.device as { error: string }).error)).toContain("plugin:qor-device|status");
  });

  it("refuses plain HTTP to the reward feed's and relayer's loopback ports and allows the node's", async () => {
    const blocked = await window.executeAsync<string[]>(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      document.addEventListener("securitypolicyviolation", (e) => seen.push(e.blockedURI));
      Promise.allSettled(["http://127.0.0.1:8788/", "http://localhost:8788/", "http://127.0.0.1:8789/",
        "http://localhost:8789/", "http://127.0.0.1:8799/", "http://127.0.0.1:8545/"].map((u) => fetch(u)))
        .then(() => setTimeout(() => done(seen), 300));`);
    for (const origin of ["127.0.0.1:8788", "localhost:8788", "127.0.0.1:8789", "localhost:8789", "127.0.0.1:8799"]) {
      expect(blocked.some((uri) => uri.includes(origin)), origin).toBe(true);
    }
    expect(blocked.some((uri) => uri.includes(":8545"))).toBe(false);
  });

  it("refuses a worker started from a blob: address", async () => {
    const outcome = await window.executeAsync<string>(`
      const done = arguments[arguments.length - 1];
      try {
        const url = URL.createObjectURL(new Blob(["postMessage('ran')"], { type: "text/javascript" }));
        const worker = new Worker(url);
        worker.onmessage = () => done("ran");
        worker.onerror = () => done("refused");
        setTimeout(() => done("silent"), 2000);
      } catch (error) {
        done("refused");
      }`);
    expect(outcome).toBe("refused");
  });

  it("keeps the bridge out of iframes", async () => {
    const frame = await window.executeAsync<Record<string, string>>(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.src = "/update.html";
      frame.onload = () => {
        const w = frame.contentWindow;
        done({ invoke: typeof w.invokeCommand, listen: typeof w.listenEvent, flag: typeof w.isDesktopShell,
          handler: typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qor) });
      };
      document.body.appendChild(frame);`);
    expect(frame).toEqual({ invoke: "undefined", listen: "undefined", flag: "undefined", handler: "undefined" });
  });
});
