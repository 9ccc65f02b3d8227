// A new wallet whose keyring daemon dies while the keystore is on its way to it, and stays gone (the
// private bus has nothing to start in its place): the create neither fails nor offers a new wallet,
// the status line says the store is unavailable and the outcome open with a slowing read pace, the
// host's stderr stays quiet, a keyring back with its login keyring locked changes nothing, and once
// it is back unlocked the page acts on exactly what it holds.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { promisify } from "node:util";
import { describe, expect, it } from "vitest";
import { KEYRING_PASSWORD, slowKeyringDaemon, startPrivateKeyring, vaultProbe, type PrivateKeyring } from "../support/private-keyring.ts";
import {
  invokeInPage,
  pollUntil,
  startAttachedDesktop,
  waitForPage,
  walletBinary,
  walletPage,
  type AttachedDesktop,
  type DesktopSession,
} from "../support/webkit-driver.ts";

const PASSWORD = "korrekt-pferd-batterie-heftklammer";
const CHANGE_PENDING =
  "Eine Änderung am Betriebssystem-Schlüsselspeicher ist noch nicht bestätigt; was gespeichert ist, ist noch unbekannt";
const STORE_UNAVAILABLE = "Betriebssystem-Schlüsselspeicher nicht verfügbar. Unter Linux einen entsperrten Secret Service bereitstellen.";
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const UNREACHABLE = new RegExp(
  `^${escaped(STORE_UNAVAILABLE)} Ob die Änderung angekommen ist, ist noch unbekannt; nächster Leseversuch in (\\d+) s …$`,
);
const SAVE_NOT_CONFIRMED = "Speichern des Keystores konnte nicht bestätigt werden";
// What else the status line may say between the create and the keyring's return.
const ALLOWED_ON_THE_WAY = [
  /^$/,
  /^Keystore wird verschlüsselt: \d+ %$/,
  /^Der Betriebssystem-Schlüsselspeicher antwortet langsam; warte auf seine Bestätigung …$/,
  /^Ob die Änderung im Betriebssystem-Schlüsselspeicher angekommen ist, ist noch unbekannt; warte auf seine Antwort …$/,
];
const READ_FAILURE_LINE = "qor-wallet: the keystore could not be read";
// Every fsync after the one that makes the login keyring waits this long, so the save is in flight for seconds.
const FSYNC_DELAY_MS = 4_000;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const execFileAsync = promisify(execFile);
const until = <T>(what: string, probe: () => Promise<T>, done: (seen: T) => boolean, timeoutMs: number) =>
  pollUntil(what, probe, done, timeoutMs, 200);

const slowKeyring = () => startPrivateKeyring("qor-keyring-gone-", slowKeyringDaemon(FSYNC_DELAY_MS));


// A pid that has ended (or is a zombie its parent has not reaped yet).
function ended(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

// One record per change of what the page shows: [ms since the watch began, whether the status line
// was set, status, error class, badge, create button disabled, recovery dialog open].
type Seen = [number, boolean, string, boolean, string, boolean, boolean];
const WATCH = `
  window.qorSeen = [];
  const started = window.qorStarted = performance.now();
  const status = document.getElementById("status");
  new MutationObserver((changes) => {
    const button = document.querySelector("#create-form button[type=submit], #create-form button:not([type])");
    // Every setting of the status line counts, even to the same text: each read reports once.
    const statusSet = changes.some((change) => change.target === status || status.contains(change.target));
    window.qorSeen.push([Math.round(performance.now() - started), statusSet, status.textContent, status.classList.contains("error"),
      document.getElementById("lock-state").textContent, button ? button.disabled : null, document.getElementById("recovery-dialog").open]);
  }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true,
    attributeFilter: ["hidden", "class", "disabled", "open"] });`;

const probe = async (env: NodeJS.ProcessEnv, ...args: string[]) => (await execFileAsync(vaultProbe, args, { env, timeout: 30_000 })).stdout;

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("a keyring that dies during a save and stays gone", () => {
  // Killed in the save's first write wait the keyring has held no item; in its second, an item without its secret.
  it.each<[string, number]>([
    ["at once", 0],
    ["late in the write", 5_000],
  ])("killed %s: keeps the outcome open at a slowing pace, then acts on what the keyring holds once it is back", async (_when, killAfterMs) => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(vaultProbe)) throw new Error(`the vault probe is not built: ${vaultProbe}`);
    const savedBus = process.env.DBUS_SESSION_BUS_ADDRESS;
    let keyring: PrivateKeyring | undefined;
    let desktop: AttachedDesktop | undefined;
    let session: DesktopSession | undefined;
    const restarted: ChildProcess[] = [];
    // Starts gnome-keyring again on the private bus over the same data; unlocked only when given the password.
    const startAgain = async (env: NodeJS.ProcessEnv, unlock: boolean) => {
      const args = ["--foreground", "--components=secrets", ...(unlock ? ["--unlock"] : [])];
      const daemon = spawn("gnome-keyring-daemon", args, { env, stdio: [unlock ? "pipe" : "ignore", "ignore", "ignore"] });
      restarted.push(daemon);
      if (unlock) daemon.stdin?.end(KEYRING_PASSWORD);
      expect(await probe(env, "wait-ready")).toMatch(/^ready/);
      expect(Number(await probe(env, "owner-pid"))).toBe(daemon.pid);
      return daemon;
    };
    const stopDaemon = async (daemon: ChildProcess) => {
      if (daemon.pid === undefined || daemon.exitCode !== null || daemon.signalCode !== null) return;
      const exited = new Promise((resolve) => daemon.once("exit", resolve));
      process.kill(daemon.pid, "SIGKILL");
      await exited;
    };
    try {
      keyring = await slowKeyring();
      const nonce = randomBytes(32).toString("hex");
      const probeEnv = { ...keyring.env, QOR_NATIVE_VAULT_ACCEPTANCE_NONCE: nonce };
      // The host sees only this keyring, under an acceptance nonce of this run.
      process.env.DBUS_SESSION_BUS_ADDRESS = keyring.env.DBUS_SESSION_BUS_ADDRESS;
      process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = nonce;
      desktop = await startAttachedDesktop();
      session = await desktop.session();
      await session.navigate(walletPage);
      await waitForPage(session, `return document.getElementById("lock-state").textContent`, "Kein Wallet", 30_000);
      const window = session;
      const seen = () => window.execute<Seen[]>(`return window.qorSeen`);
      // The page's clock of the records.
      const pageNow = () => window.execute<number>(`return Math.round(performance.now() - window.qorStarted)`);

      await session.execute(WATCH);
      await session.execute(`
        const form = document.getElementById("create-form");
        form.elements.namedItem("password").value = arguments[0];
        form.elements.namedItem("confirm").value = arguments[0];
        form.requestSubmit();`, PASSWORD);
      // The save has reached the host once a read is answered that a change is on its way.
      await until("the save did not start", () => invokeInPage(window, "keystore_load"), (answer) => answer.error === CHANGE_PENDING, 90_000);

      await sleep(killAfterMs);
      expect(await invokeInPage(window, "keystore_load"), "the save ended before the kill").toEqual({ error: CHANGE_PENDING });
      // The daemon dies mid-change; nothing on this bus can start another.
      const daemonPid = Number(await probe(probeEnv, "owner-pid"));
      expect(daemonPid).toBeGreaterThan(0);
      const logBefore = desktop.stderr().length;
      process.kill(daemonPid, "SIGKILL");
      const killedAt = Date.now();
      await until("the keyring daemon did not end", async () => ended(daemonPid), (gone) => gone, 15_000);
      expect(await probe(probeEnv, "owner-pid")).toBe("0");

      // Within ~25 s: unavailable with the outcome open, in the error style.
      await until(
        "the status line did not say the store is unavailable and the outcome open",
        () => window.execute<[string, boolean]>(`const s = document.getElementById("status"); return [s.textContent, s.classList.contains("error")]`),
        ([text, error]) => UNREACHABLE.test(text) && error,
        25_000,
      );
      // Watched for ~30 s after the kill: the pace slows, and stderr does not repeat itself each read.
      await sleep(Math.max(0, killedAt + 32_000 - Date.now()));
      expect(await probe(probeEnv, "owner-pid")).toBe("0");
      const gone = await seen();
      const pauses = gone.filter(([, set, text]) => set && UNREACHABLE.test(text)).map(([, , text]) => Number(UNREACHABLE.exec(text)![1]));
      console.log(`[ figure ] read-back pauses shown in the first ~30 s: ${pauses.join(", ")}`);
      // 2, 4, 8, then 15 each time: every read after the first reports the next pause.
      expect(pauses.length).toBeGreaterThanOrEqual(4);
      expect(pauses).toEqual(pauses.map((_, i) => Math.min(2 ** (i + 1), 15)));
      const readLines = desktop.stderr().slice(logBefore).split("\n").filter((line) => line.startsWith(READ_FAILURE_LINE));
      console.log(`[ figure ] "could not be read" lines in ~30 s without a keyring: ${readLines.length}`);
      expect(readLines.length).toBeGreaterThanOrEqual(1);
      expect(readLines.length).toBeLessThanOrEqual(3);
      expect(readLines[0]).toContain("the Secret Service is unavailable");

      // Back, but with its login keyring locked: still unavailable, still open, never "no wallet".
      const locked = await startAgain(keyring.env, false);
      const lockedSince = await pageNow();
      await until(
        "no read while the keyring was back locked",
        seen,
        // A second after the name was owned again, so the read surely went to the locked keyring.
        (records) => records.some(([at, set, text]) => at > lockedSince + 1_000 && set && UNREACHABLE.test(text)),
        40_000,
      );
      console.log(`[ figure ] a read answered while the keyring was back locked, ${Date.now() - killedAt} ms after the kill`);
      await stopDaemon(locked);
      expect(await probe(probeEnv, "owner-pid")).toBe("0");

      // Up to here the create waits: button disabled, no set-up offered, no other error, no phrase.
      const beforeReturn = await seen();
      // From the first word that the store is unreachable on, the page never says there is no wallet.
      const toldUnreachable = beforeReturn.findIndex(([, , text]) => UNREACHABLE.test(text));
      expect(toldUnreachable).toBeGreaterThan(0);
      for (const [index, [at, , text, error, badge, disabled, dialogOpen]] of beforeReturn.entries()) {
        const record = JSON.stringify([at, text, error, badge, disabled, dialogOpen]);
        expect(disabled, record).toBe(true);
        expect(dialogOpen, record).toBe(false);
        if (error) expect(text, record).toMatch(UNREACHABLE);
        else expect(ALLOWED_ON_THE_WAY.some((allowed) => allowed.test(text)), record).toBe(true);
        if (index >= toldUnreachable) expect(badge, record).not.toBe("Kein Wallet");
      }
      const returnedSince = await pageNow();

      // Back unlocked over the same data: what it holds decides.
      await startAgain(keyring.env, true);
      const raw = await probe(probeEnv, "get");
      expect(raw).toMatch(/^(null$|bytes:)/);
      const item = raw === "null" ? null : raw.slice("bytes:".length);
      // A keyring that dies between making the item and writing its secret leaves the item empty.
      const stored = item !== null && item !== "" ? item : null;
      const held = item === null ? "no item" : stored === null ? "an item without its secret" : "the keystore";
      console.log(`[ figure ] the keyring holds ${held} after the daemon died mid-save`);
      if (stored !== null) {
        await waitForPage(window, `return document.getElementById("recovery-dialog").open`, true, 60_000);
        const phrase = await window.execute<string>(`return document.getElementById("recovery-phrase").textContent`);
        expect(phrase.split(" ")).toHaveLength(12);
        const address = (JSON.parse(stored) as { address: string }).address.toLowerCase().replace(/^0x/, "");
        const { Wallet } = await import("ethers");
        expect(Wallet.fromPhrase(phrase).address.toLowerCase().replace(/^0x/, "")).toBe(address);
        expect(await invokeInPage(window, "keystore_load")).toEqual({ value: stored });
      } else {
        await waitForPage(
          window,
          `const s = document.getElementById("status"); return [s.textContent, s.classList.contains("error")]`,
          [SAVE_NOT_CONFIRMED, true],
          60_000,
        );
        expect(await window.execute(`return document.getElementById("recovery-dialog").open`)).toBe(false);
        const left = await invokeInPage(window, "keystore_load");
        if (item === null) expect(left).toEqual({ value: null });
        else expect(typeof left.error).toBe("string");
      }
      // After the return the only errors: a read still made before it, and the failure an empty keyring calls for.
      const allowedErrors = stored === null ? [SAVE_NOT_CONFIRMED] : [];
      for (const [at, , text, error] of await seen()) {
        if (at > returnedSince && error && !UNREACHABLE.test(text)) expect(allowedErrors, text).toContain(text);
      }
      expect(desktop.alive()).toBe(true);
    } finally {
      await session?.quit().catch(() => {});
      await desktop?.stop();
      process.env.DBUS_SESSION_BUS_ADDRESS = savedBus;
      for (const daemon of restarted) await stopDaemon(daemon);
      await keyring?.stop();
    }
  }, 300_000);
});
