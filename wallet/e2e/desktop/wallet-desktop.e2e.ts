// The wallet's main road in the desktop window: start-up texts of the shell, create with the
// recovery dialog, lock, unlock, the keystore kept in the Secret Service across a reload, and
// deletion with the exact answer DELETE.
import { randomBytes } from "node:crypto";
import { Wallet, encryptKeystoreJson } from "ethers";
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const PASSWORD = "correct horse battery";

describe.runIf(process.env.DISPLAY)("wallet in the desktop window", () => {
  let window: DesktopSession;
  let vaultReady = false;
  const previousNonce = process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    // Separate credential-store entries for this run, inherited by the host the driver starts.
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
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
    await window?.quit();
    if (previousNonce === undefined) delete process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE;
    else process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = previousNonce;
  });

  const status = `return document.getElementById("status").textContent`;
  const lockState = `return document.getElementById("lock-state").textContent`;

  /** Polls `script` in the page until it gives `expected` (compared as JSON). */
  async function waitFor(script: string, expected: unknown, timeoutMs = 20_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    while (Date.now() < deadline) {
      last = await window.execute(script);
      if (JSON.stringify(last) === JSON.stringify(expected)) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`waited for ${JSON.stringify(expected)}, last saw ${JSON.stringify(last)}`);
  }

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
