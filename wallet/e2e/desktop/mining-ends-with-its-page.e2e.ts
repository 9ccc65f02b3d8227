// A native mining session lives only as long as the page that started it: when the window's document is
// replaced (its web process ends, or a new load commits), the host stops the session, the miner thread
// ends, no event of it reaches the next page, and that page's own start is accepted. The test starts the
// host itself, so that the host outlives the driver sessions that end with their pages.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  fakeMiningServiceBinary,
  startFakeMiningService,
  stopFakeMiningService,
  type FakeMiningService,
} from "../support/fake-mining-service.ts";
import {
  invokeInPage,
  recordMiningEvents,
  startAttachedDesktop,
  walletBinary,
  walletPage,
  type AttachedDesktop,
  type DesktopSession,
} from "../support/webkit-driver.ts";

const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface MiningEvent {
  type: string;
  sessionId: string;
  [member: string]: unknown;
}

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("native mining ends with the page that started it", () => {
  let service: FakeMiningService;
  let desktop: AttachedDesktop;
  let session: DesktopSession | undefined;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(fakeMiningServiceBinary)) throw new Error(`the fake mining service is not built: ${fakeMiningServiceBinary}`);
    service = await startFakeMiningService();
    desktop = await startAttachedDesktop();
    // Under automation the window loads what the driver asks; after a web process end the host loads
    // the wallet again itself.
    session = await desktop.session();
    await session.navigate(walletPage);
  });
  afterAll(async () => {
    await session?.quit().catch(() => {});
    await desktop?.stop();
    if (service) await stopFakeMiningService(service);
  });

  const config = (sessionId: string) => ({
    sessionId,
    consent: true,
    apiUrl: service.apiUrl,
    chainId: service.chainId,
    genesisHash: service.genesisHash,
    payout: PAYOUT,
    cpuPercent: 50,
    maxDurationMs: 600_000,
  });

  /** The host's threads named as the miner names its own. */
  const minerThreads = () =>
    readdirSync(`/proc/${desktop.pid}/task`).filter((task) => {
      try {
        return readFileSync(`/proc/${desktop.pid}/task/${task}/comm`, "utf8").trim() === "qor-block-miner";
      } catch {
        return false; // ended between the listing and the read
      }
    });

  const eventsOf = async (sessionId: string) =>
    (await session!.execute<MiningEvent[]>(`return window.miningEvents`)).filter((e) => e.sessionId === sessionId);

  async function waitFor<T>(what: string, probe: () => Promise<T> | T, done: (value: T) => boolean, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    let value = await probe();
    while (!done(value)) {
      if (Date.now() > deadline) throw new Error(`waited for ${what}, last saw ${JSON.stringify(value)}`);
      await sleep(100);
      value = await probe();
    }
    return value;
  }

  /** A new driver session on the window once it shows the wallet with its bridge, recording "qor-mining". */
  async function walletShown(): Promise<void> {
    await session?.quit().catch(() => {});
    session = await desktop.session();
    await waitFor(
      "the wallet page",
      async () => {
        try {
          return await session!.execute<unknown[]>(`return [location.href, document.readyState, typeof window.listenEvent]`);
        } catch (error) {
          return [String(error)];
        }
      },
      (seen) => seen[0] === walletPage && seen[1] === "complete" && seen[2] === "function",
    );
    await recordMiningEvents(session);
  }

  async function endWebProcesses(): Promise<void> {
    const pids = await waitFor("a web process", () => desktop.webProcesses(), (found) => found.length > 0);
    for (const pid of pids) process.kill(pid, "SIGKILL");
    await waitFor("the web processes to end", () => desktop.webProcesses(), (left) => !left.some((pid) => pids.includes(pid)));
  }

  const replacements: [string, () => Promise<void>][] = [
    ["its web process ends", endWebProcesses],
    ["a new load replaces it", async () => session!.navigate(walletPage)],
  ];

  it.each(replacements)("stops the session when %s; the next page starts its own", async (_, replace) => {
    await walletShown();
    const id = `page-end-${Date.now()}`;
    expect(await invokeInPage(session!, "mining_start", { config: config(id) })).toEqual({ value: null });
    await waitFor("the session's template", () => eventsOf(id), (events) => events.some((e) => e.type === "template"));
    expect(minerThreads()).toHaveLength(1);
    const stopsBefore = desktop.stderr().split("its session stops (destroyed)").length;

    await replace();
    await walletShown();
    await waitFor("the miner thread to end", minerThreads, (threads) => threads.length === 0, 10_000);
    expect(desktop.stderr().split("its session stops (destroyed)").length).toBe(stopsBefore + 1);
    // The old session's last events, had any been on their way, would have arrived by now.
    await sleep(1_500);
    expect(await eventsOf(id)).toEqual([]);

    const next = `${id}-next`;
    expect(await invokeInPage(session!, "mining_start", { config: config(next) })).toEqual({ value: null });
    await waitFor("the next session's template", () => eventsOf(next), (events) => events.some((e) => e.type === "template"));
    expect(await invokeInPage(session!, "mining_stop", { sessionId: next })).toEqual({ value: null });
    const ended = await waitFor("the next session's end", () => eventsOf(next), (events) => events.some((e) => e.type === "stopped"));
    expect(ended.at(-1)).toEqual({ type: "stopped", reason: "user", sessionId: next });
    expect(await eventsOf(id)).toEqual([]);
    expect(minerThreads()).toEqual([]);
    expect(desktop.alive()).toBe(true);
  });
});
