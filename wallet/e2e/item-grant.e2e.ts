// Item grants in Chromium with two real windows: a game page on its own loopback port opens the web
// wallet (a test build with an approved identity, the local node and an item registry it trusts)
// as a popup; the user shares the account, reviews the concrete grant, consents and signs it.
import { verifyTypedData } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { buildOwnerGrantTypedData } from "../src/features/games/game-item-records.ts";
import { itemGrantTexts } from "../src/page/games/item-grant-texts.ts";
import { NODE_URL } from "../test/node/local-chain.ts";
import {
  adapterRecord,
  authorityRecord,
  definitionRecord,
  digestOf,
  grantContextRecord,
  grantRecord,
  profileRecord,
  registryRecord,
  trustRecord,
  type ItemRecords,
} from "../test/support/item-fixtures.ts";
import { artifactPath } from "./support/browser";
import { serveGamePage, type GamePageServer } from "./support/game-page";
import { GameWindows, createWallet, unlockWallet } from "./support/game-windows";
import { buildNetworkTestSite } from "./support/network-test-build";

describe.skipIf(!NODE_URL)("item grants through the wallet popup (needs QOR_TEST_RPC_URL)", () => {
  const windows = new GameWindows();
  // Another origin the game window can move to.
  let elsewhere: GamePageServer;
  let records: ItemRecords;
  let grantContext: Record<string, unknown>;
  let created = false;

  beforeAll(() =>
    windows.open((chain, game) => {
      const binding = { networkIdentity: chain.identity, networkIdentitySha256: digestOf(chain.identity) };
      const definition = definitionRecord(binding);
      records = {
        adapter: adapterRecord({ ...binding, origin: game.origin }),
        definition,
        profile: profileRecord(definition),
        stateAuthority: authorityRecord(binding),
      };
      const trust = trustRecord(JSON.stringify(registryRecord(records), null, 2));
      grantContext = grantContextRecord(records, trust.registrySha256 as string, { ...binding, origin: game.origin });
      return buildNetworkTestSite({ networkIdentity: chain.identity, defaultRpcUrl: NODE_URL, itemGrantTrust: trust });
    }),
  );

  beforeAll(async () => {
    elsewhere = await serveGamePage();
  });

  afterAll(async () => {
    await windows.close();
    await elsewhere?.close();
  });

  // The game answers "wallet-ready" with its context and "wallet-account" with a grant for that
  // account, issued now and valid for two minutes.
  async function openGrant(template: Record<string, unknown>): Promise<Page> {
    const popup = await windows.popup(
      (gamePage) =>
        gamePage.evaluate(
          ([walletUrl, ctx, grant]) => {
            const win = window as unknown as { received: unknown[]; openWallet: (url: string, kind: string, answers: Record<string, unknown>) => unknown };
            win.received = [];
            win.openWallet(walletUrl, "item-grant", {
              "wallet-ready": { type: "game-item-context", members: { context: ctx } },
              "wallet-account": (data: { account: string }) => {
                const now = Math.floor(Date.now() / 1000);
                return { type: "game-item-grant", members: { grant: { ...grant, owner: data.account, issuedAt: String(now), expiresAt: String(now + 120) } } };
              },
            });
          },
          [`${windows.site.origin}index.html`, grantContext, template] as const,
        ),
      "#item-grant-panel",
    );
    await expect.poll(() => status(popup)).toBe(itemGrantTexts.de.sharePhase);
    if (!created) {
      await createWallet(popup);
      created = true;
    } else {
      await unlockWallet(popup);
    }
    await popup.locator("#item-grant-share:not([disabled])").waitFor({ timeout: 20_000 });
    return popup;
  }

  const received = () => windows.received();
  const status = (popup: Page) => popup.locator("#item-grant-status").textContent();
  const template = (overrides: Record<string, unknown>) => {
    return grantRecord(records, "0x0", 0, { gameOrigin: windows.game.origin, ...overrides });
  };

  it("reviews, signs and hands over one authorization whose EIP-712 signature recovers the account", async () => {
    const popup = await openGrant(template({ canConsume: true }));
    await popup.click("#item-grant-share");
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(itemGrantTexts.de.signPhase);
    const account = (await popup.locator("#item-grant-account").textContent())!;
    expect(await popup.locator("#item-grant-consume-row").isHidden()).toBe(false);
    expect(await popup.locator("#item-grant-budget").textContent()).toBe("5 / 100");
    expect(await popup.evaluate(() => document.activeElement?.id)).toBe("item-grant-review-heading");
    const sign = popup.locator("#item-grant-sign");
    await popup.check("#item-grant-global");
    expect(await sign.isDisabled()).toBe(true);
    await popup.check("#item-grant-consuming");
    expect(await sign.isDisabled()).toBe(false);
    await popup.screenshot({ path: artifactPath("item-grant-review.png"), fullPage: true });

    const closed = popup.waitForEvent("close");
    await sign.click();
    await closed;
    const messages = await received();
    expect(messages.map((message) => message.data.type)).toEqual(["wallet-ready", "wallet-account", "wallet-item-grant"]);
    const authorization = messages[2]!.data.authorization as { grant: Record<string, unknown>; signature: string };
    expect(authorization.grant.owner).toBe(account);
    const typed = await buildOwnerGrantTypedData(authorization.grant, { ...records, nowSeconds: Math.floor(Date.now() / 1000) });
    const types = { OwnerGrant: typed.types.OwnerGrant.map((field) => ({ ...field })) };
    expect(verifyTypedData(typed.domain, types, typed.value, authorization.signature).toLowerCase()).toBe(account);
    expect(windows.problems).toEqual([]);
  });

  it("a grant without consumption needs only the global consent", async () => {
    const popup = await openGrant(template({ canConsume: false }));
    await popup.click("#item-grant-share");
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(itemGrantTexts.de.signPhase);
    expect(await popup.locator("#item-grant-consume-row").isHidden()).toBe(true);
    await popup.check("#item-grant-global");
    expect(await popup.locator("#item-grant-sign").isDisabled()).toBe(false);
    await popup.click("#item-grant-deny");
    expect(await status(popup)).toBe(itemGrantTexts.de.USER_REJECTED);
    await expect.poll(async () => (await received()).map((message) => message.data.type)).toEqual(["wallet-ready", "wallet-account", "wallet-error"]);
    await popup.close();
  });

  it("an authorization approved after the opener moved to another origin does not reach that origin", async () => {
    const popup = await openGrant(template({ canConsume: false }));
    await popup.click("#item-grant-share");
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(itemGrantTexts.de.signPhase);
    await windows.moveGamePage(elsewhere.origin);
    await popup.check("#item-grant-global");
    const closed = popup.waitForEvent("close");
    await popup.click("#item-grant-sign");
    await closed;
    await windows.gamePage.waitForTimeout(500);
    expect(await windows.receivedAfterMove()).toEqual([]);
    await windows.reopenGamePage();
  });

  it("closing the game window ends the request within the poll", async () => {
    const popup = await openGrant(template({}));
    await windows.gamePage.close();
    await expect.poll(() => status(popup), { timeout: 2_000 }).toBe(itemGrantTexts.de.GRANT_CANCELLED);
    await windows.reopenGamePage();
  });
});
