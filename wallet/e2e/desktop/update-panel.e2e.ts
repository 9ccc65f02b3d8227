// The update cards in the desktop window: updates are not configured in this build, so the desktop
// update card stays hidden with nothing on the status line, and the web update card and link are
// hidden because the desktop does not update through a service worker.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

describe.runIf(process.env.DISPLAY)("update cards in the desktop window", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    window = await startDesktopSession();
    await window.navigate(walletPage);
    await waitForPage(window, "return document.querySelector('main')?.dataset.walletView ?? null;", "overview");
  });

  afterAll(async () => {
    await window?.quit();
  });

  it("keeps every update card hidden and shows no update failure", async () => {
    const status = await window.executeAsync<unknown>(
      "const done = arguments[arguments.length - 1]; invokeCommand('update_status').then(done, (e) => done({ rejected: String(e) }));",
    );
    expect(status).toEqual({ enabled: false, installSupported: false, journal: null, target: "windows-x86_64" });
    const state = await window.execute<Record<string, unknown>>(`
      return {
        nativeCard: document.getElementById('native-updates').hidden,
        webCard: document.getElementById('web-wallet-updates').hidden,
        webLink: document.getElementById('web-wallet-update-link').hidden,
        notice: document.getElementById('web-update-notice').hidden,
        status: document.getElementById('status').textContent,
        worker: 'serviceWorker' in navigator ? navigator.serviceWorker.controller : null,
      };`);
    expect(state).toEqual({ nativeCard: true, webCard: true, webLink: true, notice: true, status: expect.not.stringContaining("Update"), worker: null });
  });
});
