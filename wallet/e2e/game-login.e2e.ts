// Game login in Chromium with two real windows: a game page on its own loopback port opens the
// web wallet (a test build with an approved identity, on the local node) as a popup, and the
// wallet shares its account and signs the challenge after the two approvals.
import { verifyMessage } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { canonicalConnectJson } from "../src/features/games/game-connect-protocol.ts";
import { gameLoginPhaseTexts } from "../src/page/games/game-login-panel.ts";
import { NODE_URL } from "../test/node/local-chain.ts";
import { identityDigest } from "../test/support/game-fixtures.ts";
import { serveGamePage, type GamePageServer } from "./support/game-page";
import { GameWindows, createWallet, unlockWallet } from "./support/game-windows";
import { buildNetworkTestSite } from "./support/network-test-build";

describe.skipIf(!NODE_URL)("game login through the wallet popup (needs QOR_TEST_RPC_URL)", () => {
  const windows = new GameWindows();
  // Another origin the game window can move to.
  let elsewhere: GamePageServer;
  let gameContext: Record<string, unknown>;
  let account = "";

  beforeAll(async () => {
    await windows.open((chain) => buildNetworkTestSite({ networkIdentity: chain.identity, defaultRpcUrl: NODE_URL }));
    gameContext = {
      origin: windows.game.origin,
      gameId: "reference-game",
      networkIdentity: windows.chain.identity,
      networkIdentitySha256: identityDigest(windows.chain.identity),
    };
    elsewhere = await serveGamePage();
  });

  afterAll(async () => {
    await windows.close();
    await elsewhere?.close();
  });

  // Opens the wallet from the game page as the popup named "qor-wallet"; the game answers
  // "wallet-ready" with its context and "wallet-account" with a fresh challenge for that account,
  // or only what `answer` names.
  function openLogin(answer: { context: boolean; challenge: boolean } = { context: true, challenge: true }): Promise<Page> {
    return windows.popup(
      (gamePage) =>
        gamePage.evaluate(
          ([walletUrl, ctx, canonical, { context, challenge }]) => {
            const win = window as unknown as {
              received: unknown[];
              openWallet: (url: string, kind: string, answers: Record<string, unknown>, target: string) => unknown;
              loginChallenge: (account: string, c: unknown, canonical: string) => string;
            };
            win.received = [];
            const answers: Record<string, unknown> = {};
            if (context) answers["wallet-ready"] = { type: "game-context", members: { context: ctx } };
            if (challenge) {
              answers["wallet-account"] = (data: { account: string }) => ({
                type: "game-challenge",
                members: { message: win.loginChallenge(data.account, ctx, canonical) },
              });
            }
            win.openWallet(walletUrl, "login", answers, "qor-wallet");
          },
          [`${windows.site.origin}index.html`, gameContext, canonicalConnectJson(windows.chain.identity), answer] as const,
        ),
      "#game-login-panel",
    );
  }

  /** Unlocks the wallet in the popup and shares the account. */
  async function share(popup: Page): Promise<void> {
    await unlockWallet(popup);
    await popup.locator("#game-login-share:not([disabled])").waitFor({ timeout: 20_000 });
    await popup.click("#game-login-share");
  }


  const received = () => windows.received();
  const status = (popup: Page) => popup.locator("#game-login-status").textContent();

  it("shares the account after the first approval and signs the challenge after the second", async () => {
    const popup = await openLogin();
    expect(new URL(popup.url()).hash).toBe("");
    await expect.poll(() => status(popup)).toBe(gameLoginPhaseTexts.share);
    expect(await popup.locator("#game-login-origin").textContent()).toBe(windows.game.origin);
    expect(await popup.locator("#game-login-share").isDisabled()).toBe(true);

    await createWallet(popup);
    account = (await popup.locator("#wallet-address").textContent())!.toLowerCase();

    await popup.locator("#game-login-share:not([disabled])").waitFor();
    await popup.click("#game-login-share");
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(gameLoginPhaseTexts.sign);
    expect(await popup.locator("#game-login-account").textContent()).toBe(account);
    const challenge = (await popup.locator("#game-login-message").textContent())!;
    expect(challenge.split("\n")[4]).toBe(`Account: ${account}`);

    const closed = popup.waitForEvent("close");
    await popup.click("#game-login-sign");
    await closed;
    const messages = await received();
    expect(messages.map((message) => message.data.type)).toEqual(["wallet-ready", "wallet-account", "wallet-signature"]);
    expect(messages.every((message) => `${message.origin}/` === windows.site.origin)).toBe(true);
    const signature = messages[2]!.data;
    expect(signature.account).toBe(account);
    expect(verifyMessage(challenge, signature.signature as string).toLowerCase()).toBe(account);
    expect(windows.problems).toEqual([]);
  });

  it("the user's denial reaches the game as USER_REJECTED", async () => {
    const popup = await openLogin();
    await expect.poll(() => status(popup)).toBe(gameLoginPhaseTexts.share);
    await popup.click("#game-login-deny");
    expect(await status(popup)).toBe(`${gameLoginPhaseTexts.cancelled} (USER_REJECTED)`);
    await expect.poll(async () => (await received()).map((message) => message.data)).toContainEqual(
      expect.objectContaining({ type: "wallet-error", code: "USER_REJECTED" }),
    );
    await popup.close();
  });

  it("the lock button ends a shared login and tells the game LOGIN_CANCELLED", async () => {
    const popup = await openLogin();
    await expect.poll(() => status(popup)).toBe(gameLoginPhaseTexts.share);
    await unlockWallet(popup);
    await popup.locator("#game-login-share:not([disabled])").waitFor({ timeout: 20_000 });
    await popup.click("#game-login-share");
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(gameLoginPhaseTexts.sign);
    await popup.click("#lock-wallet");
    expect(await status(popup)).toBe(`${gameLoginPhaseTexts.cancelled} (LOGIN_CANCELLED)`);
    expect(await popup.locator("#game-login-sign").isDisabled()).toBe(true);
    await expect.poll(async () => (await received()).map((message) => message.data)).toContainEqual(
      expect.objectContaining({ type: "wallet-error", code: "LOGIN_CANCELLED" }),
    );
    expect((await received()).map((message) => message.data.type)).not.toContain("wallet-signature");
    await popup.close();
  });

  it("takes the game's messages only from the opener at the game's origin", async () => {
    const popup = await openLogin({ context: false, challenge: false });
    // A frame of the game page and another window of the game's origin send a well-formed context.
    const sent = await windows.gamePage.evaluate(
      ([walletOrigin, ctx]) => {
        const win = window as unknown as { walletPopup: Window; walletLaunch: Record<string, string> };
        const { schema, channelId, requestId } = win.walletLaunch;
        const message = { schema, type: "game-context", channelId, requestId, context: ctx };
        const frame = document.body.appendChild(document.createElement("iframe"));
        const other = window.open("", "other-game-window", "popup")!;
        const senders = [frame.contentWindow!, other] as unknown as { Function: FunctionConstructor }[];
        // A function made in the sender's realm makes that window the message's source.
        for (const sender of senders) sender.Function("popup", "message", "origin", "popup.postMessage(message, origin)")(win.walletPopup, message, walletOrigin);
        other.close();
        return senders.length;
      },
      [new URL(windows.site.origin).origin, gameContext] as const,
    );
    expect(sent).toBe(2);
    await popup.waitForTimeout(500);
    expect(await status(popup)).toBe(gameLoginPhaseTexts.waiting);

    // The opener's own context is taken; after it moved to another origin, its challenge is not.
    await windows.gamePage.evaluate(
      ([walletOrigin, ctx]) => {
        const win = window as unknown as { walletPopup: Window; walletLaunch: Record<string, string> };
        const { schema, channelId, requestId } = win.walletLaunch;
        win.walletPopup.postMessage({ schema, type: "game-context", channelId, requestId, context: ctx }, walletOrigin);
      },
      [new URL(windows.site.origin).origin, gameContext] as const,
    );
    await expect.poll(() => status(popup)).toBe(gameLoginPhaseTexts.share);
    const { channelId, requestId } = await windows.gamePage.evaluate(() => (window as unknown as { walletLaunch: Record<string, string> }).walletLaunch);
    await share(popup);
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(gameLoginPhaseTexts.challenge);
    const account = (await popup.locator("#game-login-account").textContent())!;
    await windows.moveGamePage(elsewhere.origin);
    const found = await windows.gamePage.evaluate(
      ([walletOrigin, ctx, canonical, ids, shared]) => {
        const win = window as unknown as { loginChallenge: (account: string, c: unknown, canonical: string) => string };
        const popup = window.open("", "qor-wallet");
        if (popup === null || popup.opener !== window) return false;
        const message = win.loginChallenge(shared, ctx, canonical);
        popup.postMessage({ schema: "qor.game-connect/v1", type: "game-challenge", ...ids, message }, walletOrigin);
        return true;
      },
      [new URL(windows.site.origin).origin, gameContext, canonicalConnectJson(windows.chain.identity), { channelId, requestId }, account] as const,
    );
    expect(found).toBe(true);
    await popup.waitForTimeout(500);
    expect(await status(popup)).toBe(gameLoginPhaseTexts.challenge);
    await popup.close();
    await windows.reopenGamePage();
  });

  it("a signature approved after the opener moved to another origin does not reach that origin", async () => {
    const popup = await openLogin();
    await share(popup);
    await expect.poll(() => status(popup), { timeout: 15_000 }).toBe(gameLoginPhaseTexts.sign);
    await windows.moveGamePage(elsewhere.origin);
    const closed = popup.waitForEvent("close");
    await popup.click("#game-login-sign");
    await closed;
    await windows.gamePage.waitForTimeout(500);
    expect(await windows.receivedAfterMove()).toEqual([]);
    await windows.reopenGamePage();
  });

  it("closing the game window ends the login in the popup", async () => {
    const popup = await openLogin();
    await expect.poll(() => status(popup)).toBe(gameLoginPhaseTexts.share);
    await windows.gamePage.close();
    await expect.poll(() => status(popup), { timeout: 2_000 }).toBe(`${gameLoginPhaseTexts.cancelled} (LOGIN_CANCELLED)`);
    expect(await popup.locator("#game-login-deny").isDisabled()).toBe(true);
    await windows.reopenGamePage();
  });

  it("a wallet page opened without a game window is unavailable", async () => {
    const page = await windows.context.newPage();
    const launch = { schema: "qor.game-connect/v1", channelId: "A".repeat(43), requestId: "B".repeat(42) + "A", gameOrigin: windows.game.origin };
    await page.goto(`${windows.site.origin}index.html#qor-game-connect=${encodeURIComponent(JSON.stringify(launch))}`);
    await page.locator("#game-login-panel:not([hidden])").waitFor();
    expect(await status(page)).toBe(`${gameLoginPhaseTexts.unavailable} (WALLET_UNAVAILABLE)`);
    expect(new URL(page.url()).hash).toBe("");
    await page.close();
  });
});
