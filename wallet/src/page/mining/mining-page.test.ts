// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MiningController } from "../../features/mining/mining-controller";
import { createMiningPage, formatMiningReward, NOT_CONFIGURED_TEXT } from "./mining-page";
import { GENESIS, PAYOUT } from "../../../test/support/mining-templates";
import { FakeMiningWorker } from "../../../test/support/mining-fakes";

const indexHtml = readFileSync(resolve(import.meta.dirname, "..", "..", "..", "index.html"), "utf8");

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
};

// The wallet page's real mining card, in a document of its own.
function mountCard() {
  const page = new DOMParser().parseFromString(indexHtml, "text/html");
  const layout = page.querySelector(".mining-layout")!;
  document.body.innerHTML = layout.outerHTML;
  const elements = new Map<string, HTMLElement>();
  for (const node of document.querySelectorAll<HTMLElement>("[id]")) elements.set(node.id, node);
  return elements;
}

function setup(options: { getAddress?: () => Promise<string>; api?: string; genesis?: string; useDesktop?: boolean } = {}) {
  const elements = mountCard();
  const field = (id: string) => elements.get(id) as HTMLInputElement;
  field("mining-api").value = options.api ?? "http://127.0.0.1:8791";
  field("mining-genesis").value = options.genesis ?? GENESIS;
  const workers: FakeMiningWorker[] = [];
  const status: [string, boolean][] = [];
  const window = new EventTarget();
  const controller = options.useDesktop
    ? undefined
    : new MiningController({
        document: Object.assign(new EventTarget(), { hidden: false }),
        navigator: {},
        createWorker: () => {
          const worker = new FakeMiningWorker();
          workers.push(worker);
          return worker;
        },
      });
  const page = createMiningPage({
    wallet: { getAddress: options.getAddress ?? (async () => PAYOUT) },
    elements,
    setStatus: (text, isError = false) => status.push([text, isError]),
    window,
    controller,
  });
  const consent = field("mining-consent");
  const tick = (checked: boolean) => {
    consent.checked = checked;
    consent.dispatchEvent(new Event("change"));
  };
  const click = (id: string) => (elements.get(id) as HTMLButtonElement).click();
  const text = (id: string) => elements.get(id)!.textContent;
  return { elements, field, workers, status, window, page, tick, click, text };
}

describe("Block-Miner card", () => {
  it("shows the not-configured text and keeps the start disabled until the network fields and the consent are there", () => {
    const card = setup({ api: "", genesis: "" });
    expect(card.text("mining-metrics")).toBe(NOT_CONFIGURED_TEXT);
    card.tick(true);
    expect(card.field("start-mining").disabled).toBe(true);
    card.field("mining-api").value = "http://127.0.0.1:8791";
    card.field("mining-api").dispatchEvent(new Event("input"));
    expect(card.field("start-mining").disabled).toBe(true);
    card.field("mining-genesis").value = GENESIS;
    card.field("mining-genesis").dispatchEvent(new Event("input"));
    expect(card.field("start-mining").disabled).toBe(false);
    expect(card.field("stop-mining").disabled).toBe(true);
  });

  it("mines to the wallet's own address when the payout is empty, and locks its fields while busy", async () => {
    const card = setup({ getAddress: async () => PAYOUT.toLowerCase() });
    card.tick(true);
    card.click("start-mining");
    await settle();
    expect(card.workers[0]!.posted[0]).toMatchObject({ type: "start", payout: PAYOUT, cpuPercent: 20, maxDurationMs: 300_000 });
    expect(card.text("mining-state")).toBe("Aktiv");
    expect(card.elements.get("mining-state")!.classList.contains("off")).toBe(false);
    expect(card.text("mining-metrics")).toBe(`Auszahlung: ${PAYOUT.toLowerCase()}\nWarte auf geprüfte Blockvorlage …`);
    for (const id of ["mining-api", "mining-chain", "mining-genesis", "mining-payout", "mining-cpu", "mining-minutes", "start-mining"]) {
      expect(card.field(id).disabled, id).toBe(true);
    }
    expect(card.field("mining-consent").disabled).toBe(false);
    expect(card.field("stop-mining").disabled).toBe(false);
  });

  it("shows the wallet's failure without a stopped line when there is no wallet, and unticks the consent", async () => {
    const card = setup({ getAddress: () => Promise.reject(Object.assign(new Error("No wallet has been created or imported"), { code: "NO_WALLET" })) });
    card.tick(true);
    card.click("start-mining");
    await settle();
    expect(card.status).toEqual([["No wallet has been created or imported", true]]);
    expect(card.field("mining-consent").checked).toBe(false);
    expect(card.workers).toEqual([]);
  });

  it.each([
    ["a fractional CPU share", "mining-cpu", "7.5"],
    ["an empty minutes field", "mining-minutes", ""],
    ["16 minutes", "mining-minutes", "16"],
  ])("refuses %s with the controller's text only", async (_name, id, value) => {
    const card = setup();
    card.field(id).value = value;
    card.tick(true);
    card.click("start-mining");
    await settle();
    expect(card.status).toEqual([["Invalid mining session limits", true]]);
  });

  it("shows progress, candidates and confirmations, keeping the confirmation under later counters", async () => {
    const card = setup();
    card.tick(true);
    card.click("start-mining");
    await settle();
    const worker = card.workers[0]!;
    worker.send({ type: "template", height: "41", id: "0x1" });
    worker.send({ type: "metrics", attempts: 1200, submitted: 0, height: "41" });
    expect(card.text("mining-metrics")).toBe("Blockhöhe: 41\nHashversuche: 1200\nEingereichte Kandidaten: 0");
    worker.send({ type: "candidate", height: "41", digest: "0x2", submitted: 1 });
    worker.send({ type: "confirmed", height: "41", rewardWei: "1000000000000000000", digest: "0x2" });
    expect(card.text("mining-metrics")).toBe("Block 41 bestätigt: 1.0 QOR Mining-Vergütung");
    worker.send({ type: "metrics", attempts: 5000, submitted: 1, height: "42" });
    expect(card.text("mining-metrics")).toBe("Blockhöhe: 42\nHashversuche: 5000\nEingereichte Kandidaten: 1\nBlock 41 bestätigt: 1.0 QOR Mining-Vergütung");
    worker.send({ type: "stopped", reason: "deadline", attempts: 5000, submitted: 1 });
    expect(card.status).toEqual([
      ["Mining-Kandidat für Block 41 eingereicht. Stake-Bestätigung und Auszahlung stehen aus.", false],
      ["Block 41 bestätigt: 1.0 QOR Mining-Vergütung", false],
      ["Block-Miner gestoppt: deadline", false],
    ]);
    expect(card.text("mining-state")).toBe("Aus");
    expect(card.elements.get("mining-state")!.classList.contains("off")).toBe(true);
    expect(card.field("mining-consent").checked).toBe(false);
    expect(card.field("start-mining").disabled).toBe(true);
  });

  it("shows a worker failure after its stopped line", async () => {
    const card = setup();
    card.tick(true);
    card.click("start-mining");
    await settle();
    card.workers[0]!.send({ type: "worker-error", message: "Mining API returned HTTP 503" });
    expect(card.status).toEqual([
      ["Block-Miner gestoppt: worker-error", false],
      ["Mining API returned HTTP 503", true],
    ]);
  });

  it.each([
    ["unticking the consent", (card: ReturnType<typeof setup>) => card.tick(false), "consent-withdrawn"],
    ["the stop button", (card: ReturnType<typeof setup>) => card.click("stop-mining"), "user"],
    ["leaving the page", (card: ReturnType<typeof setup>) => card.window.dispatchEvent(new Event("pagehide")), "page-hidden"],
    ["an update", (card: ReturnType<typeof setup>) => card.page.stop("wallet-update"), "wallet-update"],
  ])("stops a running card on %s", async (_name, act, reason) => {
    const card = setup();
    card.tick(true);
    card.click("start-mining");
    await settle();
    act(card);
    expect(card.workers[0]!.terminated).toBe(1);
    expect(card.status.at(-1)).toEqual([`Block-Miner gestoppt: ${reason}`, false]);
    expect(card.field("mining-consent").checked).toBe(false);
  });

  it("starts nothing and says nothing when the consent is withdrawn during the address lookup", async () => {
    let answer!: (address: string) => void;
    const card = setup({ getAddress: () => new Promise((done) => (answer = done)) });
    card.tick(true);
    card.click("start-mining");
    card.tick(false);
    answer(PAYOUT);
    await settle();
    expect(card.workers).toEqual([]);
    expect(card.status).toEqual([]);
    expect(card.field("start-mining").disabled).toBe(true);
  });
});

describe("Block-Miner card in the desktop shell", () => {
  const globals = globalThis as Record<string, unknown>;
  const calls: [string, unknown][] = [];
  let emit: (payload: unknown) => void = () => undefined;
  beforeEach(() => {
    calls.length = 0;
    globals.__QOR_DESKTOP_SHELL__ = true;
    globals.invokeCommand = async (name: string, args: unknown) => {
      calls.push([name, args]);
      return null;
    };
    globals.listenEvent = async (_name: string, handler: (event: { payload: unknown }) => void) => {
      emit = (payload) => handler({ payload });
      return async () => undefined;
    };
  });
  afterEach(() => {
    delete globals.__QOR_DESKTOP_SHELL__;
    delete globals.invokeCommand;
    delete globals.listenEvent;
  });

  it("mines natively through the bridge and shows the session's events", async () => {
    const card = setup({ useDesktop: true });
    card.field("mining-payout").value = PAYOUT;
    card.tick(true);
    card.click("start-mining");
    await settle();
    const [name, args] = calls[0]!;
    expect(name).toBe("mining_start");
    const { sessionId } = (args as { config: { sessionId: string } }).config;
    emit({ type: "confirmed", height: "9", rewardWei: "500000000000000000", digest: "0x3", sessionId });
    emit({ type: "confirmed", height: "10", rewardWei: "1", digest: "0x4", sessionId: "another" });
    expect(card.text("mining-metrics")).toBe("Block 9 bestätigt: 0.5 QOR Mining-Vergütung");
    card.click("stop-mining");
    expect(calls.at(-1)).toEqual(["mining_stop", { sessionId }]);
  });
});

describe("formatMiningReward", () => {
  it.each([
    ["1000000000000000000", "1.0"],
    ["500000000000000000", "0.5"],
    ["2000000000000000000", "2.0"],
    ["1", "0.000000000000000001"],
    ["0", "0.0"],
  ])("shows %s wei as %s", (wei, qor) => {
    expect(formatMiningReward(wei)).toBe(qor);
  });
});
