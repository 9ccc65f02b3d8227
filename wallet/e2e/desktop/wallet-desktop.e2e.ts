// The wallet's main road in the desktop window: start-up texts of the shell, create with the
// recovery dialog, lock, unlock, the keystore kept in the Secret Service across a reload, a backup
// through the real native save dialog, deletion with the exact answer DELETE, and the way back
// through the real native open dialog.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { Wallet, encryptKeystoreJson } from "ethers";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const PASSWORD = "correct horse battery";
const dialogTool = join(walletBinary, "..", "qor-x11-dialog");
const SAVE_TITLE = "Verschlüsselte Wallet-Sicherung speichern";
const OPEN_TITLE = "Verschlüsselte Wallet-Sicherung öffnen";
const running = new Set<ChildProcess>();
// Room for several dialogs, each allowed to be slow.
const DIALOG_TEST_TIMEOUT = 600_000;

/**
 * Answers the next native dialog titled `title` with real key events: the tool waits for the window,
 * types `path` (or presses Escape) and ends once the window is gone, naming the program whose window it was. Start it before the click that opens
 * the dialog; it is stopped by its pid if it outlives its own limit.
 */
function answerDialog(action: "save" | "open" | "cancel", title: string, path?: string): Promise<void> {
  const child = spawn(dialogTool, path === undefined ? [action, title] : [action, title, path], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  running.add(child);
  let stdout = "";
  let stderr = "";
  child.stdout?.on("data", (chunk) => (stdout += chunk));
  child.stderr?.on("data", (chunk) => (stderr += chunk));
  return new Promise((resolve, reject) => {
    const guard = setTimeout(() => child.pid && process.kill(child.pid, "SIGKILL"), 300_000);
    child.once("exit", (code, signal) => {
      clearTimeout(guard);
      running.delete(child);
      // The dialog must be the host's own window, not one a desktop portal showed for it.
      const owner = stdout.trim().split(" ")[0];
      if (code === 0 && owner === "qor-wallet") resolve();
      else if (code === 0) reject(new Error(`the dialog was a window of ${owner}, not of the host`));
      else reject(new Error(`the dialog tool ended with ${code ?? signal}: ${stderr.trim()}`));
    });
  });
}

describe.runIf(process.env.DISPLAY)("wallet in the desktop window", () => {
  let window: DesktopSession;
  let vaultReady = false;
  const previousNonce = process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE;
  const previousPortal = process.env.GTK_USE_PORTAL;
  let folder = "";
  let backupPath = "";

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(dialogTool)) throw new Error(`the dialog tool is not built: ${dialogTool}`);
    // Separate credential-store entries for this run, inherited by the host the driver starts.
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    // The backups go to a folder of this run only.
    folder = mkdtempSync(join(tmpdir(), "qor-backup-"));
    backupPath = join(folder, "wallet-backup.json");
    // GTK's own file dialog in the host's process, never a desktop portal: that is the window the tool answers.
    process.env.GTK_USE_PORTAL = "0";
    window = await startDesktopSession();
    await window.navigate(walletPage);
    // The start card is the start-up's last step.
    await waitFor(`return document.getElementById("desktop-start") !== null`, true);
    // (A member named "error" would read as a driver error.) Until the host carries the vault's keystore commands, their stand-in refuses every call.
    const probe = await nativeKeystore();
    vaultReady = !(typeof probe.failure === "string" && probe.failure.includes("not available yet"));
    if (!vaultReady) console.warn("desktop wallet road skipped: the host's keystore commands are not wired yet");
  });

  afterAll(async () => {
    for (const child of running) if (child.pid && child.exitCode === null) process.kill(child.pid, "SIGKILL");
    await window?.quit();
    if (folder) rmSync(folder, { recursive: true, force: true });
    if (previousNonce === undefined) delete process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE;
    else process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = previousNonce;
    if (previousPortal === undefined) delete process.env.GTK_USE_PORTAL;
    else process.env.GTK_USE_PORTAL = previousPortal;
  });

  const status = `return document.getElementById("status").textContent`;
  const lockState = `return document.getElementById("lock-state").textContent`;

  const waitFor = (script: string, expected: unknown, timeoutMs?: number) =>
    waitForPage(window, script, expected, timeoutMs);

  const nativeKeystore = () =>
    window.executeAsync<{ value?: unknown; failure?: unknown }>(`
      const done = arguments[arguments.length - 1];
      invokeCommand("keystore_load").then((value) => done({ value }), (error) => done({ failure: String(error) }));`);

  it("adapts the page to the desktop shell", async (context) => {
    if (!vaultReady) return context.skip();
    const page = await window.execute<Record<string, unknown>>(`
      const file = document.querySelector("#keystore-form [name=keystore]");
      return {
        runtime: document.getElementById("desktop-runtime").textContent,
        file: [file.hidden, file.disabled, file.required],
        picker: document.getElementById("pick-native-keystore").hidden,
        webUpdates: document.getElementById("web-wallet-updates").hidden,
        updateLink: document.getElementById("web-wallet-update-link").hidden,
        offline: document.getElementById("offline-notice").hidden,
        rpc: document.getElementById("rpc-url").value,
        check: document.getElementById("desktop-check").disabled,
        status: document.getElementById("status").textContent,
        lockState: document.getElementById("lock-state").textContent,
      };`);
    expect(page).toEqual({
      runtime: "Native Desktop-Oberfläche erkannt. Sicherung und Wiederherstellung erfolgen im Wallet-Bereich.",
      file: [true, true, false],
      picker: false,
      webUpdates: true,
      updateLink: true,
      offline: true,
      rpc: "",
      check: true,
      status: "",
      lockState: "Kein Wallet",
    });
    expect(await nativeKeystore()).toEqual({ value: null });
  });

  it("creates a wallet into the native store and shows the phrase until it is confirmed", async (context) => {
    if (!vaultReady) return context.skip();
    await window.execute(`
      const form = document.getElementById("create-form");
      form.elements.namedItem("password").value = arguments[0];
      form.elements.namedItem("confirm").value = arguments[0];
      window.progressSeen = new Set();
      window.progressTimer = setInterval(() => window.progressSeen.add(document.getElementById("status").textContent), 50);
      form.requestSubmit();`, PASSWORD);
    await waitFor(`return document.getElementById("recovery-dialog").open`, true);
    const progress = await window.execute<number>(`
      clearInterval(window.progressTimer);
      return [...window.progressSeen].filter((line) => line.startsWith("Keystore wird verschlüsselt: ")).length;`);
    expect(progress).toBeGreaterThan(3);
    const dialog = await window.execute<Record<string, unknown>>(`
      const cancel = new Event("cancel", { cancelable: true });
      document.getElementById("recovery-dialog").dispatchEvent(cancel);
      return { words: document.getElementById("recovery-phrase").textContent.split(" ").length,
        cancelRefused: cancel.defaultPrevented, closeDisabled: document.getElementById("close-recovery").disabled };`);
    expect(dialog).toEqual({ words: 12, cancelRefused: true, closeDisabled: true });
    await window.execute(`document.getElementById("recovery-confirm").click(); document.getElementById("close-recovery").click();`);
    expect(
      await window.execute(`return [document.getElementById("recovery-dialog").open, document.getElementById("recovery-phrase").textContent]`),
    ).toEqual([false, ""]);
    await waitFor(lockState, "Entsperrt");
    const stored = await nativeKeystore();
    expect(JSON.parse(stored.value as string).address).toMatch(/^[0-9a-f]{40}$/);
    expect(await window.execute(`return localStorage.getItem("qor.wallet.keystore.v1")`)).toBeNull();
  });

  it("locks, keeps the wallet across a reload, and unlocks", async (context) => {
    if (!vaultReady) return context.skip();
    await window.execute(`document.getElementById("lock-wallet").click()`);
    await waitFor(status, "Wallet-Schlüssel wurden aus der aktiven Sitzung entfernt.");
    expect(await window.execute(lockState)).toBe("Gesperrt");
    await window.navigate(walletPage);
    await waitFor(lockState, "Gesperrt");
    await window.execute(`
      const form = document.getElementById("unlock-form");
      form.elements.namedItem("password").value = arguments[0];
      form.requestSubmit();`, PASSWORD);
    await waitFor(lockState, "Entsperrt");
    await waitFor(status, "Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung. Lade unter Einstellungen → Wallet aktualisieren die aktuelle Version; deine gespeicherte Wallet bleibt erhalten.");
    await window.screenshot("startup/desktop-unlocked");
  });

  it("exports a backup through the native save dialog, refuses an existing file, and cancels", async (context) => {
    if (!vaultReady) return context.skip();
    const stored = (await nativeKeystore()).value as string;
    const clickExport = `document.getElementById("status").textContent = ""; document.getElementById("export-keystore").click();`;

    let answered = answerDialog("save", SAVE_TITLE, backupPath);
    await window.execute(clickExport);
    await answered;
    await waitFor(status, "Verschlüsselter Keystore gespeichert. Das Passwort separat sichern.");
    expect(statSync(backupPath).mode & 0o777).toBe(0o600);
    expect(readFileSync(backupPath, "utf8")).toBe(stored);

    // The name of a file that is there already: refused, and the file is left as it was.
    writeFileSync(backupPath, "kept as it is", { mode: 0o600 });
    answered = answerDialog("save", SAVE_TITLE, backupPath);
    await window.execute(clickExport);
    await answered;
    await waitFor(status, "Backup konnte nicht erstellt werden. Bitte einen neuen Dateinamen wählen.");
    expect(readFileSync(backupPath, "utf8")).toBe("kept as it is");
    writeFileSync(backupPath, stored);

    answered = answerDialog("cancel", SAVE_TITLE);
    await window.execute(clickExport);
    await answered;
    await waitFor(status, "Backup-Speicherung abgebrochen.");
    // The command itself answers a cancelled dialog with false.
    // The command itself answers a cancelled dialog with false (kept in the page: the dialog may take
    // longer than the driver waits for a script).
    answered = answerDialog("cancel", SAVE_TITLE);
    await window.execute(`
      window.exportAnswer = null;
      invokeCommand("keystore_export", { json: arguments[0] })
        .then((value) => (window.exportAnswer = { value }), (error) => (window.exportAnswer = { failure: String(error) }));`,
      stored);
    await answered;
    await waitFor(`return window.exportAnswer`, { value: false });
    expect(readdirSync(folder)).toEqual(["wallet-backup.json"]);
  }, DIALOG_TEST_TIMEOUT);

  it("deletes the wallet from the native store only for the exact answer DELETE", async (context) => {
    if (!vaultReady) return context.skip();
    for (const [answer, deletes] of [["delete", false], ["DELETE ", false], ["DELETE", true]] as const) {
      const asked = await window.execute<string>(`
        document.getElementById("status").textContent = "";
        let question = null;
        window.prompt = (text) => { question = text; return arguments[0]; };
        document.getElementById("delete-wallet").click();
        return question;`, answer);
      expect(asked).toBe('Zum lokalen Löschen exakt "DELETE" eingeben:');
      if (deletes) {
        await waitFor(status, "Lokaler Keystore gelöscht. Eine externe Sicherung kann weiterhin Guthaben kontrollieren.");
        await waitFor(lockState, "Kein Wallet");
        expect(await nativeKeystore()).toEqual({ value: null });
      } else {
        await new Promise((resolve) => setTimeout(resolve, 200));
        expect(await window.execute(status)).toBe("");
        expect(await window.execute(lockState)).toBe("Entsperrt");
      }
    }
  });

  it("restores the deleted wallet from the backup through the native open dialog", async (context) => {
    if (!vaultReady) return context.skip();
    const backup = readFileSync(backupPath, "utf8");
    const selection = `return document.getElementById("native-keystore-selection").textContent`;
    const clickPick = `document.getElementById("status").textContent = ""; document.getElementById("pick-native-keystore").click();`;

    let answered = answerDialog("cancel", OPEN_TITLE);
    await window.execute(clickPick);
    await answered;
    await waitFor(status, "Dateiauswahl abgebrochen.");
    expect(await window.execute(selection)).toBe("");

    answered = answerDialog("open", OPEN_TITLE, backupPath);
    await window.execute(clickPick);
    await answered;
    await waitFor(selection, "Verschlüsselte Sicherung ausgewählt.");
    expect(await window.execute(status)).toBe("");
    await window.execute(`
      const form = document.getElementById("keystore-form");
      form.elements.namedItem("password").value = arguments[0];
      form.requestSubmit();`, PASSWORD);
    await waitFor(status, "Verschlüsselter Keystore importiert.", 60_000);
    expect(await window.execute(lockState)).toBe("Entsperrt");
    expect(await window.execute(selection)).toBe("");
    expect(await nativeKeystore()).toEqual({ value: backup });
  }, DIALOG_TEST_TIMEOUT);

  it("keeps a differing browser copy, shows the legacy panel, and removes the copy only for DELETE", async (context) => {
    if (!vaultReady) return context.skip();
    const keystore = async () => {
      const key = Wallet.createRandom();
      return encryptKeystoreJson({ address: key.address, privateKey: key.privateKey }, PASSWORD, { scrypt: { N: 1024 } });
    };
    const native = await keystore();
    const legacy = await keystore();
    const saved = await window.executeAsync<{ value?: unknown; failure?: unknown }>(`
      const done = arguments[arguments.length - 1];
      invokeCommand("keystore_save", { json: arguments[0] }).then((value) => done({ value }), (error) => done({ failure: String(error) }));
      localStorage.setItem("qor.wallet.keystore.v1", arguments[1]);`, native, legacy);
    expect(saved).toEqual({ value: null });
    await window.navigate(walletPage);
    await waitFor(status, "Zwei unterschiedliche Wallet-Sicherungen gefunden. Die Browser-Sicherung bleibt erhalten; bitte zuerst separat sichern.");
    expect(await window.execute(`return document.getElementById("legacy-keystore-panel").hidden`)).toBe(false);
    // A refused first refresh leaves the rest of the start-up standing.
    await waitFor(`return document.getElementById("desktop-start") !== null`, true);
    await window.screenshot("startup/desktop-legacy-copy");
    for (const [answer, removes] of [["delete", false], ["DELETE", true]] as const) {
      const asked = await window.execute<string>(`
        let question = null;
        window.prompt = (text) => { question = text; return arguments[0]; };
        document.getElementById("clear-legacy-keystore").click();
        return question;`, answer);
      expect(asked).toBe('Erst die Browser-Sicherung exportieren. Zum Entfernen exakt "DELETE" eingeben:');
      if (removes) {
        await waitFor(status, "Browserkopie entfernt. Der Betriebssystem-Schlüsselspeicher bleibt erhalten.");
        await waitFor(lockState, "Gesperrt");
        expect(await window.execute(`return [localStorage.getItem("qor.wallet.keystore.v1"), document.getElementById("legacy-keystore-panel").hidden]`)).toEqual([null, true]);
        expect(await nativeKeystore()).toEqual({ value: native });
      } else {
        await new Promise((resolve) => setTimeout(resolve, 200));
        expect(await window.execute(`return localStorage.getItem("qor.wallet.keystore.v1")`)).toBe(legacy);
      }
    }
  });
});
