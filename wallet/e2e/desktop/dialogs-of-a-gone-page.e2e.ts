// Backup dialogs of a page that is gone, in the real window: the page opens four open-backup dialogs
// with calls at the bound on one message, which together fill what the window holds for unanswered
// calls, and then leaves, by a reload or by the end of its web process. The next page must be answered
// at once, the old dialogs must close by themselves, and none of their answers may reach the new page.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invokeInPage, startAttachedDesktop, walletBinary, walletPage, type AttachedDesktop, type DesktopSession } from "../support/webkit-driver.ts";

const OPEN_TITLE = "Verschlüsselte Wallet-Sicherung öffnen";
const dialogTool = join(walletBinary, "..", "qor-x11-dialog");
// The shell's bound on one relayed message, in bytes.
const messageBound = 2 * 1024 * 1024;
const busy = "Too much command data waiting for answers";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("backup dialogs of a page that is gone", () => {
  let desktop: AttachedDesktop;
  let session: DesktopSession | undefined;
  const previousPortal = process.env.GTK_USE_PORTAL;

  beforeAll(async () => {
    for (const binary of [walletBinary, dialogTool]) if (!existsSync(binary)) throw new Error(`not built: ${binary}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    // GTK's own dialogs in the host's process, which the tool can see.
    process.env.GTK_USE_PORTAL = "0";
    desktop = await startAttachedDesktop();
    session = await desktop.session();
    await session.navigate(walletPage);
  });
  afterAll(async () => {
    await session?.quit().catch(() => {});
    await desktop?.stop();
    if (previousPortal === undefined) delete process.env.GTK_USE_PORTAL;
    else process.env.GTK_USE_PORTAL = previousPortal;
  });

  const openDialogs = () => Number(execFileSync(dialogTool, ["count", OPEN_TITLE], { encoding: "utf8", timeout: 30_000 }).trim());

  // Waits for a document with the bridge in which `marked` does not hold; a new session after a web
  // process end (the driver deletes the one of the page whose process ended).
  async function nextDocument(newSession: boolean): Promise<void> {
    if (newSession) {
      await session?.quit().catch(() => {});
      session = await desktop.session();
    }
    const deadline = Date.now() + 30_000;
    for (;;) {
      let seen: unknown;
      try {
        seen = await session!.execute(`return [window.qorOldDocument === undefined, document.readyState, typeof window.invokeCommand]`);
      } catch {
        seen = null;
      }
      if (JSON.stringify(seen) === JSON.stringify([true, "complete", "function"])) return;
      if (Date.now() > deadline) throw new Error(`no new document: last saw ${JSON.stringify(seen)}`);
      await sleep(50);
    }
  }

  async function endWebProcess(): Promise<void> {
    const pids = desktop.webProcesses();
    expect(pids.length).toBeGreaterThan(0);
    for (const pid of pids) process.kill(pid, "SIGKILL");
  }

  it.each([
    ["a reload", 900_000],
    ["the end of its web process", 910_000],
  ])("answers the next page at once and closes the dialogs after %s", async (leave, firstId) => {
    // The page's own start-up calls are answered first, so that the four picks alone fill the window's share.
    expect(await invokeInPage(session!, "keystore_load")).toEqual({ value: null });
    const refused = await session!.executeAsync<string>(
      `const [bound, first, done] = arguments;
       const text = (id, pad) => JSON.stringify({ id, command: "keystore_pick", args: { pad: "x".repeat(pad) }, options: null });
       const size = (t) => JSON.stringify({ origin: location.origin, call: t }).length;
       window.qorOldDocument = true;
       for (let id = first; id < first + 4; id++) {
         document.dispatchEvent(new CustomEvent("qor-bridge:call", { detail: text(id, bound - size(text(id, 0))) }));
       }
       invokeCommand("keystore_load").then(() => done("answered"), (error) => done(String(error)));`,
      messageBound,
      firstId,
    );
    expect(refused).toBe(busy);
    await expect.poll(openDialogs, { timeout: 60_000 }).toBe(4);

    if (leave === "a reload") {
      await session!.execute(`setTimeout(() => location.reload(), 0);`);
      await nextDocument(false);
    } else {
      await endWebProcess();
      await nextDocument(true);
    }
    await session!.execute(
      `const [first] = arguments;
       window.staleAnswers = [];
       document.addEventListener("qor-bridge:answer", (e) => {
         const id = JSON.parse(e.detail).id;
         if (id >= first && id < first + 4) window.staleAnswers.push(e.detail);
       });`,
      firstId,
    );
    const { answer, ms } = await session!.executeAsync<{ answer: unknown; ms: number }>(
      `const done = arguments[arguments.length - 1];
       const started = performance.now();
       const guard = new Promise((resolve) => setTimeout(() => resolve({ failure: "no answer within 2 s" }), 2000));
       const load = invokeCommand("keystore_load").then((value) => ({ value }), (error) => ({ failure: String(error) }));
       Promise.race([load, guard]).then((answer) => done({ answer, ms: Math.round(performance.now() - started) }));`,
    );
    console.log(`keystore_load after ${leave} with four backup dialogs of the old page open: ${JSON.stringify(answer)} in ${ms} ms`);
    expect(answer).toEqual({ value: null });

    // The user sees the dialogs of the page that left go away; their cancelled answers reach nobody.
    await expect.poll(openDialogs, { timeout: 10_000 }).toBe(0);
    await sleep(500);
    expect(await session!.execute("return window.staleAnswers")).toEqual([]);
    expect(desktop.alive()).toBe(true);
  });

  it("still shows a backup dialog for the page that is shown and answers its cancel", async () => {
    await session!.execute(`window.pickAnswer = null;
      invokeCommand("keystore_pick").then((value) => (window.pickAnswer = { value }), (error) => (window.pickAnswer = { failure: String(error) }));`);
    expect(execFileSync(dialogTool, ["cancel", OPEN_TITLE], { encoding: "utf8", timeout: 120_000 }).trim()).toMatch(/^qor-wallet /);
    await expect.poll(() => session!.execute("return window.pickAnswer")).toEqual({ value: null });
  });
});
