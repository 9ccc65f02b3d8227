// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { exchangeId } from "../../../test/support/game-fixtures.ts";
import { ITEM_GAME_ORIGIN, grantContextRecord, itemRecords } from "../../../test/support/item-fixtures.ts";
import { FakePopup, settle } from "../../../test/support/popup-window.ts";
import { itemRecordDigest } from "../../features/games/game-item-records.ts";
import { validateItemGrantLaunch } from "../../features/games/item-grant-protocol.ts";
import { createItemGrantPanel } from "./item-grant-panel.ts";
import type { ItemGrantWallet } from "../../features/games/item-grant-session.ts";
import { itemGrantTexts } from "./item-grant-texts.ts";

const html = readFileSync(resolve(import.meta.dirname, "..", "..", "..", "index.html"), "utf8");
const ACCOUNT = `0x${"ab".repeat(20)}`;
const CONTEXT = grantContextRecord(itemRecords(), "2".repeat(64));

let elements: Map<string, HTMLElement>;
beforeEach(() => {
  const page = new DOMParser().parseFromString(html, "text/html");
  elements = new Map([...page.querySelectorAll<HTMLElement>("[id]")].map((node) => [node.id, node]));
});

const el = <T extends HTMLElement = HTMLElement>(id: string) => elements.get(id) as T;

function wallet(canConsume: boolean): ItemGrantWallet {
  const grant = { schema: "qor.game-item-owner-grant/v1", owner: ACCOUNT, expiresAt: "1900000000", maximumDamage: "5", canConsume };
  return {
    isUnlocked: true,
    prepareGameItemGrant: async () => ({ approvalId: "a".repeat(64), account: ACCOUNT, expiresAt: new Date(Date.now() + 300_000).toISOString() }),
    reviewGameItemGrant: async () => ({
      grant,
      grantSha256: await itemRecordDigest(grant),
      domain: { name: "QOR Game Item Owner Grant", version: "1", chainId: "42801" },
      types: {},
      primaryType: "OwnerGrant",
      message: {},
      item: {
        collectionId: "1",
        itemId: "1",
        tokenId: "340282366920938463463374607431768211457",
        maximumDurability: "100",
        templateId: "sword",
        modifiers: [{ stat: "reference-game.attack", valueBps: "500", base: "reference-game.base-attack", rounding: "floor", stacking: "single-per-slot", slot: "weapon" }],
      },
    }),
    signGameItemGrant: async () => ({ schema: "qor.game-item-owner-authorization/v1", grant, signature: `0x${"1b".repeat(65)}` }),
    isGameItemGrantApprovalCurrent: () => true,
    isGameItemGrantDispatchCurrent: () => true,
    consumeGameItemGrantDispatch: () => true,
    cancelGameItemGrant: () => undefined,
  };
}

async function reviewed(canConsume: boolean, lang = "de") {
  const popup = new FakePopup();
  Object.assign(popup.document, { documentElement: { lang } });
  const launch = validateItemGrantLaunch({ schema: "qor.game-item-grant-connect/v1", channelId: exchangeId(), requestId: exchangeId(), gameOrigin: ITEM_GAME_ORIGIN });
  const panel = createItemGrantPanel({ wallet: wallet(canConsume), elements, launch: { launch }, window: popup.asWindow(), isNative: false });
  const send = async (type: string, members: Record<string, unknown>) => {
    popup.receive({ schema: launch.schema, channelId: launch.channelId, requestId: launch.requestId, type, ...members }, { origin: ITEM_GAME_ORIGIN });
    await settle();
  };
  await send("game-item-context", { context: CONTEXT });
  el<HTMLButtonElement>("item-grant-share").click();
  await settle();
  // A box ticked before the grant is seen must not count for it.
  el<HTMLInputElement>("item-grant-global").checked = true;
  await send("game-item-grant", { grant: { schema: "qor.game-item-owner-grant/v1" } });
  return { panel, popup };
}

describe("item-grant panel", () => {
  it("stays hidden without a launch and shows a broken launch as unavailable", () => {
    createItemGrantPanel({ wallet: wallet(false), elements, launch: null, isNative: false });
    expect(el("item-grant-panel").hidden).toBe(true);
    createItemGrantPanel({ wallet: wallet(false), elements, launch: { error: "INVALID_REQUEST" }, window: new FakePopup().asWindow(), isNative: false });
    expect(el("item-grant-panel").hidden).toBe(false);
    expect(el("item-grant-status").textContent).toBe(itemGrantTexts.de.INVALID_REQUEST);
    expect(el<HTMLButtonElement>("item-grant-deny").disabled).toBe(true);
  });

  it("in the desktop build shows the native text", () => {
    const launch = validateItemGrantLaunch({ schema: "qor.game-item-grant-connect/v1", channelId: exchangeId(), requestId: exchangeId(), gameOrigin: ITEM_GAME_ORIGIN });
    createItemGrantPanel({ wallet: wallet(false), elements, launch: { launch }, window: new FakePopup().asWindow(), isNative: true });
    expect(el("item-grant-status").textContent).toBe(itemGrantTexts.de.NATIVE_UNSUPPORTED);
  });

  it("asks for the consumption consent only when the grant allows consumption", async () => {
    await reviewed(true);
    expect(el("item-grant-consent").hidden).toBe(false);
    expect(el("item-grant-consume-row").hidden).toBe(false);
    expect(el<HTMLInputElement>("item-grant-global").checked).toBe(false);
    const sign = el<HTMLButtonElement>("item-grant-sign");
    expect(sign.disabled).toBe(true);
    el<HTMLInputElement>("item-grant-global").checked = true;
    el("item-grant-global").dispatchEvent(new Event("change"));
    expect(sign.disabled).toBe(true);
    el<HTMLInputElement>("item-grant-consuming").checked = true;
    el("item-grant-consuming").dispatchEvent(new Event("change"));
    expect(sign.disabled).toBe(false);
    expect(el("item-grant-budget").textContent).toBe("5 / 100");
    expect(el("item-grant-consume").textContent).toBe("Ja");
    expect(el("item-grant-rules").textContent).toBe("reference-game.attack: +500 bps · reference-game.base-attack · floor · single-per-slot (weapon)");
    expect(el("item-grant-asset").textContent).toBe("sword · 1/1 · 340282366920938463463374607431768211457");
  });

  it("without consumption the row stays hidden and the global consent suffices", async () => {
    await reviewed(false);
    expect(el("item-grant-consume-row").hidden).toBe(true);
    el<HTMLInputElement>("item-grant-global").checked = true;
    el("item-grant-global").dispatchEvent(new Event("change"));
    expect(el<HTMLButtonElement>("item-grant-sign").disabled).toBe(false);
  });

  it("starts in English for an English document and re-renders every text on a language change", async () => {
    await reviewed(false, "en-GB");
    expect(el("item-grant-panel").lang).toBe("en");
    expect(el("item-grant-status").textContent).toBe(itemGrantTexts.en.signPhase);
    expect(el("item-grant-review-heading").textContent).toBe("Authorize item use");
    expect(el("item-grant-consume").textContent).toBe("No");
    const select = el<HTMLSelectElement>("item-grant-language");
    select.value = "de";
    select.dispatchEvent(new Event("change"));
    expect(el("item-grant-panel").lang).toBe("de");
    expect(el("item-grant-status").textContent).toBe(itemGrantTexts.de.signPhase);
    for (const node of el("item-grant-panel").querySelectorAll<HTMLElement>("[data-item-grant-copy]")) {
      expect(node.textContent).toBe(itemGrantTexts.de[node.dataset.itemGrantCopy as keyof typeof itemGrantTexts.de]);
    }
  });
});
