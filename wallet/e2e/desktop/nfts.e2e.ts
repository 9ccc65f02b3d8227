// The NFTs page and the marketplace links in the desktop window, which has no approved network:
// the links lead to the public marketplace, every chain action of the page fails with the offline
// texts, and the redirect page hands over to the public marketplace.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const PRODUCTION = "https://marketplace.qorvane.network/";
// The real program with a URI launcher that only records what the window hands to the browser.
const handoffHost = join(dirname(walletBinary), "qor-browser-handoff-host");
const IDENTITY_REQUIRED =
  "Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung. Lade unter Einstellungen → Wallet aktualisieren die aktuelle Version; deine gespeicherte Wallet bleibt erhalten.";
const ITEMS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const MARKET = "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359";

describe.runIf(process.env.DISPLAY)("NFTs page and marketplace links in the desktop window", () => {
  let window: DesktopSession;
  let logDir = "";

  beforeAll(async () => {
    if (!existsSync(handoffHost)) throw new Error(`the test host is not built: ${handoffHost}`);
    logDir = mkdtempSync(join(tmpdir(), "qor-handoff-"));
    window = await startDesktopSession({ binary: handoffHost, args: [`--handoff-log=${join(logDir, "handoff.log")}`] });
    await window.navigate(walletPage);
    await waitForPage(window, `return document.getElementById("desktop-start") !== null`, true);
  });

  afterAll(async () => {
    await window?.quit();
    if (logDir) rmSync(logDir, { recursive: true, force: true });
  });

  it("points both marketplace links at the public marketplace", async () => {
    expect(
      await window.execute(`return [...document.querySelectorAll("[data-marketplace-link]")].map((link) => [link.getAttribute("href"), link.getAttribute("aria-disabled")]);`),
    ).toEqual([
      [PRODUCTION, null],
      [PRODUCTION, null],
    ]);
    expect(await window.execute(`return document.querySelector("[data-marketplace-status]").hidden;`)).toBe(true);
  });

  it("fails the inventory, the item lookup and the proceeds with the offline texts", async () => {
    await window.execute(`document.getElementById("onboarding").hidden = true;
      document.getElementById("wallet-panel").hidden = false;
      location.hash = "#wallet-nfts";`);
    await waitForPage(window, `return document.querySelector("main").dataset.walletView`, "nfts");
    await window.screenshot("nfts-desktop-offline");
    expect(await window.execute(`return document.getElementById("inventory-catalog").value;`)).toBe("");
    const status = `return document.getElementById("status").textContent;`;
    await window.execute(`document.getElementById("items-address").value = arguments[0];
      document.getElementById("marketplace-address").value = arguments[1];
      document.getElementById("load-inventory").click();`, ITEMS, MARKET);
    await waitForPage(window, status, "NETWORK_IDENTITY_INVALID");
    expect(await window.execute(`return [document.getElementById("nft-inventory").children.length, document.getElementById("inventory-next").disabled];`)).toEqual([0, true]);
    await window.execute(`const form = document.getElementById("nft-form");
      form.elements.namedItem("tokenId").value = "1";
      form.requestSubmit();`);
    await waitForPage(window, status, IDENTITY_REQUIRED);
    expect(await window.execute(`return document.getElementById("nft-details").textContent;`)).toBe("Noch kein NFT geladen.");
    await window.execute(`document.getElementById("status").textContent = ""; document.getElementById("load-proceeds").click();`);
    await waitForPage(window, status, IDENTITY_REQUIRED);
  });

  it("the redirect page hands over to the public marketplace and the window stays local", async () => {
    const redirect = walletPage.replace("index.html", "marketplace.html");
    await window.navigate(redirect);
    await waitForPage(window, `return document.getElementById("marketplace-redirect-status")?.textContent?.startsWith("Der Marketplace") ?? false;`, true);
    await expect.poll(() => readFileSync(join(logDir, "handoff.log"), "utf8")).toBe(`${PRODUCTION}\n`);
    expect(await window.currentUrl()).toBe(redirect);
  });
});
