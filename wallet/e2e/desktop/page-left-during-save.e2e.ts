// A new wallet whose page leaves while its keystore is still on its way to a slow keyring: the page
// that starts meanwhile neither offers a new wallet nor unlock until the store has answered, then shows
// the stored wallet locked, and its first unlock shows the recovery phrase of exactly that keystore.
// Each round has a keyring of its own whose every change waits on fsync, and a host of its own.
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { slowKeyringDaemon, startPrivateKeyring, vaultProbe, type PrivateKeyring } from "../support/private-keyring.ts";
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
const OWED_MARK = "qor.wallet.recovery-phrase-owed";
const CHANGE_PENDING =
  "Eine Änderung am Betriebssystem-Schlüsselspeicher ist noch nicht bestätigt; was gespeichert ist, ist noch unbekannt";
const OUTCOME_PENDING =
  "Ob die Änderung im Betriebssystem-Schlüsselspeicher angekommen ist, ist noch unbekannt; warte auf seine Antwort …";
const STORE_ANSWERED = "Der Betriebssystem-Schlüsselspeicher hat geantwortet.";
const OWED_PHRASE_SHOWN = "Die Wiederherstellungsphrase dieses neuen Wallets wurde noch nicht angezeigt. Notiere sie jetzt.";
// Every fsync after the one that makes the login keyring waits this long; a change waits on two, about 8 s.
const FSYNC_DELAY_MS = 4_000;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const until = pollUntil;

const slowKeyring = () => startPrivateKeyring("qor-page-left-", slowKeyringDaemon(FSYNC_DELAY_MS));


// How the page leaves; each gives the session on the page that starts after it.
type Leave = (desktop: AttachedDesktop, session: DesktopSession) => Promise<DesktopSession>;

const reload: Leave = async (_desktop, session) => {
  await session.execute(`window.qorOldDocument = true; setTimeout(() => location.reload(), 0);`);
  await until(
    "no new document after the reload",
    () => session.execute(`return [window.qorOldDocument === undefined, document.readyState, typeof window.invokeCommand]`),
    (seen) => JSON.stringify(seen) === JSON.stringify([true, "complete", "function"]),
    30_000,
  );
  return session;
};

const endWebProcess: Leave = async (desktop, session) => {
  const pids = desktop.webProcesses();
  expect(pids.length).toBeGreaterThan(0);
  for (const pid of pids) process.kill(pid, "SIGKILL");
  await until("the web process did not end", async () => desktop.webProcesses(), (now) => !now.some((pid) => pids.includes(pid)), 10_000);
  expect(desktop.alive()).toBe(true);
  // The driver has deleted the old session with its page's process.
  await session.quit().catch(() => {});
  const next = await desktop.session();
  await until(
    "the window did not load the wallet again",
    () => next.execute<string[]>(`return [location.href.split("?")[0], document.readyState, typeof window.invokeCommand]`),
    (seen) => JSON.stringify(seen) === JSON.stringify([walletPage, "complete", "function"]),
    30_000,
  );
  return next;
};

// What the view shows: [status, onboarding hidden, unlock panel hidden, badge].
const VIEW = `return [document.getElementById("status").textContent, document.getElementById("onboarding").hidden,
  document.getElementById("unlock-panel").hidden, document.getElementById("lock-state").textContent]`;

// From now on, notes every moment the page offers a new wallet (set-up shown, or the badge says there is none).
const WATCH_OFFERS = `
  window.qorOffers = [];
  const note = () => {
    const onboarding = document.getElementById("onboarding");
    const badge = document.getElementById("lock-state").textContent;
    if (!onboarding.hidden || badge === "Kein Wallet") window.qorOffers.push([document.getElementById("status").textContent, onboarding.hidden, badge]);
  };
  note();
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["hidden"] });`;

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("a page that leaves while its new wallet is being stored", () => {
  it.each<[string, Leave]>([
    ["a reload", reload],
    ["an ended web process", endWebProcess],
  ])("after %s the next page waits for the store, then unlocks and shows the stored wallet's phrase", async (name, leave) => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(vaultProbe)) throw new Error(`the vault probe is not built: ${vaultProbe}`);
    const savedBus = process.env.DBUS_SESSION_BUS_ADDRESS;
    let keyring: PrivateKeyring | undefined;
    let desktop: AttachedDesktop | undefined;
    let session: DesktopSession | undefined;
    try {
      keyring = await slowKeyring();
      // The host sees only this keyring, under an acceptance nonce of this round.
      process.env.DBUS_SESSION_BUS_ADDRESS = keyring.env.DBUS_SESSION_BUS_ADDRESS;
      process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
      desktop = await startAttachedDesktop();
      session = await desktop.session();
      await session.navigate(walletPage);
      await waitForPage(session, `return document.getElementById("lock-state").textContent`, "Kein Wallet", 30_000);

      await session.execute(`
        const form = document.getElementById("create-form");
        form.elements.namedItem("password").value = arguments[0];
        form.elements.namedItem("confirm").value = arguments[0];
        form.requestSubmit();`, PASSWORD);
      // The save has reached the host once a read is answered that a change is on its way.
      const current = session;
      await until("the save did not start", () => invokeInPage(current, "keystore_load"), (answer) => answer.error === CHANGE_PENDING, 90_000);
      const saveSeen = Date.now();
      expect(await session.execute(`return localStorage.getItem(arguments[0])`, OWED_MARK)).toBe("1");
      await sleep(2_000);

      session = await leave(desktop, session);
      const next = session;
      const firstView = await until(
        "the new page did not say it waits for the store",
        () => next.execute<[string, boolean, boolean, string]>(VIEW),
        (view) => view[0] === OUTCOME_PENDING,
        15_000,
      );
      await session.execute(WATCH_OFFERS);
      console.log(`[ figure ] ${name}: new page waits ${Date.now() - saveSeen} ms after the save reached the host`);
      expect(firstView).toEqual([OUTCOME_PENDING, true, true, "Unbekannt"]);
      // Still pending: the store has not answered this page yet.
      expect(await invokeInPage(session, "keystore_load")).toEqual({ error: CHANGE_PENDING });

      // Once the save has landed: the stored wallet, locked; a new wallet was never offered meanwhile.
      await waitForPage(session, `return document.getElementById("lock-state").textContent`, "Gesperrt", 90_000);
      console.log(`[ figure ] ${name}: locked view ${Date.now() - saveSeen} ms after the save reached the host`);
      expect(await session.execute(VIEW)).toEqual([STORE_ANSWERED, true, false, "Gesperrt"]);
      expect(await session.execute(`return window.qorOffers`)).toEqual([]);
      expect(await session.execute(`return localStorage.getItem(arguments[0])`, OWED_MARK)).toBe("1");

      await session.execute(`
        const form = document.getElementById("unlock-form");
        form.elements.namedItem("password").value = arguments[0];
        form.requestSubmit();`, PASSWORD);
      await waitForPage(session, `return document.getElementById("recovery-dialog").open`, true, 90_000);
      await waitForPage(session, `return document.getElementById("status").textContent`, OWED_PHRASE_SHOWN, 30_000);
      const phrase = await session.execute<string>(`return document.getElementById("recovery-phrase").textContent`);
      expect(phrase.split(" ")).toHaveLength(12);

      // The phrase shown is the stored keystore's wallet.
      const stored = await invokeInPage(session, "keystore_load");
      expect(typeof stored.value).toBe("string");
      const address = (JSON.parse(stored.value as string) as { address: string }).address.toLowerCase().replace(/^0x/, "");
      const { Wallet } = await import("ethers");
      expect(Wallet.fromPhrase(phrase).address.toLowerCase().replace(/^0x/, "")).toBe(address);

      // Confirmed, the phrase is no longer owed.
      await session.click("#recovery-confirm");
      await session.click("#close-recovery");
      const closed = `return [document.getElementById("recovery-dialog").open, localStorage.getItem(${JSON.stringify(OWED_MARK)})]`;
      await waitForPage(session, closed, [false, null]);
      expect(desktop.alive()).toBe(true);
    } finally {
      await session?.quit().catch(() => {});
      await desktop?.stop();
      process.env.DBUS_SESSION_BUS_ADDRESS = savedBus;
      await keyring?.stop();
    }
  }, 300_000);
});
