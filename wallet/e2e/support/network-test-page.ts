// The wallet page the node tests drive: a network-test build opened in Chromium, its console problems
// watched and every confirm question recorded and accepted; and the steps that give it a new wallet.
import type { Browser, Page } from "playwright-core";
import { launchChromium, watchPageProblems } from "./browser";
import { buildNetworkTestSite, type NetworkTestSettings, type NetworkTestSite } from "./network-test-build";

export interface NetworkTestPage {
  readonly site: NetworkTestSite;
  readonly browser: Browser;
  readonly page: Page;
  readonly problems: string[];
  /** Closes the browser, then the site. */
  close(): Promise<void>;
}

/** Builds the site for `network` and opens its wallet page; the page's questions are pushed onto `questions`. */
export async function openNetworkTestPage(network: NetworkTestSettings, questions: string[], chromiumArgs: readonly string[] = []): Promise<NetworkTestPage> {
  const site = await buildNetworkTestSite(network);
  let browser: Browser | undefined;
  try {
    browser = await launchChromium(chromiumArgs);
    const page = await browser.newPage();
    const problems = watchPageProblems(page);
    page.on("dialog", async (dialog) => {
      questions.push(dialog.message());
      await dialog.accept();
    });
    await page.goto(`${site.origin}index.html`);
    const opened = browser;
    return {
      site,
      browser,
      page,
      problems,
      close: async () => {
        await opened.close();
        await site.close();
      },
    };
  } catch (failure) {
    await browser?.close();
    await site.close();
    throw failure;
  }
}

/** Creates a wallet with `password` through the page's form and confirms its phrase; returns its address. */
export async function createWallet(page: Page, password: string): Promise<string> {
  await page.fill("#create-form [name=password]", password);
  await page.fill("#create-form [name=confirm]", password);
  await page.click("#create-form button[type=submit]");
  await page.locator("#recovery-dialog[open]").waitFor();
  await page.check("#recovery-confirm");
  await page.click("#close-recovery");
  return (await page.locator("#wallet-address").textContent())!;
}
