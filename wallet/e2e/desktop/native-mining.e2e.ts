// Native mining from the desktop window: the page starts and stops the host's block miner through the
// mining commands against a fake mining service on loopback and follows it through "qor-mining" events;
// minimising the window suspends it until the window has focus again.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fakeMiningServiceBinary as fakeServiceBinary, startFakeMiningService as startFakeService, stopFakeMiningService as stopFakeService, type FakeMiningService as FakeService } from "../support/fake-mining-service.ts";
import { recordMiningEvents, startDesktopSession, waitForPage as pollPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const windowTool = join(walletBinary, "..", "qor-x11-window-state");
const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";

interface MiningEvent {
  type: string;
  sessionId: string;
  [member: string]: unknown;
}

/** Iconifies or restores the host's window; gives the number of windows changed. */
const runWindowTool = (action: "iconify" | "restore") =>
  execFileSync(windowTool, [action, "qor-wallet"], { encoding: "utf8", timeout: 15_000 }).trim();

describe.runIf(process.env.DISPLAY)("native mining in the desktop window", () => {
  let window: DesktopSession;
  let service: FakeService;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(windowTool)) throw new Error(`the window tool is not built: ${windowTool}`);
    if (!existsSync(fakeServiceBinary)) throw new Error(`the fake mining service is not built: ${fakeServiceBinary}`);
    service = await startFakeService();
    window = await startDesktopSession();
    await window.navigate(walletPage);
    await recordMiningEvents(window);
  });

  afterAll(async () => {
    await window?.quit();
    if (service) await stopFakeService(service);
  });

  const config = (sessionId: string) => ({
    sessionId,
    consent: true,
    apiUrl: `http://127.0.0.1:${service.port}`,
    chainId: service.chainId,
    genesisHash: service.genesisHash,
    payout: PAYOUT,
    cpuPercent: 50,
    maxDurationMs: 120_000,
  });

  /** Calls a command from the page; a refusal comes back as `{ failure }` (a member "error" reads as a driver error). */
  const invoke = (command: string, args: unknown) =>
    window.executeAsync<{ value?: unknown; failure?: string }>(`
      const done = arguments[arguments.length - 1];
      invokeCommand(arguments[0], arguments[1]).then((value) => done({ value }), (error) => done({ failure: String(error) }));`,
      command, args);

  const eventsOf = async (sessionId: string) =>
    (await window.execute<MiningEvent[]>(`return window.miningEvents`)).filter((e) => e.sessionId === sessionId);

  /** Polls the page's events of `sessionId` until `done` holds for them. */
  async function waitForEvents(sessionId: string, done: (events: MiningEvent[]) => boolean, timeoutMs = 60_000) {
    const deadline = Date.now() + timeoutMs;
    let events: MiningEvent[] = [];
    while (Date.now() < deadline) {
      events = await eventsOf(sessionId);
      if (done(events)) return events;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error(`waited for the events of ${sessionId}, saw ${JSON.stringify(events.map((e) => e.type))}`);
  }

  const waitForPage = (script: string, expected: unknown, timeoutMs?: number) =>
    pollPage(window, script, expected, timeoutMs);

  const types = (events: MiningEvent[]) => events.map((e) => e.type);

  it("mines a real proof that the service confirms, and stops on mining_stop", async () => {
    expect(await invoke("mining_start", { config: config("e2e-run-1") })).toEqual({ value: null });
    const run = await waitForEvents("e2e-run-1", (events) => {
      const confirmed = types(events).indexOf("confirmed");
      return confirmed >= 0 && types(events).indexOf("metrics", confirmed) > confirmed;
    });
    const seen = types(run);
    expect(seen[0]).toBe("started");
    const template = seen.indexOf("template"), candidate = seen.indexOf("candidate"), confirmed = seen.indexOf("confirmed");
    expect(0 < template && template < candidate && candidate < confirmed).toBe(true);
    expect(seen).not.toContain("worker-error");
    expect(seen).not.toContain("stopped");
    // The confirmed block is one this session found and submitted.
    const found = run.filter((e) => e.type === "candidate").map((e) => [e.height, e.digest]);
    const block = run[confirmed]!;
    expect(found).toContainEqual([block.height, block.digest]);
    expect(block.rewardWei).toBe("2000000000000000000");
    expect(run[template]!.id).toMatch(/^0x[0-9a-f]{64}$/);

    expect(await invoke("mining_stop", { sessionId: "e2e-run-1" })).toEqual({ value: null });
    const ended = await waitForEvents("e2e-run-1", (events) => types(events).includes("stopped"));
    expect(ended.at(-1)).toEqual({ type: "stopped", reason: "user", sessionId: "e2e-run-1" });
    // A stopped session id never starts again.
    expect(await invoke("mining_start", { config: config("e2e-run-1") })).toEqual({
      failure: "Native mining start was cancelled or suspended",
    });
  });

  it("mines natively from the Block-Miner card: started, template, candidate, confirmed, metrics, stopped on screen", async () => {
    await window.execute(`
      location.hash = "#wallet-mining";
      const status = document.getElementById("status");
      window.statusLog = [];
      new MutationObserver(() => window.statusLog.push(status.textContent)).observe(status, { childList: true, characterData: true, subtree: true });
      const metrics = document.getElementById("mining-metrics");
      window.metricsLog = [];
      new MutationObserver(() => window.metricsLog.push(metrics.textContent)).observe(metrics, { childList: true, characterData: true, subtree: true });
      const fill = (id, value) => {
        const field = document.getElementById(id);
        field.value = value;
        field.dispatchEvent(new Event("input"));
      };
      fill("mining-api", arguments[0]);
      fill("mining-chain", arguments[1]);
      fill("mining-genesis", arguments[2]);
      fill("mining-payout", arguments[3]);
      fill("mining-cpu", "50");`, `http://127.0.0.1:${service.port}`, service.chainId, service.genesisHash, PAYOUT);
    // The desktop page is no loopback host: the card starts with empty service fields and says so.
    expect(await window.execute(`return document.getElementById("start-mining").disabled`)).toBe(true);
    await window.execute(`document.getElementById("mining-consent").click(); document.getElementById("start-mining").click();`);
    try {
      await waitForPage(`return document.getElementById("mining-state").textContent`, "Aktiv");

      // The card's session is the one whose events the page now receives.
      const cardEvents = async () => (await window.execute<MiningEvent[]>(`return window.miningEvents`)).filter((e) => !e.sessionId.startsWith("e2e-"));
      let run: MiningEvent[] = [];
      for (let i = 0; i < 600; i++) {
        run = await cardEvents();
        const seen = types(run);
        if (seen.includes("confirmed") && seen.indexOf("metrics", seen.indexOf("confirmed")) > 0) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      expect(new Set(run.map((e) => e.sessionId)).size).toBe(1);
      const seen = types(run);
      expect(seen[0]).toBe("started");
      expect(seen.indexOf("template")).toBeGreaterThan(0);
      expect(seen.indexOf("candidate")).toBeGreaterThan(seen.indexOf("template"));
      expect(seen.indexOf("confirmed")).toBeGreaterThan(seen.indexOf("candidate"));
      // Confirmations come faster than the counters here; the metrics text is followed as it changes.
      let metricsShown: string[] = [];
      const fullLine = /^Blockhöhe: \d+\nHashversuche: \d+\nEingereichte Kandidaten: [1-9]\d*\nBlock \d+ bestätigt: 2\.0 QOR Mining-Vergütung$/;
      for (let i = 0; i < 300 && !metricsShown.some((text) => fullLine.test(text)); i++) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        metricsShown = await window.execute<string[]>(`return window.metricsLog`);
      }
      expect(metricsShown.filter((text) => fullLine.test(text))).not.toEqual([]);
      await window.screenshot("mining/desktop-card-confirmed");

      await window.execute(`document.getElementById("stop-mining").click()`);
      await waitForPage(`return document.getElementById("mining-state").textContent`, "Aus");
      const shown = await window.execute<string[]>(`return window.statusLog`);
      const candidate = shown.findIndex((text) => /^Mining-Kandidat für Block \d+ eingereicht\. Stake-Bestätigung und Auszahlung stehen aus\.$/.test(text));
      const confirmed = shown.findIndex((text) => /^Block \d+ bestätigt: 2\.0 QOR Mining-Vergütung$/.test(text));
      expect(candidate).toBeGreaterThanOrEqual(0);
      expect(confirmed).toBeGreaterThan(candidate);
      expect(shown.at(-1)).toBe("Block-Miner gestoppt: user");
      expect(await window.execute(`return document.getElementById("mining-consent").checked`)).toBe(false);
      // The host ends the session it was told to stop.
      const sessionId = run[0]!.sessionId;
      const ended = await waitForEvents(sessionId, (events) => types(events).includes("stopped"));
      expect(ended.at(-1)).toEqual({ type: "stopped", reason: "user", sessionId });
    } finally {
      await window.execute(`if (!document.getElementById("stop-mining").disabled) document.getElementById("stop-mining").click()`);
    }
  });

  it("suspends mining when the window is minimised and allows a start once it has focus again", async () => {
    expect(await invoke("mining_start", { config: config("e2e-run-2") })).toEqual({ value: null });
    await waitForEvents("e2e-run-2", (events) => types(events).includes("template"));

    // With no window manager on the display, WebDriver's Minimize Window only hides the window: GTK's
    // iconify request goes unanswered, the host hears a loss of focus with the window not minimised, and
    // rightly leaves the session running. The tool iconifies the window as a window manager would.
    expect(runWindowTool("iconify")).toBe("1");
    const ended = await waitForEvents("e2e-run-2", (events) => types(events).includes("stopped"));
    expect(ended.at(-1)).toEqual({ type: "stopped", reason: "user", sessionId: "e2e-run-2" });
    expect(await invoke("mining_start", { config: config("e2e-run-3") })).toEqual({
      failure: "Native mining requires a visible wallet",
    });
    expect(await eventsOf("e2e-run-3")).toEqual([]);

    // Restored, the window is no longer minimised; the focus it gains (here on its own, with no window
    // manager; WebDriver's Set Window Rect presents it in any case) lifts the suspension.
    expect(runWindowTool("restore")).toBe("1");
    await window.setWindowRect({ width: 980, height: 800 });
    await waitForPage(`return [document.visibilityState, document.hasFocus()]`, ["visible", true]);
    // The focus event may reach the host a moment after the page sees it; a refused start leaves its id
    // free, so the same start is tried again for a while.
    let answer = await invoke("mining_start", { config: config("e2e-run-4") });
    for (let attempt = 0; attempt < 50 && answer.failure === "Native mining start was cancelled or suspended"; ++attempt) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      answer = await invoke("mining_start", { config: config("e2e-run-4") });
    }
    expect(answer).toEqual({ value: null });
    await waitForEvents("e2e-run-4", (events) => types(events).includes("template"));
    expect(await invoke("mining_stop", { sessionId: "e2e-run-4" })).toEqual({ value: null });
    const stopped = await waitForEvents("e2e-run-4", (events) => types(events).includes("stopped"));
    expect(stopped.at(-1)).toEqual({ type: "stopped", reason: "user", sessionId: "e2e-run-4" });
  });
});
