// The wallet page in the desktop window (WebKitGTK under WebKitWebDriver): its views render at the
// opening size and at the minimum size without overlapping controls, and the navigation works there.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { findLayoutFaults } from "../support/layout.ts";
import { startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const PAGES = ["overview", "transfer", "staking", "nfts", "rewards", "mining", "settings"];

describe.runIf(process.env.DISPLAY)("wallet page in the desktop window", () => {
  let window: DesktopSession;

  // Polls a script until it returns true; WebDriver has no wait of its own.
  async function until(script: string, ...args: unknown[]): Promise<void> {
    const deadline = Date.now() + 10_000;
    while (!(await window.execute<boolean>(script, ...args))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await new Promise((done) => setTimeout(done, 50));
    }
  }

  async function show(key: string): Promise<void> {
    await window.execute("location.hash = '#wallet-' + arguments[0];", key);
    await until("return document.querySelector('main').dataset.walletView === arguments[0];", key);
  }

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    window = await startDesktopSession();
    await window.navigate(walletPage);
    await until("return document.querySelector('main')?.dataset.walletView === 'overview';");
  });

  afterAll(async () => {
    await window?.quit();
  });

  it("switches views on link clicks and follows history", async () => {
    await window.execute("document.querySelector('[data-wallet-route=\"staking\"]').click();");
    expect(await window.execute("return [document.querySelector('main').dataset.walletView, document.activeElement.id];")).toEqual([
      "staking",
      "wallet-view-title",
    ]);
    await window.execute("document.querySelector('[data-wallet-route=\"mining\"]').click();");
    await window.execute("history.back();");
    await until("return document.querySelector('main').dataset.walletView === 'staking';");
    expect(await window.execute("return document.getElementById('wallet-locked-view').hidden;")).toBe(false);
    await window.execute("document.getElementById('wallet-panel').hidden = false;");
    await until("return document.getElementById('wallet-locked-view').hidden;");
    await window.execute("document.getElementById('wallet-panel').hidden = true;");
  });

  it.each([
    [980, 800],
    [360, 640],
  ])("at %i × %i every view renders without overlapping or cut-off controls", async (width, height) => {
    await window.setWindowRect({ width, height });
    await until("return innerWidth === arguments[0];", width);
    const faults: string[] = [];
    const check = async (label: string) => {
      const [scrollWidth, found] = await window.execute<[number, string[]]>(
        `return [document.documentElement.scrollWidth, (${findLayoutFaults.toString()})()];`,
      );
      if (scrollWidth > width) faults.push(`${label}: ${scrollWidth}px wide`);
      faults.push(...found.map((fault) => `${label}: ${fault}`));
      // Let the link colours finish their short transition before the picture.
      await new Promise((done) => setTimeout(done, 250));
      await window.screenshot(`page-shell-desktop-${width}x${height}-${label}`);
    };
    for (const key of PAGES) {
      await show(key);
      await check(`${key}-locked`);
    }
    await window.execute(`document.getElementById("onboarding").hidden = true;
      document.getElementById("wallet-panel").hidden = false;`);
    for (const key of ["overview", "nfts", "settings"]) {
      await show(key);
      await check(`${key}-unlocked`);
    }
    await window.execute(`document.getElementById("onboarding").hidden = false;
      document.getElementById("wallet-panel").hidden = true;`);
    await show("overview");

    const menu = await window.execute<[boolean, string]>(
      "const list = document.getElementById('wallet-primary-navigation'); return [list.hidden, document.getElementById('wallet-menu-toggle').getAttribute('aria-expanded')];",
    );
    expect(menu).toEqual(width <= 768 ? [true, "false"] : [false, "true"]);
    expect(faults).toEqual([]);
  });
});
