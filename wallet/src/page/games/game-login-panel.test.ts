// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { GAME_ORIGIN, gameContext, launchRecord } from "../../../test/support/game-fixtures.ts";
import { FakePopup, settle } from "../../../test/support/popup-window.ts";
import { validateGameConnectLaunch } from "../../features/games/game-connect-protocol.ts";
import { createGameLoginPanel, gameLoginPhaseTexts } from "./game-login-panel.ts";
import type { GameLoginWallet } from "../../features/games/game-login-session.ts";

const html = readFileSync(resolve(import.meta.dirname, "..", "..", "..", "index.html"), "utf8");
const ACCOUNT = `0x${"ab".repeat(20)}`;

let elements: Map<string, HTMLElement>;
beforeEach(() => {
  const page = new DOMParser().parseFromString(html, "text/html");
  elements = new Map([...page.querySelectorAll<HTMLElement>("[id]")].map((node) => [node.id, node]));
});

const text = (id: string) => elements.get(id)!.textContent;
const disabled = (id: string) => (elements.get(id) as HTMLButtonElement).disabled;
const buttons = () => ["game-login-share", "game-login-sign", "game-login-deny"].map(disabled);

function wallet(unlocked = true): GameLoginWallet & { isUnlocked: boolean } {
  return {
    isUnlocked: unlocked,
    prepareGameLogin: async () => ({ approvalId: "a".repeat(64), account: ACCOUNT, expiresAt: new Date(Date.now() + 300_000).toISOString() }),
    signGameLogin: async () => ({ account: ACCOUNT, signature: `0x${"1b".repeat(65)}` }),
    cancelGameLogin: () => undefined,
  };
}

describe("game login panel", () => {
  it("stays hidden without a launch", () => {
    createGameLoginPanel({ wallet: wallet(), elements, launch: null, isNative: false });
    expect(elements.get("game-login-panel")!.hidden).toBe(true);
  });

  it("shows a broken launch as cancelled and sends nothing", () => {
    const popup = new FakePopup();
    createGameLoginPanel({ wallet: wallet(), elements, launch: { error: "INVALID_REQUEST" }, window: popup.asWindow(), isNative: false });
    expect(elements.get("game-login-panel")!.hidden).toBe(false);
    expect(text("game-login-status")).toBe(`${gameLoginPhaseTexts.cancelled} (INVALID_REQUEST)`);
    expect(buttons()).toEqual([true, true, true]);
    expect(popup.opener!.posted).toEqual([]);
  });

  it("in the desktop shell shows the unavailable text with its code and every button disabled", () => {
    const popup = new FakePopup();
    const launch = { launch: validateGameConnectLaunch(launchRecord()) };
    createGameLoginPanel({ wallet: wallet(), elements, launch, window: popup.asWindow(), isNative: true });
    expect(text("game-login-status")).toBe(
      "Game-Login ist hier nicht verfügbar. Der Popup-Transport benötigt die Web-Wallet; Desktop und Android besitzen dafür noch keine Anbindung. (WALLET_UNAVAILABLE)",
    );
    expect(text("game-login-origin")).toBe(GAME_ORIGIN);
    expect(buttons()).toEqual([true, true, true]);
    expect(popup.opener!.posted).toEqual([]);
  });

  it("renders the request and enables sharing only while the wallet is unlocked", async () => {
    const popup = new FakePopup();
    const owner = wallet(false);
    const launch = { launch: validateGameConnectLaunch(launchRecord()) };
    const panel = createGameLoginPanel({ wallet: owner, elements, launch, window: popup.asWindow(), isNative: false });
    expect(text("game-login-status")).toBe(gameLoginPhaseTexts.waiting);
    expect(text("game-login-account")).toBe("Wird erst nach Zustimmung geteilt.");
    expect(buttons()).toEqual([true, true, false]);
    popup.receive(
      { schema: "qor.game-connect/v1", type: "game-context", channelId: launch.launch.channelId, requestId: launch.launch.requestId, context: gameContext() },
      { origin: GAME_ORIGIN },
    );
    await settle();
    expect(text("game-login-game")).toBe("reference-game");
    expect(text("game-login-network")).toMatch(/^\{\n {2}"schema": "qor-network-identity\/v1",[\s\S]*\}\nSHA256 [0-9a-f]{64}$/);
    expect(buttons()).toEqual([true, true, false]);
    owner.isUnlocked = true;
    panel.refresh();
    expect(buttons()).toEqual([false, true, false]);
    (elements.get("game-login-share") as HTMLButtonElement).click();
    await settle();
    expect(text("game-login-account")).toBe(ACCOUNT);
    expect(text("game-login-status")).toBe(gameLoginPhaseTexts.challenge);
    (elements.get("game-login-deny") as HTMLButtonElement).click();
    expect(text("game-login-status")).toBe(`${gameLoginPhaseTexts.cancelled} (USER_REJECTED)`);
    expect(popup.opener!.types()).toEqual(["wallet-ready", "wallet-account", "wallet-error"]);
  });
});
