// Game login in Chromium with two real windows: a game page on its own loopback port opens the
// web wallet (a test build with an approved identity, on the local node) as a popup, and the
// wallet shares its account and signs the challenge after the two approvals.
import { verifyMessage } from "ethers";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { canonicalConnectJson } from "../src/games/game-connect-protocol.ts";
import { gameLoginPhaseTexts } from "../src/games/game-login-panel.ts";
import { NODE_URL } from "../test/node/local-chain.ts";
import { identityDigest } from "../test/support/game-fixtures.ts";
import { GameWindows, createWallet, unlockWallet } from "./support/game-windows";
import { buildNetworkTestSite } from "./support/network-test-build";

describe.skipIf(!NODE_URL)("game login through the wallet popup (needs QOR_TEST_RPC_URL)", () => {
  const windows = new GameWindows();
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
  });

  afterAll(() => windows.close());

  // Opens the wallet from the game page; the game answers "wallet-ready" with its context and
  // "wallet-account" with a fresh challenge for that account.
  function openLogin(): Promise<Page> {
    return windows.popup(
      (gamePage) =>
        gamePage.evaluate(
          ([walletUrl, ctx, canonical]) => {
            const win = window as unknown as {
              received: unknown[];
              openWallet: (url: string, kind: string, answers: Record<string, unknown>) => unknown;
              loginChallenge: (account: string, c: unknown, canonical: string) => string;
            };
            win.received = [];
            win.openWallet(walletUrl, "login", {
              "wallet-ready": { type: "game-context", members: { context: ctx } },
              "wallet-account": (data: { account: string }) => ({
                type: "game-challenge",
                members: { message: win.loginChallenge(data.account, ctx, canonical) },
              }),
            });
          },
          [`${windows.site.origin}index.html`, gameContext, canonicalConnectJson(windows.chain.identity)] as const,
        ),
      "#game-login-panel",
    );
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
