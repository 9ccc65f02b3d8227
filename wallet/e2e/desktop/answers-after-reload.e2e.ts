// Answers and events for a document that is gone, in the real window: the page starts commands and
// listens for "qor-mining" while a native session runs (or starts), and is replaced before the answers
// come back, cycle after cycle (reload, navigation, a lock in between); no session outlives its page. A backup dialog left open until a reload
// closes with its page and answers into a document that no longer exists. The host must drop those answers and events and go
// on answering. QOR_STRESS_CYCLES and QOR_STRESS_IDLE_ROUNDS set the number of cycles and of dialog
// rounds (a short run by default).
import { execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startFakeMiningService, stopFakeMiningService, type FakeMiningService } from "../support/fake-mining-service.ts";
import { invokeInPage, startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const CYCLES = Number(process.env.QOR_STRESS_CYCLES ?? "24");
const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const OPEN_TITLE = "Verschlüsselte Wallet-Sicherung öffnen";
const dialogTool = join(walletBinary, "..", "qor-x11-dialog");

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("answers after the document is gone", () => {
  let window: DesktopSession;
  let service: FakeMiningService;
  const previousPortal = process.env.GTK_USE_PORTAL;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(dialogTool)) throw new Error(`the dialog tool is not built: ${dialogTool}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    process.env.GTK_USE_PORTAL = "0";
    service = await startFakeMiningService();
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
    if (service) await stopFakeMiningService(service);
    if (previousPortal === undefined) delete process.env.GTK_USE_PORTAL;
    else process.env.GTK_USE_PORTAL = previousPortal;
  });

  // Marks the document, runs `start` and then (once the driver's script has returned: a document that
  // leaves during it fails the script) `leave` in it, and waits for the next document with the bridge.
  async function replaceDocument(leave: string, start = ""): Promise<void> {
    await window.execute(`window.qorOldDocument = true; ${start}; setTimeout(() => { ${leave} }, 0);`);
    const deadline = Date.now() + 30_000;
    for (;;) {
      if (Date.now() > deadline) throw new Error(`no new document after: ${leave}`);
      let seen: unknown;
      try {
        seen = await window.execute(`return [window.qorOldDocument === undefined, document.readyState, typeof window.invokeCommand]`);
      } catch (error) {
        // A script can meet the old document as it unloads; a host that has gone ends the session.
        if (String(error).includes("invalid session id")) throw error;
        seen = null;
      }
      if (JSON.stringify(seen) === JSON.stringify([true, "complete", "function"])) return;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // Presses Escape in the open-backup dialog once it shows; gives the tool's exit code and what it said.
  const cancelDialog = () =>
    new Promise<string>((resolve) => {
      const tool = spawn(dialogTool, ["cancel", OPEN_TITLE], { stdio: ["ignore", "ignore", "pipe"] });
      let said = "";
      tool.stderr?.on("data", (chunk) => (said += chunk));
      const guard = setTimeout(() => tool.pid && process.kill(tool.pid, "SIGKILL"), 120_000);
      tool.once("exit", (code) => {
        clearTimeout(guard);
        resolve(`${code} ${said}`.trim());
      });
    });

  const openDialogs = () => Number(execFileSync(dialogTool, ["count", OPEN_TITLE], { encoding: "utf8", timeout: 30_000 }).trim());

  // Commands and a listener in flight, none of them awaited: the document leaves before they answer.
  // One keystore read a cycle: each waits for the keyring in turn, and a backlog would hold up the
  // blocking pool.
  const inFlight = `
    invokeCommand("keystore_load").catch(() => {});
    for (let i = 0; i < 12; i += 1) {
      invokeCommand("update_status").catch(() => {});
      invokeCommand("no_such_command").catch(() => {});
      invokeCommand("mining_stop", { sessionId: "not-running-" + i }).catch(() => {});
    }
    listenEvent("qor-mining", () => {}).catch(() => {});`;
  // A session started by each document, its start perhaps still on its way when the document leaves.
  const startInFlight = (config: Record<string, unknown>) =>
    `invokeCommand("mining_start", { config: ${JSON.stringify(config)} }).catch(() => {});`;
  const minerThreads = () => {
    const pid = window.hostPid();
    return readdirSync(`/proc/${pid}/task`).filter((task) => {
      try {
        return readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim() === "qor-block-miner";
      } catch {
        return false;
      }
    });
  };

  it("drops answers and events for replaced documents and keeps answering", async () => {
    const sessionId = `stress-${randomBytes(4).toString("hex")}`;
    const config = (id: string) => ({
      sessionId: id,
      consent: true,
      apiUrl: service.apiUrl,
      chainId: service.chainId,
      genesisHash: service.genesisHash,
      payout: PAYOUT,
      cpuPercent: 10,
      maxDurationMs: 600_000,
    });
    const started = await invokeInPage(window, "mining_start", { config: config(sessionId) });
    expect(started).toEqual({ value: null });
    const leaves = [
      "location.reload();",
      `location.href = ${JSON.stringify(walletPage)} + "?cycle=" + Date.now();`,
      `document.getElementById("lock-wallet")?.click(); location.reload();`,
    ];
    for (let cycle = 0; cycle < CYCLES; cycle += 1) {
      await replaceDocument(leaves[cycle % leaves.length]!, inFlight + startInFlight(config(`${sessionId}-${cycle}`)));
    }
    // Whatever each document started ended with it.
    for (let i = 0; i < 100 && minerThreads().length > 0; i += 1) await new Promise((resolve) => setTimeout(resolve, 100));
    expect(minerThreads()).toEqual([]);

    // A backup dialog left open for longer than the engine keeps its script-message context unused:
    // answered into its own document, into a document that has replaced it (the dialog goes with its
    // page, cancelled), and after another call has made the engine start a new context.
    const IDLE_ROUNDS = Number(process.env.QOR_STRESS_IDLE_ROUNDS ?? "3");
    for (let round = 0; round < IDLE_ROUNDS; round += 1) {
      const kind = (["own document", "replaced", "new engine context"] as const)[round % 3];
      await window.execute(`window.pickAnswer = null;
        invokeCommand("keystore_pick").then((value) => (window.pickAnswer = { value }), (error) => (window.pickAnswer = { failure: String(error) }));`);
      await new Promise((resolve) => setTimeout(resolve, 12_000));
      if (kind === "replaced") {
        expect(openDialogs()).toBe(1);
        await replaceDocument("location.reload();");
        await expect.poll(openDialogs).toBe(0);
      } else {
        if (kind === "new engine context") expect(await invokeInPage(window, "keystore_load")).toEqual({ value: null });
        const cancelled = await cancelDialog();
        expect({ cancelled, answer: cancelled === "0" ? "" : await window.execute("return window.pickAnswer") }).toEqual({ cancelled: "0", answer: "" });
        for (let i = 0; i < 100 && (await window.execute("return window.pickAnswer")) === null; i += 1) {
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        expect(await window.execute("return window.pickAnswer")).toEqual({ value: null });
      }
      expect(await invokeInPage(window, "keystore_load")).toEqual({ value: null });
    }

    // The host still answers, and the page that is shown now may mine.
    expect(await invokeInPage(window, "keystore_load")).toEqual({ value: null });
    expect(await invokeInPage(window, "mining_stop", { sessionId })).toEqual({ value: null });
    expect(await invokeInPage(window, "mining_start", { config: config(`${sessionId}-last`) })).toEqual({ value: null });
    expect(await invokeInPage(window, "mining_stop", { sessionId: `${sessionId}-last` })).toEqual({ value: null });
  }, 600_000);
});
