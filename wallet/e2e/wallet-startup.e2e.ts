// The web wallet's main road in Chromium: start-up texts, create with the recovery dialog, lock,
// unlock, backup download, deletion with the DELETE answer, and restoring from the backup.
import { readFile } from "node:fs/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { artifactPath, launchChromium, serveDist, watchPageProblems, type DistServer } from "./support/browser";
import { createWallet } from "./support/network-test-page";

const PASSWORD = "correct horse battery";
const IDENTITY_REQUIRED =
  "Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung. Lade unter Einstellungen → Wallet aktualisieren die aktuelle Version; deine gespeicherte Wallet bleibt erhalten.";

let server: DistServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let problems: string[];

beforeAll(async () => {
  server = await serveDist();
  browser = await launchChromium();
  context = await browser.newContext({ acceptDownloads: true });
  page = await context.newPage();
  problems = watchPageProblems(page);
  await page.goto(`${server.origin}index.html`);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const status = () => page.locator("#status");
const text = (selector: string) => page.locator(selector).textContent();

/**
 * Samples the status line from inside the page every 50 ms and records the page's long tasks, until
 * `stop` is called; gives the distinct progress lines seen and the longest task in milliseconds.
 */
async function watchDerivation(): Promise<() => Promise<{ progress: number; longestTaskMs: number }>> {
  await page.evaluate(() => {
    const probe = { seen: [] as string[], longest: 0, timer: 0, observer: null as PerformanceObserver | null };
    probe.timer = window.setInterval(() => probe.seen.push(document.getElementById("status")!.textContent ?? ""), 50);
    probe.observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) probe.longest = Math.max(probe.longest, entry.duration);
    });
    probe.observer.observe({ type: "longtask" });
    (window as unknown as { derivationProbe: typeof probe }).derivationProbe = probe;
  });
  return () =>
    page.evaluate(() => {
      const probe = (window as unknown as { derivationProbe: { seen: string[]; longest: number; timer: number; observer: PerformanceObserver } }).derivationProbe;
      clearInterval(probe.timer);
      probe.observer.disconnect();
      const progress = new Set(probe.seen.filter((line) => line.startsWith("Keystore wird verschlüsselt: "))).size;
      return { progress, longestTaskMs: Math.round(probe.longest) };
    });
}

/** Answers the next window.prompt or window.confirm with `answer` (null dismisses it). */
function answerNextDialog(answer: string | null): Promise<string> {
  return new Promise((resolve) => {
    page.once("dialog", async (dialog) => {
      const message = dialog.message();
      if (answer === null) await dialog.dismiss();
      else await dialog.accept(answer);
      resolve(message);
    });
  });
}

describe("web wallet main road", () => {
  it("starts offline with the loopback defaults and the browser start card", async () => {
    await expect.poll(() => text("#lock-state")).toBe("Kein Wallet");
    expect(await page.locator("#rpc-url").inputValue()).toBe("http://127.0.0.1:8545");
    expect(await page.locator("#mining-api").inputValue()).toBe("http://127.0.0.1:8791");
    expect(await page.locator("#mining-chain").inputValue()).toBe("qor-devnet-1");
    expect(await text("#network-identity-status")).toBe(
      "Netzwerk nicht eingerichtet. Verwende für Netzwerkfunktionen eine Wallet-Version für dein freigegebenes Netzwerk.",
    );
    expect(await page.locator("main > :first-child").getAttribute("id")).toBe("desktop-start");
    expect(await text("#desktop-runtime")).toMatch(/^Browser-Vorschau: /);
    expect(await page.locator("#desktop-check").isDisabled()).toBe(true);
    expect(await page.locator("#desktop-check-mining").isDisabled()).toBe(true);
    expect(await page.locator("#web-wallet-update-link").isVisible()).toBe(true);
    expect(await page.locator("#pick-native-keystore").isHidden()).toBe(true);
    expect(await status().textContent()).toBe("");
  });

  it("creates a wallet without freezing the page and shows the phrase until it is confirmed", async () => {
    await page.fill("#create-form [name=password]", PASSWORD);
    await page.fill("#create-form [name=confirm]", PASSWORD);
    const submit = page.locator("#create-form button[type=submit]");
    // The status line is sampled from inside the page while the key is derived: it must keep moving.
    const stop = await watchDerivation();
    await submit.click();
    expect(await submit.isDisabled()).toBe(true);
    await page.locator("#recovery-dialog[open]").waitFor();
    const create = await stop();
    console.log(`create: ${create.progress} progress lines seen, longest main-thread task ${create.longestTaskMs} ms`);
    expect(create.progress).toBeGreaterThan(3);
    expect(await status().textContent()).toBe("Keystore wird verschlüsselt: 100 %");

    const words = (await text("#recovery-phrase"))!.split(" ");
    expect(words).toHaveLength(12);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    expect(await page.locator("#recovery-dialog").getAttribute("open")).not.toBeNull();
    expect(await page.locator("#close-recovery").isDisabled()).toBe(true);
    await page.check("#recovery-confirm");
    await page.click("#close-recovery");
    expect(await page.locator("#recovery-dialog").getAttribute("open")).toBeNull();
    expect(await text("#recovery-phrase")).toBe("");
    expect(await text("#lock-state")).toBe("Entsperrt");
    expect(await page.locator("#wallet-address").textContent()).toMatch(/^0x[0-9a-fA-F]{40}$/);
    await page.screenshot({ path: artifactPath("startup", "web-unlocked.png"), fullPage: true });
  });

  it("locks and unlocks; the balance load reports the missing network identity", async () => {
    await page.click("#lock-wallet");
    await expect.poll(() => status().textContent()).toBe("Wallet-Schlüssel wurden aus der aktiven Sitzung entfernt.");
    expect(await text("#lock-state")).toBe("Gesperrt");
    expect(await page.locator("#unlock-panel").isVisible()).toBe(true);
    await page.fill("#unlock-form [name=password]", PASSWORD);
    const stop = await watchDerivation();
    await page.click("#unlock-form button[type=submit]");
    expect(await page.locator("#unlock-form button[type=submit]").isDisabled()).toBe(true);
    await expect.poll(() => text("#lock-state"), { timeout: 20_000 }).toBe("Entsperrt");
    const unlock = await stop();
    console.log(`unlock: ${unlock.progress} progress lines seen, longest main-thread task ${unlock.longestTaskMs} ms`);
    expect(unlock.progress).toBeGreaterThan(3);
    await expect.poll(() => status().textContent()).toBe(IDENTITY_REQUIRED);
    expect(await status().getAttribute("class")).toContain("error");
    expect(await page.locator("#unlock-form [name=password]").inputValue()).toBe("");
  });

  let backupPath = "";
  let address = "";

  it("exports the encrypted backup as a download named after the address", async () => {
    address = (await text("#wallet-address"))!;
    await page.goto(`${server.origin}index.html#wallet-settings`);
    const download = page.waitForEvent("download");
    await page.click("#export-keystore");
    const file = await download;
    expect(file.suggestedFilename()).toBe(`qor-keystore-${address}.json`);
    backupPath = artifactPath("startup", file.suggestedFilename());
    await file.saveAs(backupPath);
    const stored = await page.evaluate(() => localStorage.getItem("qor.wallet.keystore.v1"));
    expect(await readFile(backupPath, "utf8")).toBe(stored);
    await expect.poll(() => status().textContent()).toBe("Verschlüsselter Keystore gespeichert. Das Passwort separat sichern.");
  });

  it.each([
    ["delete", false],
    ["DELETE ", false],
    [null, false],
    ["DELETE", true],
  ])("deletes the wallet only for the exact answer DELETE (answer %j)", async (answer, deletes) => {
    await page.evaluate(() => {
      document.getElementById("status")!.textContent = "";
    });
    const question = answerNextDialog(answer);
    await page.click("#delete-wallet");
    expect(await question).toBe('Zum lokalen Löschen exakt "DELETE" eingeben:');
    if (deletes) {
      await expect.poll(() => status().textContent()).toBe("Lokaler Keystore gelöscht. Eine externe Sicherung kann weiterhin Guthaben kontrollieren.");
      expect(await text("#lock-state")).toBe("Kein Wallet");
      expect(await page.evaluate(() => localStorage.getItem("qor.wallet.keystore.v1"))).toBeNull();
    } else {
      await page.waitForTimeout(100);
      expect(await status().textContent()).toBe("");
      expect(await text("#lock-state")).toBe("Entsperrt");
    }
  });

  it("restores from the backup; a wrong password keeps the chosen file for the next try", async () => {
    await page.goto(`${server.origin}index.html#wallet-overview`);
    await page.click('[data-tab="keystore"]');
    expect(await page.locator("#keystore-form").isVisible()).toBe(true);
    expect(await page.locator("#create-form").isHidden()).toBe(true);
    await page.setInputFiles("#keystore-form [name=keystore]", backupPath);
    await page.fill("#keystore-form [name=password]", "wrong password!");
    await page.click("#keystore-form button[type=submit]");
    await expect.poll(() => status().textContent(), { timeout: 20_000 }).toBe("UNLOCK_FAILED: Password or encrypted keystore is invalid");
    expect(await page.locator("#keystore-form [name=keystore]").evaluate((input: HTMLInputElement) => input.files?.length)).toBe(1);
    await page.fill("#keystore-form [name=password]", PASSWORD);
    await page.click("#keystore-form button[type=submit]");
    await expect.poll(() => status().textContent(), { timeout: 20_000 }).toBe("Verschlüsselter Keystore importiert.");
    expect(await text("#lock-state")).toBe("Entsperrt");
    expect(await text("#wallet-address")).toBe(address);
    expect(await page.evaluate(() => localStorage.getItem("qor.wallet.keystore.v1"))).toBe(await readFile(backupPath, "utf8"));
  });

  it("raised no page error or policy violation", () => {
    expect(problems).toEqual([]);
  });
});

describe("start-up with a stored node address the wallet refuses", () => {
  it("starts without a node, names the refusal and stays usable", async () => {
    const fresh = await browser.newContext();
    const other = await fresh.newPage();
    const seen = watchPageProblems(other);
    await other.addInitScript(() => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("qor.wallet.rpc", "http://rpc.example:8545");
        sessionStorage.setItem("seeded", "1");
      }
    });
    await other.goto(`${server.origin}index.html#wallet-settings`);
    await expect.poll(() => other.locator("#status").textContent()).toBe("INSECURE_RPC: Remote RPC endpoints must use HTTPS");
    expect(await other.locator("#lock-state").textContent()).toBe("Kein Wallet");
    expect(await other.locator("#rpc-url").inputValue()).toBe("http://rpc.example:8545");
    await other.fill("#rpc-url", "http://127.0.0.1:8545");
    await other.click("#save-rpc");
    await expect.poll(() => other.locator("#status").textContent()).toBe(
      "RPC gespeichert. Netzwerkkennung und Blockanker werden vor Abfragen und Signaturen geprüft.",
    );
    expect(await other.evaluate(() => localStorage.getItem("qor.wallet.rpc"))).toBe("http://127.0.0.1:8545");
    expect(seen).toEqual([]);
    await fresh.close();
  });
});

describe("a stored keystore changed outside the page", () => {
  const KEY = "qor.wallet.keystore.v1";
  // The keystore text as another program or an older version may have left it.
  it.each([
    ["not JSON", "not json", /JSON/],
    ["cut off", '{"address":"8ba1f109551bd432803012645ac136ddd64dba72","crypto":{"cipher":"aes-128', /JSON/],
    ["an address only in its __proto__ member", '{"__proto__":{"address":"8ba1f109551bd432803012645ac136ddd64dba72"}}', /^INVALID_KEYSTORE: Keystore has no address$/],
    ["an address that is no address", '{"address":"zz"}', /^INVALID_ARGUMENT: invalid address/],
    ["two megabytes of text", "x".repeat(2_000_000), /JSON/],
  ])("%s: the page starts locked, says so, refuses the unlock and keeps the text", async (_name, stored, shown) => {
    const fresh = await browser.newContext();
    const other = await fresh.newPage();
    const seen = watchPageProblems(other);
    await other.addInitScript(
      ([key, value]) => {
        if (!sessionStorage.getItem("seeded")) {
          localStorage.setItem(key, value);
          sessionStorage.setItem("seeded", "1");
        }
      },
      [KEY, stored] as const,
    );
    await other.goto(`${server.origin}index.html`);
    await expect.poll(() => other.locator("#status").textContent()).toMatch(shown);
    expect(await other.locator("#lock-state").textContent()).toBe("Gesperrt");
    expect(await other.locator("#onboarding").isHidden()).toBe(true);
    await other.fill("#unlock-form [name=password]", PASSWORD);
    await other.click("#unlock-form button[type=submit]");
    await expect.poll(() => other.locator("#status").textContent()).toBe("UNLOCK_FAILED: Password or encrypted keystore is invalid");
    expect(await other.evaluate((key) => localStorage.getItem(key), KEY)).toBe(stored);
    expect(seen).toEqual([]);
    await fresh.close();
  });

  it("a wallet another tab stored while this tab derived its key stays; this tab's creation is refused", async () => {
    const fresh = await browser.newContext();
    const tabs = [await fresh.newPage(), await fresh.newPage()] as const;
    for (const tab of tabs) {
      await tab.goto(`${server.origin}index.html`);
      await expect.poll(() => tab.locator("#lock-state").textContent()).toBe("Kein Wallet");
      await tab.fill("#create-form [name=password]", PASSWORD);
      await tab.fill("#create-form [name=confirm]", PASSWORD);
    }
    const [first, second] = tabs;
    await first.click("#create-form button[type=submit]");
    // The second tab starts once the first has passed its check and is half-way through its key.
    await expect.poll(() => first.locator("#status").textContent(), { timeout: 30_000 }).toMatch(/: [5-9]\d %$/);
    await second.click("#create-form button[type=submit]");
    await first.locator("#recovery-dialog[open]").waitFor({ timeout: 60_000 });
    await expect.poll(() => second.locator("#status").textContent(), { timeout: 60_000 }).toBe("WALLET_EXISTS: A wallet already exists");
    expect(await second.locator("#recovery-dialog").getAttribute("open")).toBeNull();
    const shown = await first.locator("#wallet-address").textContent();
    const stored = await second.evaluate(() => JSON.parse(localStorage.getItem("qor.wallet.keystore.v1")!).address as string);
    expect(`0x${stored}`.toLowerCase()).toBe(shown!.toLowerCase());
    await fresh.close();
  });

  it("a tab whose wallet another tab deleted and replaced gives no backup of the other wallet", async () => {
    const fresh = await browser.newContext({ acceptDownloads: true });
    const tabs = [await fresh.newPage(), await fresh.newPage()] as const;
    const [first, second] = tabs;
    const seen = watchPageProblems(first);
    await first.goto(`${server.origin}index.html`);
    await createWallet(first, PASSWORD);
    await second.goto(`${server.origin}index.html`);
    await expect.poll(() => second.locator("#lock-state").textContent()).toBe("Gesperrt");
    await second.fill("#unlock-form [name=password]", PASSWORD);
    await second.click("#unlock-form button[type=submit]");
    await expect.poll(() => second.locator("#lock-state").textContent(), { timeout: 30_000 }).toBe("Entsperrt");
    await second.evaluate(() => (location.hash = "#wallet-settings"));
    second.once("dialog", (dialog) => void dialog.accept("DELETE"));
    await second.click("#delete-wallet");
    await expect.poll(() => second.locator("#lock-state").textContent()).toBe("Kein Wallet");
    await second.evaluate(() => (location.hash = "#wallet-overview"));
    await createWallet(second, PASSWORD);

    await first.evaluate(() => (location.hash = "#wallet-settings"));
    expect(await first.locator("#lock-state").textContent()).toBe("Entsperrt");
    const downloads: unknown[] = [];
    first.on("download", (download) => downloads.push(download));
    await first.click("#export-keystore");
    await expect.poll(() => first.locator("#status").textContent()).toBe(
      "KEYSTORE_CHANGED: The stored keystore is not the unlocked wallet's; lock the wallet and unlock it again",
    );
    await first.waitForTimeout(300);
    expect(downloads).toEqual([]);
    expect(seen).toEqual([]);
    await fresh.close();
  });
});

describe("a form submitted before the page's script has run", () => {
  it("goes nowhere: no password or phrase leaves the page in an address", async () => {
    const fresh = await browser.newContext();
    const early = await fresh.newPage();
    const requested: string[] = [];
    early.on("request", (request) => requested.push(request.url()));
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await early.route(/\/assets\/wallet-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await early.goto(`${server.origin}index.html`, { waitUntil: "commit" });
    await early.locator("#create-form").waitFor();
    await early.fill("#create-form [name=password]", PASSWORD);
    await early.fill("#create-form [name=confirm]", PASSWORD);
    await early.press("#create-form [name=confirm]", "Enter");
    await early.evaluate(() => {
      const form = document.getElementById("mnemonic-form") as HTMLFormElement;
      (form.elements.namedItem("mnemonic") as HTMLTextAreaElement).value = "test test test test test test test test test test test junk";
      (form.elements.namedItem("password") as HTMLInputElement).value = "another password";
      form.requestSubmit();
    });
    await early.waitForTimeout(500);
    release();
    await expect.poll(() => early.locator("#lock-state").textContent()).toBe("Kein Wallet");
    expect(requested.filter((url) => url.includes("?"))).toEqual([]);
    expect(new URL(early.url()).search).toBe("");
    // Nothing reloaded: what was typed is still there for the wired form.
    expect(await early.locator("#create-form [name=password]").inputValue()).toBe(PASSWORD);
    await fresh.close();
  });
});
