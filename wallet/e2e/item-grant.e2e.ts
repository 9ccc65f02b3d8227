// Item grants in Chromium with two real windows: a game page on its own loopback port opens the web
// wallet (a test build with an approved identity, the local node and an item registry it trusts)
// as a popup; the user shares the account, reviews the concrete grant, consents and signs it.
import { verifyTypedData } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { buildOwnerGrantTypedData } from "../src/games/game-item-records.ts";
import { itemGrantTexts } from "../src/games/item-grant-texts.ts";
import { NODE_URL, setUpLocalChain, type LocalChain } from "../test/node/local-chain.ts";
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
import { artifactPath, launchChromium, watchPageProblems } from "./support/browser";
import { serveGamePage, type GamePageServer } from "./support/game-page";
import { buildNetworkTestSite, type NetworkTestSite } from "./support/network-test-build";

const PASSWORD = "correct horse battery";

interface Received {
  origin: string;
  data: Record<string, unknown>;
}

describe.skipIf(!NODE_URL)("item grants through the wallet popup (needs QOR_TEST_RPC_URL)", () => {
  let chain: LocalChain;
  let site: NetworkTestSite;
  let game: GamePageServer;
  let browser: Browser;
  let context: BrowserContext;
  let gamePage: Page;
  let problems: string[];
  let records: ItemRecords;
  let grantContext: Record<string, unknown>;
  let created = false;

  beforeAll(async () => {
    chain = await setUpLocalChain();
    game = await serveGamePage();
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
    site = await buildNetworkTestSite({ networkIdentity: chain.identity, defaultRpcUrl: NODE_URL, itemGrantTrust: trust });
    browser = await launchChromium();
    context = await browser.newContext();
    gamePage = await context.newPage();
    problems = watchPageProblems(gamePage);
    await gamePage.goto(`${game.origin}/`);
  });

  afterAll(async () => {
    await browser?.close();
    await game?.close();
    await site?.close();
    await chain?.restore();
  });

  // The game answers "wallet-ready" with its context and "wallet-account" with a grant for that
  // account, issued now and valid for two minutes.
  async function openGrant(template: Record<string, unknown>): Promise<Page> {
    const popupOpened = context.waitForEvent("page");
    await gamePage.evaluate(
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
      [`${site.origin}index.html`, grantContext, template] as const,
    );
    const popup = await popupOpened;
    problems.push(...watchPageProblems(popup));
    await popup.locator("#item-grant-panel:not([hidden])").waitFor();
    await expect.poll(() => status(popup)).toBe(itemGrantTexts.de.sharePhase);
    if (!created) {
      await popup.fill("#create-form [name=password]", PASSWORD);
      await popup.fill("#create-form [name=confirm]", PASSWORD);
      await popup.click("#create-form button[type=submit]");
      await popup.locator("#recovery-dialog[open]").waitFor();
      await popup.check("#recovery-confirm");
      await popup.click("#close-recovery");
      created = true;
    } else {
      await popup.fill("#unlock-form [name=password]", PASSWORD);
      await popup.click("#unlock-form button[type=submit]");
    }
    await popup.locator("#item-grant-share:not([disabled])").waitFor({ timeout: 20_000 });
    return popup;
  }

  const received = () => gamePage.evaluate(() => (window as unknown as { received: Received[] }).received);
  const status = (popup: Page) => popup.locator("#item-grant-status").textContent();
  const template = (overrides: Record<string, unknown>) => {
    return grantRecord(records, "0x0", 0, { gameOrigin: game.origin, ...overrides });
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
    expect(problems).toEqual([]);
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

  it("closing the game window ends the request within the poll", async () => {
    const popup = await openGrant(template({}));
    await gamePage.close();
    await expect.poll(() => status(popup), { timeout: 2_000 }).toBe(itemGrantTexts.de.GRANT_CANCELLED);
    gamePage = await context.newPage();
    await gamePage.goto(`${game.origin}/`);
  });
});
