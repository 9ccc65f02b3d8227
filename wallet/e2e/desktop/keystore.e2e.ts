// The keystore through the real window: the page saves it over the bridge, the page reloads, and the
// text comes back from the Secret Service byte for byte; a browser copy the vault refuses stays where it
// is, and a broken item found in the store is refused with its text and left exactly as it was. Always
// under a fresh acceptance nonce, in the private keyring of scripts/with-services.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { slowKeyringDaemon, startPrivateKeyring, vaultProbe, type PrivateKeyring } from "../support/private-keyring.ts";
import { invokeInPage, startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const hex64 = "0123456789abcdef".repeat(4);
// Line breaks, blanks, members out of order, quotes, a backslash and non-ASCII: all must survive.
const keystore =
  '{\n  "version": 3,\n  "id": "f\\u00fcr \\"Qor\\" \\\\ \u00e4",\n  "address": "0x0123456789ABCDEF0123456789abcdef01234567",\n' +
  `  "crypto": {"mac": "${hex64}", "cipher": "aes-128-ctr", "ciphertext": "${hex64}",\n` +
  '    "cipherparams": {"iv": "00112233445566778899aabbccddeeff"}, "kdf": "scrypt", "kdfparams": {"n": 131072}}\n}\n';

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("keystore in the desktop window", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    // The host inherits it through WebKitWebDriver; its entry never touches the default names.
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
  });

  const call = (command: string, args?: Record<string, unknown>) => invokeInPage(window, command, args);

  it("saves, survives a reload and loads back byte for byte, then clears", async () => {
    expect(await call("keystore_load")).toEqual({ value: null });
    expect(await call("keystore_save", { json: keystore })).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: keystore });

    await window.navigate(walletPage);
    expect(await call("keystore_load")).toEqual({ value: keystore });

    expect(await call("keystore_save", { json: '{"version":3,"privateKey":"00"}' })).toEqual({
      error: "Only an encrypted Ethereum V3 keystore is accepted",
    });
    expect(await call("keystore_export", { json: "" })).toEqual({ error: "Encrypted backup must be at most 256 KiB" });
    expect(await call("keystore_load")).toEqual({ value: keystore });

    expect(await call("keystore_clear")).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: null });
  });

  // A browser copy left by another program or an older version, with nothing in the vault yet.
  it.each([
    ["not JSON", "not json", "Invalid encrypted keystore JSON"],
    ["blanks only", "   ", "Invalid encrypted keystore JSON"],
    ["an address only in __proto__", '{"__proto__":{"address":"8ba1f109551bd432803012645ac136ddd64dba72"}}', "Only an encrypted Ethereum V3 keystore is accepted"],
  ])("a browser copy that is %s stays, the vault stays empty and the page names the refusal", async (_name, legacy, refusal) => {
    await window.execute(`localStorage.setItem("qor.wallet.keystore.v1", arguments[0])`, legacy);
    await window.navigate(walletPage);
    await waitForPage(window, `return document.getElementById("status").textContent`, refusal);
    expect(
      await window.execute(
        `return [localStorage.getItem("qor.wallet.keystore.v1"), document.getElementById("legacy-keystore-panel").hidden]`,
      ),
    ).toEqual([legacy, false]);
    expect(await call("keystore_load")).toEqual({ value: null });
    await window.execute(`localStorage.removeItem("qor.wallet.keystore.v1")`);
  });
});

const putItem = (item: Buffer) => execFileSync(vaultProbe, ["put"], { input: item, timeout: 30_000 });
const getItem = () => execFileSync(vaultProbe, ["get"], { timeout: 30_000, maxBuffer: 64 << 20 });

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("a broken stored keystore in the desktop window", () => {
  let window: DesktopSession;
  const huge = Buffer.alloc(4 << 20, "{");

  beforeAll(async () => {
    if (!existsSync(vaultProbe)) throw new Error(`the vault probe is not built: ${vaultProbe}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    // Already in the store when the host starts and the page loads.
    putItem(huge);
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
  });

  const call = (command: string, args?: Record<string, unknown>) => invokeInPage(window, command, args);

  it("answers the item's text through start-up and reloads and never changes the item", async () => {
    const items: Array<[Buffer, string]> = [
      [huge, "Encrypted keystore must be at most 2048 UTF-8 bytes"],
      [Buffer.from("not a keystore"), "Invalid encrypted keystore JSON"],
      [Buffer.from(keystore.slice(0, 100)), "Invalid encrypted keystore JSON"],
      [Buffer.from([0xff, 0xfe, 0x7b, 0x7d]), "Keystore im Schlüsselspeicher ist beschädigt"],
      [Buffer.from('{"version":3,"privateKey":"00"}'), "Only an encrypted Ethereum V3 keystore is accepted"],
    ];
    for (const [item, text] of items) {
      if (item !== huge) putItem(item);
      await window.navigate(walletPage);
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      expect(await call("keystore_load"), text).toEqual({ error: text });
      expect(await call("keystore_load"), text).toEqual({ error: text });
      expect(getItem().equals(Buffer.concat([Buffer.from("bytes:"), item])), text).toBe(true);
    }
    // A save replaces the broken item; a clear removes it.
    expect(await call("keystore_save", { json: keystore })).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: keystore });
    expect(await call("keystore_clear")).toEqual({ value: null });
    expect(getItem().toString()).toBe("null");
  });
});

// A window of the describe block it is called in, whose host sees only a private keyring (and a
// fresh acceptance nonce); gives the session once the block's tests run.
function windowOnPrivateKeyring(prefix: string, launch: (env: NodeJS.ProcessEnv) => ChildProcess): () => DesktopSession {
  let window: DesktopSession | undefined;
  let keyring: PrivateKeyring | undefined;
  const savedBus = process.env.DBUS_SESSION_BUS_ADDRESS;
  beforeAll(async () => {
    if (!existsSync(vaultProbe)) throw new Error(`the vault probe is not built: ${vaultProbe}`);
    keyring = await startPrivateKeyring(prefix, launch);
    process.env.DBUS_SESSION_BUS_ADDRESS = keyring.env.DBUS_SESSION_BUS_ADDRESS;
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
    process.env.DBUS_SESSION_BUS_ADDRESS = savedBus;
    await keyring?.stop();
  });
  return () => {
    if (window === undefined) throw new Error("the window did not start");
    return window;
  };
}

// A Secret Service that runs but has no default collection (gnome-keyring without its login keyring):
// no save could ever succeed, so the page says so as it starts instead of offering a new wallet that
// fails only once its password was typed and the encryption ran.
describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("a Secret Service without a default collection", () => {
  const unavailable = "Betriebssystem-Schlüsselspeicher nicht verfügbar. Unter Linux einen entsperrten Secret Service bereitstellen.";
  // No --unlock and no keyring on disk: no login keyring, so the default alias names no collection.
  const session = windowOnPrivateKeyring("qor-no-collection-", (env) =>
    spawn("gnome-keyring-daemon", ["--foreground", "--components=secrets"], { env, stdio: "ignore" }),
  );

  it("names the missing store on the status line at start, and every keystore command answers it", async () => {
    const window = session();
    await waitForPage(window, `return document.getElementById("status").textContent`, unavailable);
    expect(await window.execute(`return document.getElementById("status").classList.contains("error")`)).toBe(true);
    await window.execute(`document.getElementById("status").scrollIntoView({ block: "center" })`);
    await window.screenshot("desktop/keystore-no-default-collection");
    for (const [command, args] of [["keystore_load"], ["keystore_save", { json: keystore }], ["keystore_clear"]] as const) {
      expect(await invokeInPage(window, command, args), command).toEqual({ error: unavailable });
    }
  });

  it("refuses a new wallet with the same text before its password is used for the encryption", async () => {
    const window = session();
    await window.execute(`
      const form = document.getElementById("create-form");
      form.elements.namedItem("password").value = arguments[0];
      form.elements.namedItem("confirm").value = arguments[0];
      window.statusSeen = new Set();
      const status = document.getElementById("status");
      new MutationObserver(() => window.statusSeen.add(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
      status.textContent = "";
      form.requestSubmit();`, "korrekt-pferd-batterie-heftklammer");
    await waitForPage(window, `return document.getElementById("status").textContent`, unavailable);
    const seen = await window.execute<string[]>(`return [...window.statusSeen];`);
    expect(seen.filter((line) => line.startsWith("Keystore wird verschlüsselt"))).toEqual([]);
    expect(await window.execute(`return document.getElementById("lock-state").textContent`)).toBe("Unbekannt");
  });
});

// A keyring on a slow disk: every fsync after the one that makes its login keyring waits 5.5 s, so a
// save takes about 11 s, past the 5 s a store call may take. A new wallet made there is either shown
// with its recovery phrase and stored, or not stored at all.
describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("a keyring whose writes end late", () => {
  const password = "korrekt-pferd-batterie-heftklammer";
  const session = windowOnPrivateKeyring("qor-slow-keyring-", slowKeyringDaemon(5_500));

  it("creates a wallet: the status line says it waits, then the phrase is shown and the keystore is stored", async () => {
    const window = session();
    await waitForPage(window, `return document.getElementById("lock-state").textContent`, "Kein Wallet");
    const started = Date.now();
    await window.execute(`
      const form = document.getElementById("create-form");
      form.elements.namedItem("password").value = arguments[0];
      form.elements.namedItem("confirm").value = arguments[0];
      window.statusSeen = [];
      const status = document.getElementById("status");
      new MutationObserver(() => window.statusSeen.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
      form.requestSubmit();`, password);
    await waitForPage(window, `return document.getElementById("recovery-dialog").open`, true, 90_000);
    console.log(`[ figure ] create on the slow keyring: recovery phrase shown after ${Date.now() - started} ms`);
    await window.screenshot("desktop/keystore-slow-keyring-phrase");
    const phrase = await window.execute<string>(`return document.getElementById("recovery-phrase").textContent`);
    expect(phrase.split(" ")).toHaveLength(12);
    const seen = await window.execute<string[]>(`return window.statusSeen`);
    expect(seen).toContain("Der Betriebssystem-Schlüsselspeicher antwortet langsam; warte auf seine Bestätigung …");
    expect(seen.some((line) => line.startsWith("Betriebssystem-Schlüsselspeicher nicht verfügbar"))).toBe(false);

    // What the page showed is what is stored: the keystore of the phrase's wallet.
    const stored = await invokeInPage(window, "keystore_load");
    expect(typeof stored.value).toBe("string");
    const address = (JSON.parse(stored.value as string) as { address: string }).address.toLowerCase().replace(/^0x/, "");
    const { Wallet } = await import("ethers");
    expect(Wallet.fromPhrase(phrase).address.toLowerCase().replace(/^0x/, "")).toBe(address);
  });
});
