// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ANCHOR_HASH, identityRecord } from "../../test/support/identity";
import { createWalletNavigation, walletPages } from "./navigation";
import { checkConnection, DEFAULT_CHECK_TIMEOUT_MS, type CheckConnectionOptions, type ConnectionCheckResult } from "./connection-check";
import {
  BROWSER_RUNTIME_TEXT,
  CHECK_RUNNING_TEXT,
  checkFailureText,
  createDesktopStartCard,
  DESKTOP_RUNTIME_TEXT,
  OFFLINE_NETWORK_TEXT,
  type ApprovedIdentity,
} from "./desktop-start-card";

const identity = { evmChainId: "42801", evmAnchor: { number: "5" } };

beforeEach(() => {
  document.body.innerHTML = `<main id="wallet-workspace"><div id="first"></div>
    <input id="rpc-url" value="http://127.0.0.1:8545"><input id="mining-api" value=""><button id="save-rpc"></button></main>`;
});

/** A check that waits until the test settles it, and records the signal it was given. */
function pendingCheck() {
  const calls: { options: CheckConnectionOptions; resolve: (r: ConnectionCheckResult) => void; reject: (e: unknown) => void }[] = [];
  const checkConnection = (options: CheckConnectionOptions) =>
    new Promise<ConnectionCheckResult>((resolve, reject) => calls.push({ options, resolve, reject }));
  return { calls, checkConnection };
}

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("desktop start card", () => {
  it("is the first card of the workspace and stays disabled in a build without identity", () => {
    createDesktopStartCard({ document, window, isDesktop: true, identity: null, checkConnection: pendingCheck().checkConnection });
    const main = document.querySelector("main")!;
    expect(main.firstElementChild?.id).toBe("desktop-start");
    expect(byId("desktop-start").getAttribute("aria-labelledby")).toBe("desktop-heading");
    expect(byId("desktop-runtime").textContent).toBe(DESKTOP_RUNTIME_TEXT);
    expect(byId("desktop-network").textContent).toBe(OFFLINE_NETWORK_TEXT);
    expect(byId<HTMLButtonElement>("desktop-check").disabled).toBe(true);
    expect(byId<HTMLInputElement>("desktop-check-mining").disabled).toBe(true);
    byId<HTMLInputElement>("rpc-url").dispatchEvent(new Event("input"));
    expect(byId<HTMLButtonElement>("desktop-check").disabled).toBe(true);
    expect(document.querySelectorAll("#desktop-start li")).toHaveLength(3);
  });

  it("shows the browser preview text in the browser", () => {
    createDesktopStartCard({ document, window, isDesktop: false, identity: null, checkConnection: pendingCheck().checkConnection });
    expect(byId("desktop-runtime").textContent).toBe(BROWSER_RUNTIME_TEXT);
  });

  it("reports a finished check and enables the button again", async () => {
    const fake = pendingCheck();
    createDesktopStartCard({ document, window, isDesktop: true, identity, checkConnection: fake.checkConnection });
    const button = byId<HTMLButtonElement>("desktop-check");
    expect(button.disabled).toBe(false);
    button.click();
    button.click();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]!.options).toMatchObject({ rpcUrl: "http://127.0.0.1:8545", miningUrl: "", includeMining: false });
    expect(byId("desktop-check-result").textContent).toBe(CHECK_RUNNING_TEXT);
    expect(button.disabled).toBe(true);
    fake.calls[0]!.resolve({ chainId: "42801", anchorNumber: "5", miningHeight: null });
    await flush();
    expect(byId("desktop-check-result").textContent).toBe(
      "Verbindung geprüft: RPC mit EVM-ID 42801, genehmigter Anker 5. Mining-API wurde nicht geprüft.",
    );
    expect(button.disabled).toBe(false);
  });

  it("typing during a check aborts it, empties the result and drops the late outcome", async () => {
    const fake = pendingCheck();
    createDesktopStartCard({ document, window, isDesktop: true, identity, checkConnection: fake.checkConnection });
    byId<HTMLButtonElement>("desktop-check").click();
    const rpc = byId<HTMLInputElement>("rpc-url");
    rpc.value = "http://127.0.0.1:8546";
    rpc.dispatchEvent(new Event("input"));
    expect(fake.calls[0]!.options.signal?.aborted).toBe(true);
    expect(byId("desktop-check-result").textContent).toBe("");
    fake.calls[0]!.resolve({ chainId: "42801", anchorNumber: "5", miningHeight: null });
    await flush();
    expect(byId("desktop-check-result").textContent).toBe("");
    byId<HTMLButtonElement>("desktop-check").click();
    fake.calls[1]!.reject(Object.assign(new Error("NETWORK_TIMEOUT"), { code: "NETWORK_TIMEOUT" }));
    await flush();
    expect(byId("desktop-check-result").textContent).toBe("Verbindung nicht bestätigt. Zeitlimit erreicht. Adresse und Erreichbarkeit prüfen.");
  });

  it("needs a mining address when the mining check is ticked", () => {
    createDesktopStartCard({ document, window, isDesktop: false, identity, checkConnection: pendingCheck().checkConnection });
    const box = byId<HTMLInputElement>("desktop-check-mining");
    expect(box.disabled).toBe(false);
    box.checked = true;
    box.dispatchEvent(new Event("input"));
    expect(byId<HTMLButtonElement>("desktop-check").disabled).toBe(true);
  });
});

describe("the start card with a node that never sends the anchor block", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows the time-out text once the check's time is up", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    // Answers the chain id, then holds the block request open until the check aborts it.
    const fetch = ((_url: string, init: RequestInit) => {
      const rpc = JSON.parse(init.body as string) as { id: number; method: string };
      if (rpc.method === "eth_chainId") return Promise.resolve(Response.json({ jsonrpc: "2.0", id: rpc.id, result: "0xa731" }));
      return new Promise<Response>((_resolve, reject) => {
        init.signal!.addEventListener("abort", () => reject(new DOMException("The operation was aborted", "AbortError")), { once: true });
      });
    }) as typeof globalThis.fetch;
    const approved = identityRecord({ evmAnchor: { number: "5", hash: ANCHOR_HASH } });
    createDesktopStartCard({
      document,
      window,
      isDesktop: true,
      identity: approved as unknown as ApprovedIdentity,
      checkConnection: (options) => checkConnection({ ...options, fetch }),
    });
    byId<HTMLButtonElement>("desktop-check").click();
    await vi.advanceTimersByTimeAsync(DEFAULT_CHECK_TIMEOUT_MS - 1);
    expect(byId("desktop-check-result").textContent).toBe(CHECK_RUNNING_TEXT);
    await vi.advanceTimersByTimeAsync(1);
    expect(byId("desktop-check-result").textContent).toBe("Verbindung nicht bestätigt. Zeitlimit erreicht. Adresse und Erreichbarkeit prüfen.");
    expect(byId<HTMLButtonElement>("desktop-check").disabled).toBe(false);
  });
});

describe("checkFailureText", () => {
  it.each([
    [{ code: "NETWORK_ANCHOR_MISMATCH" }, "Der RPC-Blockanker passt nicht zum Build."],
    [{ code: "NETWORK_CHANGED" }, "Netzwerk hat sich während der Prüfung geändert."],
    [new DOMException("aborted", "AbortError"), "Zeitlimit erreicht oder Prüfung abgebrochen."],
    [{ code: "NETWORK_RPC_MALFORMED" }, "Adresse, Netzwerk und Mining-Konfiguration prüfen."],
    [new Error("Mining template digest mismatch"), "Adresse, Netzwerk und Mining-Konfiguration prüfen."],
  ])("%j", (failure, text) => {
    expect(checkFailureText(failure)).toBe(`Verbindung nicht bestätigt. ${text}`);
  });
});

describe("the start card's links", () => {
  const markup = readFileSync(resolve(import.meta.dirname, "..", "..", "index.html"), "utf8");
  const body = /<body[^>]*>([\s\S]*)<\/body>/.exec(markup)![1]!;

  // On every view, both links switch to the view that holds their field and focus its heading.
  it.each(Object.keys(walletPages))("from %s, lead to the settings and the miner", async (from) => {
    document.body.innerHTML = body;
    window.history.replaceState(null, "", "#");
    const navigation = createWalletNavigation({ document, window });
    createDesktopStartCard({ document, window, isDesktop: true, identity: null, checkConnection: pendingCheck().checkConnection });
    const [network, miner] = [...document.querySelectorAll<HTMLAnchorElement>("#desktop-start .button-row a")];
    for (const [link, view, field] of [[network!, "settings", "rpc-url"], [miner!, "mining", "mining-api"]] as const) {
      navigation.navigate(from);
      await flush();
      link.click();
      await flush();
      expect(navigation.current).toBe(view);
      expect(document.activeElement?.id).toBe("wallet-view-title");
      expect(byId("wallet-view-title").textContent).toBe(walletPages[view].title);
      // The field's part of the page is shown.
      expect(byId(field).closest("[hidden]")).toBeNull();
    }
    navigation.destroy();
  });
});
