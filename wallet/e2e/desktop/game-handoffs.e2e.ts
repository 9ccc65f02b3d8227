// Game hand-offs in the desktop window: the popup transport needs the web wallet, so a launch
// fragment shows the panel as unavailable, with every button disabled, and nothing is posted.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { gameLoginPhaseTexts } from "../../src/page/games/game-login-panel.ts";
import { itemGrantTexts } from "../../src/page/games/item-grant-texts.ts";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const launch = (schema: string) => ({
  schema,
  channelId: `${"C".repeat(42)}A`,
  requestId: `${"B".repeat(42)}A`,
  gameOrigin: "https://game.example",
});

describe.runIf(process.env.DISPLAY)("game hand-offs in the desktop window", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    window = await startDesktopSession();
  });

  afterAll(async () => {
    await window?.quit();
  });

  it("a game login launch answers unavailable and leaves the address", async () => {
    await window.navigate(`${walletPage}#qor-game-connect=${encodeURIComponent(JSON.stringify(launch("qor.game-connect/v1")))}`);
    await waitForPage(window, "return document.getElementById('game-login-panel')?.hidden;", false);
    expect(
      await window.execute(`return [
        document.getElementById('game-login-status').textContent,
        ['game-login-share', 'game-login-sign', 'game-login-deny'].map((id) => document.getElementById(id).disabled),
        location.hash,
      ];`),
    ).toEqual([`${gameLoginPhaseTexts.unavailable} (WALLET_UNAVAILABLE)`, [true, true, true], ""]);
    await window.screenshot("game-login-desktop-unavailable");
  });

  it("an item-grant launch answers that only the web popup serves it", async () => {
    // A fragment change alone would not load the page again; the window shows only local content.
    await window.navigate(walletPage.replace("index.html", "client-build.json"));
    await window.navigate(`${walletPage}#qor-game-item-grant=${encodeURIComponent(JSON.stringify(launch("qor.game-item-grant-connect/v1")))}`);
    await waitForPage(window, "return document.getElementById('item-grant-panel')?.hidden;", false);
    expect(
      await window.execute(`return [
        document.getElementById('item-grant-status').textContent,
        ['item-grant-share', 'item-grant-sign', 'item-grant-deny'].map((id) => document.getElementById(id).disabled),
        location.hash,
      ];`),
    ).toEqual([itemGrantTexts.de.NATIVE_UNSUPPORTED, [true, true, true], ""]);
    await window.screenshot("item-grant-desktop-unavailable");
  });
});
