// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { MiningController } from "../../features/mining/mining-controller";
import { parsePayoutLink, resolvePersonalMiningAccess } from "../../features/mining/personal-mining-access";
import { NO_ACCESS_TEXT, startPersonalMiningPage, STARTED_TEXT } from "./personal-mining-page";
import { GENESIS, PAYOUT } from "../../../test/support/mining-templates";
import { FakeMiningWorker } from "../../../test/support/mining-fakes";

const miningHtml = readFileSync(resolve(import.meta.dirname, "..", "..", "..", "mining.html"), "utf8");
const LINK_PARAMETERS = "Dieser Mining-Link enthält nicht unterstützte Parameter.";
const LINK_ADDRESS = "Der Mining-Link benötigt eine gültige öffentliche Auszahlungsadresse.";
const identity = { cosmosChainId: "qor-devnet-1", hybridGenesisFingerprint: GENESIS, evmChainId: "42801" };
const endpoints = { miningApiUrl: "http://127.0.0.1:8791/", miningChainId: null, miningGenesisHash: null };

describe("parsePayoutLink", () => {
  it.each([
    ["", ""],
    ["?", ""],
    [`?payout=${PAYOUT}`, PAYOUT],
    [`?payout=${PAYOUT.toLowerCase()}`, PAYOUT.toLowerCase()],
    // The checksum is the controller's business at start.
    ["?payout=0x8ba1f109551bD432803012645Ac136ddd64dba72", "0x8ba1f109551bD432803012645Ac136ddd64dba72"],
  ])("gives %s as %s", (query, payout) => {
    expect(parsePayoutLink(query)).toBe(payout);
  });

  it.each([
    [`?payout=${PAYOUT}&ref=x`, LINK_PARAMETERS],
    [`?payout=${PAYOUT}&payout=${PAYOUT}`, LINK_PARAMETERS],
    ["?utm=1", LINK_PARAMETERS],
    ["?payout=", LINK_ADDRESS],
    ["?payout=0x0000000000000000000000000000000000000000", LINK_ADDRESS],
    [`?payout=${PAYOUT.slice(2)}`, LINK_ADDRESS],
    [`?payout=${PAYOUT}0`, LINK_ADDRESS],
  ])("refuses %s", (query, text) => {
    expect(() => parsePayoutLink(query)).toThrow(text);
  });
});

describe("resolvePersonalMiningAccess", () => {
  it("gives the origin and the identity's chain, genesis and EVM id", () => {
    expect(resolvePersonalMiningAccess(identity, endpoints)).toEqual({ apiUrl: "http://127.0.0.1:8791", chainId: "qor-devnet-1", genesisHash: GENESIS, evmChainId: "42801" });
  });

  it.each([
    ["no identity", null, endpoints],
    ["no mining address", identity, { ...endpoints, miningApiUrl: null }],
  ])("gives no access with %s", (_name, id, points) => {
    expect(resolvePersonalMiningAccess(id, points)).toBeNull();
  });

  it.each([
    [{ miningChainId: "qor-other-1" }, "Mining-Zugang und freigegebenes Netzwerk stimmen nicht überein."],
    [{ miningGenesisHash: `0x${"11".repeat(32)}` }, "Mining-Zugang und freigegebenes Netzwerk stimmen nicht überein."],
    [{ miningApiUrl: "http://mine.example" }, "Mining API requires HTTPS or loopback HTTP without credentials, query or path"],
  ])("refuses %j", (change, text) => {
    expect(() => resolvePersonalMiningAccess(identity, { ...endpoints, ...change })).toThrow(text);
  });
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
};

function openPage(options: { query?: string; network?: () => { identity: typeof identity | null; endpoints: typeof endpoints | null }; battery?: Promise<never> } = {}) {
  const parsed = new DOMParser().parseFromString(miningHtml, "text/html");
  document.body.innerHTML = parsed.body.innerHTML;
  const workers: FakeMiningWorker[] = [];
  const controller = new MiningController({
    document: Object.assign(new EventTarget(), { hidden: false }),
    navigator: options.battery ? { getBattery: () => options.battery! } : {},
    createWorker: () => {
      const worker = new FakeMiningWorker();
      workers.push(worker);
      return worker;
    },
  });
  const window = new EventTarget();
  startPersonalMiningPage({ document, window, query: options.query ?? `?payout=${PAYOUT}`, readNetwork: options.network ?? (() => ({ identity, endpoints })), controller });
  const $ = <T extends HTMLElement = HTMLInputElement>(id: string) => document.getElementById(id) as T;
  const tick = (checked: boolean) => {
    $("personal-consent").checked = checked;
    $("personal-consent").dispatchEvent(new Event("change"));
  };
  return { $, tick, workers, window, controller };
}

describe("personal mining page", () => {
  it("mines for the link's payout through the approved network and shows its progress", async () => {
    const page = openPage();
    expect(page.$("personal-network").textContent).toBe("QOR Testnet · qor-devnet-1 · EVM 42801");
    expect(page.$("personal-payout").value).toBe(PAYOUT);
    expect(page.$("personal-start").disabled).toBe(true);
    page.tick(true);
    page.$("personal-start").click();
    await settle();
    expect(page.workers[0]!.posted[0]).toMatchObject({ apiUrl: "http://127.0.0.1:8791", chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT });
    expect(page.$("personal-status").textContent).toBe(STARTED_TEXT);
    expect(page.$("personal-mining-state").textContent).toBe("Aktiv");
    expect(page.$("personal-payout").disabled).toBe(true);

    const worker = page.workers[0]!;
    worker.send({ type: "metrics", attempts: 77, submitted: 0, height: "12" });
    expect(page.$("personal-metrics").textContent).toBe("Blockhöhe: 12\nHashversuche: 77\nEingereichte Kandidaten: 0");
    worker.send({ type: "candidate", height: "12", digest: "0x1", submitted: 1 });
    expect(page.$("personal-status").textContent).toBe("Kandidat für Block 12 eingereicht; Stake-Bestätigung und Auszahlung stehen aus.");
    worker.send({ type: "confirmed", height: "12", rewardWei: "2000000000000000000", digest: "0x1" });
    expect(page.$("personal-status").textContent).toBe("Block 12 bestätigt: 2.0 Test-QOR an deine Adresse.");
    page.$("personal-stop").click();
    expect(page.$("personal-status").textContent).toBe("Mining beendet: user");
    expect(page.$("personal-mining-state").textContent).toBe("Aus");
    expect(page.$<HTMLInputElement>("personal-consent").checked).toBe(false);
    expect(page.$("personal-metrics").textContent).toBe("Blockhöhe: 12\nHashversuche: 77\nEingereichte Kandidaten: 0");
  });

  it("says so without access and never enables the start", () => {
    const page = openPage({ network: () => ({ identity: null, endpoints: null }) });
    expect(page.$("personal-network").textContent).toBe(NO_ACCESS_TEXT);
    page.tick(true);
    page.$("personal-payout").dispatchEvent(new Event("input"));
    expect(page.$("personal-start").disabled).toBe(true);
  });

  it.each([
    [`?payout=${PAYOUT}&ref=1`, LINK_PARAMETERS],
    ["?payout=0x0000000000000000000000000000000000000000", LINK_ADDRESS],
  ])("shows a bad link %s and still wires the controls", (query, text) => {
    const page = openPage({ query });
    expect(page.$("personal-status").textContent).toBe(text);
    expect(page.$("personal-payout").value).toBe("");
    page.$("personal-payout").value = PAYOUT;
    page.$("personal-payout").dispatchEvent(new Event("input"));
    page.tick(true);
    expect(page.$("personal-start").disabled).toBe(false);
  });

  it("shows an access mismatch in the status line", () => {
    const page = openPage({ network: () => ({ identity, endpoints: { ...endpoints, miningChainId: "qor-other-1" } as never }) });
    expect(page.$("personal-status").textContent).toBe("Mining-Zugang und freigegebenes Netzwerk stimmen nicht überein.");
    expect(page.$("personal-network").textContent).toBe("Netzwerk wird geprüft.");
  });

  it("shows the address library's refusal of a wrong checksum at start", async () => {
    const page = openPage({ query: "?payout=0x8ba1f109551bD432803012645Ac136ddd64dba72" });
    page.tick(true);
    page.$("personal-start").click();
    await settle();
    expect(page.$("personal-status").textContent).toMatch(/bad address checksum/);
    expect(page.workers).toEqual([]);
  });

  it("shows the cancelled start after a stop during the start", async () => {
    let answer!: (battery: never) => void;
    const page = openPage({ battery: new Promise((done) => (answer = done)) });
    page.tick(true);
    page.$("personal-start").click();
    page.$("personal-stop").click();
    answer({ charging: true, level: 1, addEventListener() {}, removeEventListener() {} } as never);
    await settle();
    expect(page.$("personal-status").textContent).toBe("Mining start was cancelled");
    expect(page.workers).toEqual([]);
  });

  it("stops with page-hidden on leaving, destroys the controller and starts nothing more", async () => {
    const page = openPage();
    page.tick(true);
    page.$("personal-start").click();
    await settle();
    page.window.dispatchEvent(new Event("pagehide"));
    expect(page.workers[0]!.terminated).toBe(1);
    expect(page.$("personal-status").textContent).toBe("Mining beendet: page-hidden");
    page.tick(true);
    expect(page.$("personal-start").disabled).toBe(true);
    await expect(page.controller.start({ consent: true, apiUrl: "http://127.0.0.1:8791", chainId: "qor-devnet-1", genesisHash: GENESIS, payout: PAYOUT })).rejects.toThrow("Mining controller is destroyed");
  });
});

describe("mining.html", () => {
  const page = new DOMParser().parseFromString(miningHtml, "text/html");
  it("carries its policy with the loopback mining service, no referrer and its German title", () => {
    expect(page.querySelector('meta[http-equiv="Content-Security-Policy"]')!.getAttribute("content")).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' https: http://127.0.0.1:8791 http://localhost:8791; worker-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
    );
    expect(page.querySelector('meta[name="referrer"]')!.getAttribute("content")).toBe("no-referrer");
    expect(page.title).toBe("QOR · Persönliches Block-Mining");
    expect(page.documentElement.lang).toBe("de");
    expect(page.getElementById("environment-label")!.dataset.environment).toBe("production");
    expect(page.querySelector('[aria-labelledby="personal-controls-title"]')).not.toBeNull();
  });
});
