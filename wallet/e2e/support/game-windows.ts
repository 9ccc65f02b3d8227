// The two real windows of a game hand-off test: the local chain, a game page on its own loopback
// port, a wallet test build, and Chromium with the game page open. The game opens the wallet as a
// popup; what the wallet sends the game is read back from the game page.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { setUpLocalChain, type LocalChain } from "../../test/node/local-chain.ts";
import { launchChromium, watchPageProblems } from "./browser";
import { serveGamePage, type GamePageServer } from "./game-page";
import type { NetworkTestSite } from "./network-test-build";

export const WALLET_PASSWORD = "correct horse battery";

export interface ReceivedMessage {
  origin: string;
  data: Record<string, unknown>;
}

export class GameWindows {
  chain!: LocalChain;
  game!: GamePageServer;
  site!: NetworkTestSite;
  browser!: Browser;
  context!: BrowserContext;
  gamePage!: Page;
  problems!: string[];

  /** Starts everything; the site is built once chain and game page exist (it may trust the game). */
  async open(buildSite: (chain: LocalChain, game: GamePageServer) => Promise<NetworkTestSite>): Promise<void> {
    this.chain = await setUpLocalChain();
    this.game = await serveGamePage();
    this.site = await buildSite(this.chain, this.game);
    this.browser = await launchChromium();
    this.context = await this.browser.newContext();
    this.gamePage = await this.context.newPage();
    this.problems = watchPageProblems(this.gamePage);
    await this.gamePage.goto(`${this.game.origin}/`);
  }

  /** Stops what was started, also after a failed `open`. */
  async close(): Promise<void> {
    await this.browser?.close();
    await this.game?.close();
    await this.site?.close();
    await this.chain?.restore();
  }

  /** Runs `open` on the game page and returns the wallet popup once `panel` shows. */
  async popup(open: (gamePage: Page) => Promise<unknown>, panel: string): Promise<Page> {
    const popupOpened = this.context.waitForEvent("page");
    await open(this.gamePage);
    const popup = await popupOpened;
    this.problems.push(...watchPageProblems(popup));
    await popup.locator(`${panel}:not([hidden])`).waitFor();
    return popup;
  }

  received(): Promise<ReceivedMessage[]> {
    return this.gamePage.evaluate(() => (window as unknown as { received: ReceivedMessage[] }).received);
  }

  /** Moves the game window (the popup's opener) to `origin`; the page there keeps what it receives. */
  async moveGamePage(origin: string): Promise<void> {
    await this.gamePage.goto(`${origin}/`);
    await this.gamePage.evaluate(() => {
      const win = window as unknown as { got: unknown[] };
      win.got = [];
      window.addEventListener("message", (event) => win.got.push(event.data));
    });
  }

  /** What the moved game window received. */
  receivedAfterMove(): Promise<unknown[]> {
    return this.gamePage.evaluate(() => (window as unknown as { got: unknown[] }).got);
  }

  /** A fresh game page after a test closed the old one. */
  async reopenGamePage(): Promise<void> {
    this.gamePage = await this.context.newPage();
    await this.gamePage.goto(`${this.game.origin}/`);
  }
}

/** Creates the wallet in the popup and confirms the recovery phrase dialog. */
export async function createWallet(popup: Page, password: string = WALLET_PASSWORD): Promise<void> {
  await popup.fill("#create-form [name=password]", password);
  await popup.fill("#create-form [name=confirm]", password);
  await popup.click("#create-form button[type=submit]");
  await popup.locator("#recovery-dialog[open]").waitFor();
  await popup.check("#recovery-confirm");
  await popup.click("#close-recovery");
}

/** Unlocks the wallet in the popup. */
export async function unlockWallet(popup: Page, password: string = WALLET_PASSWORD): Promise<void> {
  await popup.fill("#unlock-form [name=password]", password);
  await popup.click("#unlock-form button[type=submit]");
}
