// The rewards view in the desktop window of the shipped build, which names no approved network:
// the locked notice while no wallet is unlocked, and, with the wallet's section shown, no service
// addresses, claim buttons off, and the fixed no-network text for every inspection and discovery.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const NO_NETWORK =
  "Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung. Lade unter Einstellungen → Wallet aktualisieren die aktuelle Version; deine gespeicherte Wallet bleibt erhalten.";

describe.runIf(process.env.DISPLAY)("rewards view in the desktop window", () => {
  let window: DesktopSession;
  const statusText = "return document.getElementById('status').textContent;";

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    window = await startDesktopSession();
    await window.navigate(walletPage);
    await waitForPage(window, "return document.getElementById('desktop-start') !== null;", true);
    await window.execute("location.hash = '#wallet-rewards';");
    await waitForPage(window, "return document.querySelector('main').dataset.walletView;", "rewards");
  });

  afterAll(async () => {
    await window?.quit();
  });

  it("shows the locked notice instead of the rewards while no wallet is unlocked", async () => {
    expect(
      await window.execute(`return [
        document.getElementById('lock-state').textContent,
        document.getElementById('wallet-locked-view').hidden,
        document.getElementById('wallet-panel').hidden,
        document.querySelector('.rewards-card').getClientRects().length > 0,
      ];`),
    ).toEqual(["Kein Wallet", false, true, false]);
    await window.screenshot("desktop-rewards-locked");
  });

  it("names no feed or relayer and keeps the claim buttons off", async () => {
    await window.execute("document.getElementById('wallet-panel').hidden = false;");
    await waitForPage(window, "return document.getElementById('wallet-locked-view').hidden;", true);
    expect(
      await window.execute(`return ['reward-feed-url', 'reward-relayer-url', 'reward-feed-fingerprint'].map((id) => {
        const field = document.getElementById(id);
        return [field.value, field.placeholder];
      }).concat([[document.getElementById('claim-reward').disabled, document.getElementById('relay-reward').disabled],
        [document.getElementById('reward-details').textContent, document.getElementById('reward-feed-results-label').hidden]]);`),
    ).toEqual([
      ["", "Für dieses Netzwerk noch nicht eingerichtet"],
      ["", "Für dieses Netzwerk noch nicht eingerichtet"],
      ["", "sha256:…"],
      [true, true],
      ["Noch kein Reward-Artefakt geprüft.", true],
    ]);
  });

  it("answers discovery and inspection with the fixed no-network text", async () => {
    await window.execute("document.getElementById('reward-feed-url').value = 'https://feed.example';");
    await window.execute("document.getElementById('discover-rewards').click();");
    await waitForPage(window, statusText, NO_NETWORK);
    await window.execute("document.getElementById('status').textContent = '';");
    await window.execute(`
      const transfer = new DataTransfer();
      transfer.items.add(new File(['{"schema":"qor-reward-epoch/v1"}'], 'epoch.json', { type: 'application/json' }));
      const field = document.getElementById('reward-artifact');
      field.files = transfer.files;
      document.getElementById('inspect-reward').click();`);
    await waitForPage(window, statusText, NO_NETWORK);
    expect(await window.execute("return document.getElementById('status').classList.contains('error');")).toBe(true);
    await window.execute("document.getElementById('reward-form').requestSubmit();");
    await waitForPage(window, statusText, "Reward-Artefakt zuerst auswählen und vollständig prüfen.");
    expect(await window.execute("return [document.getElementById('wallet-locked-view').hidden, document.getElementById('wallet-panel').hidden];")).toEqual([true, false]);
    await window.execute("document.querySelector('.rewards-card').scrollIntoView();");
    await window.screenshot("desktop-rewards-no-network");
  });
});
