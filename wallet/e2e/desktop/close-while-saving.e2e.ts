// Closing the window while a keystore change is on its way to a keyring whose writes end late (every
// fsync waits 16 s): the window stays and says why in a notice of its own; once the store has answered,
// a new wallet's recovery phrase is shown, and only its confirmation ends the program, with code 0; the
// keyring holds the phrase's wallet. A second close, or the notice's button, ends the program at once.
// The close is a window manager's (WM_DELETE_WINDOW), sent by a test-tree tool beside the host.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { slowKeyringDaemon, startPrivateKeyring, vaultProbe, type PrivateKeyring } from "../support/private-keyring.ts";
import { startAttachedDesktop, waitForPage, walletBinary, walletPage, type AttachedDesktop, type DesktopSession } from "../support/webkit-driver.ts";

const execFileAsync = promisify(execFile);
const dialogTool = join(walletBinary, "..", "qor-x11-dialog");
const windowTitle = "QOR Wallet";
const noticeTitle = "QOR Wallet wird geschlossen";
const pending = "Eine Änderung am Betriebssystem-Schlüsselspeicher ist noch nicht bestätigt; was gespeichert ist, ist noch unbekannt";
const hex64 = "0123456789abcdef".repeat(4);
const keystore = JSON.stringify({
  version: 3,
  id: "3198bc9c-6672-5ab3-d995-4942343ae5b6",
  address: "0123456789abcdef0123456789abcdef01234567",
  crypto: { cipher: "aes-128-ctr", ciphertext: hex64, cipherparams: { iv: "00112233445566778899aabbccddeeff" }, kdf: "scrypt",
    kdfparams: { dklen: 32, n: 131072, p: 1, r: 8, salt: hex64 }, mac: hex64 },
});

const tool = async (...args: string[]) => (await execFileAsync(dialogTool, args, { timeout: 30_000 })).stdout.trim();
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what: string, done: () => Promise<boolean> | boolean, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await done())) {
    if (Date.now() > deadline) throw new Error(`waited for ${what}`);
    await pause(100);
  }
}

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("closing the window while a keystore change is on its way", () => {
  let keyring: PrivateKeyring | undefined;
  const savedBus = process.env.DBUS_SESSION_BUS_ADDRESS;
  const hosts: AttachedDesktop[] = [];

  beforeAll(async () => {
    for (const path of [vaultProbe, dialogTool]) if (!existsSync(path)) throw new Error(`not built: ${path}`);
    keyring = await startPrivateKeyring("qor-close-keyring-", slowKeyringDaemon(16_000));
    process.env.DBUS_SESSION_BUS_ADDRESS = keyring.env.DBUS_SESSION_BUS_ADDRESS;
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
  });
  afterAll(async () => {
    for (const host of hosts) await host.stop();
    process.env.DBUS_SESSION_BUS_ADDRESS = savedBus;
    await keyring?.stop();
  });

  // A host of this block's keyring, its window on the wallet page.
  const openWindow = async (): Promise<{ host: AttachedDesktop; window: DesktopSession }> => {
    const host = await startAttachedDesktop();
    hosts.push(host);
    const window = await host.session();
    await window.navigate(walletPage);
    return { host, window };
  };
  const notices = async () => Number(await tool("count", noticeTitle));
  const closeWindow = async () => expect(await tool("close", windowTitle)).toBe("1");

  it("waits for the store, shows the new wallet's phrase, and ends with 0 once it is confirmed", async () => {
    const { host, window } = await openWindow();
    await waitForPage(window, `return document.getElementById("lock-state").textContent`, "Kein Wallet");
    await window.execute(`
      const form = document.getElementById("create-form");
      form.elements.namedItem("password").value = arguments[0];
      form.elements.namedItem("confirm").value = arguments[0];`, "korrekt-pferd-batterie-heftklammer");
    const started = Date.now();
    await window.click("#create-form button[type=submit]");
    // Said once the save has waited 5 s for the keyring; it takes about 32 s in all.
    await waitForPage(window, `return document.getElementById("status").textContent`,
      "Der Betriebssystem-Schlüsselspeicher antwortet langsam; warte auf seine Bestätigung …", 60_000);
    const closed = Date.now();
    await closeWindow();
    await until("the notice", async () => (await notices()) === 1, 10_000);
    expect(host.alive()).toBe(true);
    expect(await window.execute(`return document.getElementById("recovery-dialog").open`)).toBe(false);

    await waitForPage(window, `return document.getElementById("recovery-dialog").open`, true, 90_000);
    const shown = Date.now();
    // The page holds the close while its phrase is shown: the host is asked every 500 ms and stays.
    await pause(2_000);
    expect(host.alive()).toBe(true);
    expect(await notices()).toBe(1);
    await window.screenshot("desktop/close-while-saving-phrase");
    const phrase = await window.execute<string>(`return document.getElementById("recovery-phrase").textContent`);
    expect(phrase.split(" ")).toHaveLength(12);

    await window.click("#recovery-confirm");
    await window.click("#close-recovery");
    const confirmed = Date.now();
    expect(await host.exited()).toBe(0);
    console.log(
      `[ figure ] close while saving: create to close ${closed - started} ms, close to phrase ${shown - closed} ms, ` +
        `confirmation to exit ${Date.now() - confirmed} ms`,
    );

    // The probe finds the block's keyring and entry names through this process's environment.
    const stored = (await execFileAsync(vaultProbe, ["get"], { timeout: 30_000 })).stdout;
    expect(stored.startsWith("bytes:")).toBe(true);
    const address = (JSON.parse(stored.slice("bytes:".length)) as { address: string }).address.toLowerCase().replace(/^0x/, "");
    const { Wallet } = await import("ethers");
    expect(Wallet.fromPhrase(phrase).address.toLowerCase().replace(/^0x/, "")).toBe(address);
  }, 180_000);

  // The page holds every unload here, so only a way that ends at once can end the program; with nothing
  // in flight the page is not asked at all.
  it.each<[string, boolean, (() => Promise<void>) | null]>([
    ["with nothing in flight, one close", false, null],
    ["a second close", true, closeWindow],
    ["the notice's button", true, async () => expect(await tool("key", noticeTitle, "Return")).not.toBe("")],
  ])("%s ends the program at once with code 0", async (way, changing, endNow) => {
    const { host, window } = await openWindow();
    await window.execute(`addEventListener("beforeunload", (event) => event.preventDefault()); return null;`);
    if (changing) {
      await window.execute(`invokeCommand("keystore_save", { json: arguments[0] }); return null;`, keystore);
      // A load is answered at once while the save is on its way.
      await until("the save on its way", async () => {
        const answer = await window.executeAsync<string>(`
          const done = arguments[arguments.length - 1];
          invokeCommand("keystore_load").then(() => done("answered"), (error) => done(String(error)));`);
        return answer === pending;
      }, 20_000);
    }
    const asked = Date.now();
    await closeWindow();
    if (endNow !== null) {
      await until("the notice", async () => (await notices()) === 1, 10_000);
      expect(host.alive()).toBe(true);
      await endNow();
    }
    expect(await host.exited()).toBe(0);
    console.log(`[ figure ] close while saving: ${way} ended the program ${Date.now() - asked} ms after the first close`);
  }, 120_000);
});
