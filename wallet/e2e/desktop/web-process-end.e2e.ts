// The real window when its web process ends: the test ends the host's WebKitWebProcess by its id, as
// a crash or the system would. The page comes back with its bridge and the keystore saved before; an
// end again within moments shows the shell's own notice, whose button brings the wallet back, and an end
// of that notice's process too shows the notice in the window's own widgets: the retry always works and
// the host never exits. The driver deletes a session whose page's process ends, so the test starts the host
// itself and attaches a new session after each end.
import { randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  invokeInPage,
  startAttachedDesktop,
  walletBinary,
  walletPage,
  type AttachedDesktop,
  type DesktopSession,
} from "../support/webkit-driver.ts";

const NOTICE = "qor://localhost/qor-shell/display-stopped.html";
// The window's quick-repeat span: an end this long after the last one loads the wallet again.
const QUICK_REPEAT_MS = 10_000;
const hex64 = "0123456789abcdef".repeat(4);
const keystore =
  `{"version":3,"id":"web-process-end","address":"0x0123456789abcdef0123456789abcdef01234567","crypto":{"mac":"${hex64}",` +
  `"cipher":"aes-128-ctr","ciphertext":"${hex64}","cipherparams":{"iv":"00112233445566778899aabbccddeeff"},` +
  `"kdf":"scrypt","kdfparams":{"n":131072}}}`;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("the window after its web process ends", () => {
  let desktop: AttachedDesktop;
  let session: DesktopSession | undefined;
  let lastEnd = 0;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    desktop = await startAttachedDesktop();
    session = await desktop.session();
    await session.navigate(walletPage);
    expect(await invokeInPage(session, "keystore_save", { json: keystore })).toEqual({ value: null });
  });
  afterAll(async () => {
    await session?.quit().catch(() => {});
    await desktop?.stop();
  });

  // Ends every web process of the host by its id, once the window has one, and waits until they are gone.
  async function endWebProcess(): Promise<void> {
    let pids: number[] = [];
    for (let i = 0; i < 200 && pids.length === 0; i += 1) {
      pids = desktop.webProcesses();
      if (pids.length === 0) await sleep(50);
    }
    expect(pids.length).toBeGreaterThan(0);
    for (const pid of pids) process.kill(pid, "SIGKILL");
    lastEnd = Date.now();
    for (let i = 0; i < 200 && desktop.webProcesses().some((pid) => pids.includes(pid)); i += 1) await sleep(50);
    expect(desktop.alive()).toBe(true);
  }

  // A new session on the window, once it shows `address` completely: [address, bridge there].
  async function shown(address: string): Promise<[string, string]> {
    await session?.quit().catch(() => {});
    session = await desktop.session();
    const deadline = Date.now() + 30_000;
    let seen: unknown;
    for (;;) {
      try {
        seen = await session.execute(`return [location.href, document.readyState, typeof window.invokeCommand]`);
      } catch (error) {
        seen = String(error);
      }
      const [href, state, bridge] = Array.isArray(seen) ? (seen as string[]) : [];
      if (href?.split("?")[0] === address && state === "complete") return [address, bridge!];
      if (Date.now() > deadline) throw new Error(`the window did not show ${address}: last saw ${JSON.stringify(seen)}`);
      await sleep(100);
    }
  }

  async function waitOutQuickRepeat(): Promise<void> {
    await sleep(Math.max(0, lastEnd + QUICK_REPEAT_MS + 500 - Date.now()));
  }

  it("loads the wallet again, with its bridge and the same keystore", async () => {
    await endWebProcess();
    expect(await shown(walletPage)).toEqual([walletPage, "function"]);
    expect(await invokeInPage(session!, "keystore_load")).toEqual({ value: keystore });
    expect(desktop.stderr()).toContain("QOR Wallet: the web process ended (crashed), loading the wallet again\n");
    expect(desktop.alive()).toBe(true);
  });

  it("shows the shell's notice when it ends again within moments; its button brings the wallet back", async () => {
    await waitOutQuickRepeat();
    await endWebProcess();
    // Once the wallet is back (the engine aborts the host when a process dies before its launch is done).
    await shown(walletPage);
    await endWebProcess();
    // The notice has no bridge.
    expect(await shown(NOTICE)).toEqual([NOTICE, "undefined"]);
    expect(desktop.stderr()).toContain("QOR Wallet: the web process ended (crashed) again within 10 s, showing that the display stopped\n");
    expect(
      await session!.execute(`return [document.documentElement.lang, document.querySelector("h1").textContent,
        document.querySelector("button").textContent, getComputedStyle(document.documentElement).backgroundColor]`),
    ).toEqual(["de", "Die Anzeige der Wallet wurde beendet", "Erneut versuchen", "rgb(11, 17, 20)"]);
    await session!.screenshot("desktop/display-stopped");

    await session!.click("#display-retry");
    expect(await shown(walletPage)).toEqual([walletPage, "function"]);
    expect(await invokeInPage(session!, "keystore_load")).toEqual({ value: keystore });
    expect(desktop.alive()).toBe(true);
  });

  // When even the notice's process ends at once, the window shows the notice in its own widgets, with
  // the button focused; a key (the dialog tool's, as a person at the keyboard) takes it or reloads.
  const keyTool = join(walletBinary, "..", "qor-x11-dialog");
  const pressInWindow = (key: string) =>
    execFileSync(keyTool, ["key", "QOR Wallet", key], { encoding: "utf8", timeout: 120_000 }).trim();
  const nativeNotices = () => desktop.stderr().split("the window shows the notice itself, its button loads the wallet again\n").length - 1;

  it.each([
    [3, "Return"],
    [5, "F5"],
  ])("brings the wallet back after %i ends within moments, by %s in the window's own notice", async (ends, key) => {
    await waitOutQuickRepeat();
    for (let end = 1; end <= ends; end += 1) {
      const noticesBefore = nativeNotices();
      await endWebProcess();
      if (end === 1) {
        await shown(walletPage);
      } else if (end % 2 === 0) {
        // After an end within moments of the last: the notice page (the second end, and each one right after a retry).
        expect(await shown(NOTICE)).toEqual([NOTICE, "undefined"]);
      } else {
        await expect.poll(nativeNotices).toBe(noticesBefore + 1);
        await sleep(500);
        expect(desktop.webProcesses()).toEqual([]);
        expect(desktop.alive()).toBe(true);
        expect(pressInWindow(key)).toBe("qor-wallet");
        expect(await shown(walletPage)).toEqual([walletPage, "function"]);
      }
    }
    expect(await invokeInPage(session!, "keystore_load")).toEqual({ value: keystore });
    expect(desktop.alive()).toBe(true);
  });

  it("still takes a load and its keystore after all this", async () => {
    expect(await invokeInPage(session!, "keystore_load")).toEqual({ value: keystore });
    expect(await invokeInPage(session!, "keystore_clear")).toEqual({ value: null });
  });
});
