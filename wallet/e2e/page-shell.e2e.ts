// The wallet page's frame in Chromium: navigation, history, focus, the locked notice, the narrow
// menu, `hidden` against display rules, reduced motion, keyboard use and screenshots.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { artifactPath, launchChromium, serveDist, watchPageProblems, type DistServer } from "./support/browser";
import { findLayoutFaults } from "./support/layout";

const PAGES = ["overview", "transfer", "staking", "nfts", "rewards", "mining", "settings"] as const;
const TITLES = ["Übersicht", "Transfer", "Staking", "NFTs", "Rewards", "Mining", "Einstellungen"];

let browser: Browser;
let server: DistServer;
let context: BrowserContext | undefined;

beforeAll(async () => {
  [browser, server] = await Promise.all([launchChromium(), serveDist()]);
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

async function open(hash = "", viewport = { width: 980, height: 800 }, reducedMotion: "reduce" | "no-preference" = "no-preference") {
  context = await browser.newContext({ viewport, reducedMotion });
  const page = await context.newPage();
  const problems = watchPageProblems(page);
  await page.goto(`${server.origin}index.html${hash}`);
  await page.waitForFunction(() => document.querySelector("main")?.hasAttribute("data-wallet-view"));
  return { page, problems };
}

const view = (page: Page) => page.locator("main#wallet-workspace").getAttribute("data-wallet-view");
const title = (page: Page) => page.locator("#wallet-view-title").textContent();
const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

describe("navigation", () => {
  it("loads without errors under the page's policy and shows the overview", async () => {
    const { page, problems } = await open();
    expect(await view(page)).toBe("overview");
    expect(await focusedId(page)).toBe("BODY");
    const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
    expect(policy).toContain("worker-src 'self';");
    expect(policy).toContain("http://localhost:8791 http://127.0.0.1:8800");
    expect(policy).not.toMatch(/:878[89]/);
    expect(await page.locator("#wallet-entry-layout").isVisible()).toBe(true);
    expect(problems).toEqual([]);
  });

  it("switches views on clicks, follows back and forward, and focuses the title only after navigating", async () => {
    const { page } = await open("#wallet-mining");
    expect(await view(page)).toBe("mining");
    expect(await focusedId(page)).toBe("BODY");
    expect(await page.locator(".mining-layout").isVisible()).toBe(true);

    await page.click('[data-wallet-route="transfer"]');
    expect([await view(page), await title(page), new URL(page.url()).hash]).toEqual(["transfer", "Transfer", "#wallet-transfer"]);
    expect(await focusedId(page)).toBe("wallet-view-title");
    await page.click('[data-wallet-route="settings"]');
    expect(await view(page)).toBe("settings");

    await page.goBack();
    await page.waitForFunction(() => document.querySelector("main")?.dataset.walletView === "transfer");
    await page.goBack();
    await page.waitForFunction(() => document.querySelector("main")?.dataset.walletView === "mining");
    await page.goForward();
    await page.waitForFunction(() => document.querySelector("main")?.dataset.walletView === "transfer");
    expect(await focusedId(page)).toBe("wallet-view-title");
    expect(await page.locator('[data-wallet-route][aria-current="page"]').getAttribute("data-wallet-route")).toBe("transfer");

    // The same link twice adds no history entry.
    const length = await page.evaluate(() => history.length);
    await page.click('[data-wallet-route="transfer"]');
    expect(await page.evaluate(() => history.length)).toBe(length);
  });

  it("ignores fragments that name no view and leaves modified clicks to the browser", async () => {
    const { page } = await open("#wallet-staking");
    await page.evaluate(() => (location.hash = "#rpc-url"));
    await page.evaluate(() => (location.hash = "#qor-game-connect=abc"));
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    expect(await view(page)).toBe("staking");

    const [popup] = await Promise.all([
      context!.waitForEvent("page"),
      page.click('[data-wallet-route="nfts"]', { modifiers: ["ControlOrMeta"] }),
    ]);
    await popup.close();
    await page.click('[data-wallet-route="nfts"]', { button: "middle" });
    expect(await view(page)).toBe("staking");
  });

  it("shows the locked notice on locked views only, and follows wallet-panel without a render", async () => {
    const { page } = await open();
    const locked = page.locator("#wallet-locked-view");
    for (const key of PAGES) {
      await page.click(`[data-wallet-route="${key}"]`);
      expect(await locked.isVisible(), key).toBe(["transfer", "staking", "nfts", "rewards"].includes(key));
    }
    await page.click('[data-wallet-route="rewards"]');
    await page.evaluate(() => (document.getElementById("wallet-panel")!.hidden = false));
    await locked.waitFor({ state: "hidden" });
    expect(await page.locator(".rewards-card").isVisible()).toBe(true);
    await page.evaluate(() => (document.getElementById("wallet-panel")!.hidden = true));
    await locked.waitFor({ state: "visible" });

    // Settings while locked: network card and updates, not the custody section.
    await page.click('[data-wallet-route="settings"]');
    await page.evaluate(() => (document.getElementById("web-wallet-updates")!.hidden = false));
    expect(await page.locator(".network-card").isVisible()).toBe(true);
    expect(await page.locator("#web-wallet-updates").isVisible()).toBe(true);
    expect(await page.locator(".custody-card").isVisible()).toBe(false);
  });

  it("keeps the entry flag in step with the onboarding and unlock panels", async () => {
    const { page } = await open();
    const flag = () => page.locator("#wallet-entry-layout").getAttribute("data-wallet-entry");
    expect(await flag()).toBe("true");
    await page.evaluate(() => {
      document.getElementById("onboarding")!.hidden = true;
      document.getElementById("wallet-panel")!.hidden = false;
    });
    await page.waitForFunction(() => document.getElementById("wallet-entry-layout")?.dataset.walletEntry === "false");
    expect(await page.locator(".overview-intro").isVisible()).toBe(false);
    expect(await page.locator(".wallet-dashboard").isVisible()).toBe(true);
    // The dashboard's two cards stand side by side on a wide window.
    const [balance, actions] = await Promise.all([page.locator(".balance-card").boundingBox(), page.locator(".wallet-actions-card").boundingBox()]);
    expect(Math.abs(balance!.y - actions!.y)).toBeLessThan(2);
    expect(await flag()).toBe("false");
  });
});

describe("form constraints", () => {
  // [form, field values by name, valid]
  it.each<[string, Record<string, string>, boolean]>([
    ["create-form", { password: "a".repeat(11), confirm: "a".repeat(11) }, false],
    ["create-form", { password: "a".repeat(12), confirm: "a".repeat(12) }, true],
    ["mnemonic-form", { mnemonic: "word", password: "short" }, false],
    ["keystore-form", { password: "x" }, false],
    ["unlock-form", { password: "x" }, true],
    ["unlock-form", { password: "" }, false],
    ["send-form", { recipient: "0xabc", amount: "-1" }, false],
    ["send-form", { recipient: "0xabc", amount: "0.000000000000000001" }, true],
    ["staking-form", { amount: "1.5" }, true],
    ["governance-form", { proposalId: "0" }, false],
    ["governance-form", { proposalId: "1.5" }, false],
    ["governance-form", { proposalId: "7", metadata: "m".repeat(512) }, true],
    ["nft-form", { tokenId: "12a" }, false],
    ["nft-form", { tokenId: "0012" }, true],
    ["nft-transfer-form", { tokenId: "1", quantity: "01", recipient: "0xabc" }, false],
    ["listing-form", { tokenId: "1", quantity: "2", unitPrice: "0.25", expiresAt: "2030-01-01T12:00" }, true],
    ["purchase-form", { listingId: "3", quantity: "0" }, false],
    ["purchase-form", { listingId: "3", quantity: "05" }, false],
    ["purchase-form", { listingId: "03", quantity: "5" }, false],
    ["purchase-form", { listingId: "3", quantity: "5" }, true],
    ["reward-form", {}, true],
  ])("%s with %j is valid: %s", async (formId, values, valid) => {
    const { page } = await open();
    // Show the form, then type as a user would: length limits apply only to typed values.
    await page.evaluate((formId) => {
      for (let element: HTMLElement | null = document.getElementById(formId); element; element = element.parentElement) element.hidden = false;
    }, formId);
    for (const [name, value] of Object.entries(values)) await page.locator(`#${formId} [name="${name}"]`).fill(value);
    expect(await page.locator(`#${formId}`).evaluate((form) => (form as HTMLFormElement).checkValidity())).toBe(valid);
  });

  it("lets the desktop keystore form pass with only its password once the file field is switched off", async () => {
    const { page } = await open();
    const valid = await page.evaluate(() => {
      const form = document.getElementById("keystore-form") as HTMLFormElement;
      const file = form.elements.namedItem("keystore") as HTMLInputElement;
      file.hidden = true;
      file.disabled = true;
      file.required = false;
      (form.elements.namedItem("password") as HTMLInputElement).value = "x";
      return form.checkValidity();
    });
    expect(valid).toBe(true);
  });
});

describe("styles", () => {
  it("lets hidden win over every display rule", async () => {
    const { page } = await open("", { width: 760, height: 800 });
    const display = (selector: string) => page.locator(selector).evaluate((element) => getComputedStyle(element).display);
    // Classes with display rules of their own, while hidden.
    expect(await display("#wallet-primary-navigation")).toBe("none");
    expect(await display("#wallet-panel")).toBe("none");
    expect(await display("#web-update-notice")).toBe("none");
    expect(await display("#wallet-locked-view")).toBe("none");
    await page.evaluate(() => {
      document.getElementById("wallet-panel")!.hidden = false;
      document.getElementById("web-update-notice")!.hidden = false;
    });
    expect(await display("#wallet-panel")).toBe("contents");
    expect(await display("#web-update-notice")).toBe("flex");
    // An empty status line takes no room; an error shows the danger colour.
    expect(await display("#status")).toBe("none");
    await page.evaluate(() => {
      const status = document.getElementById("status")!;
      status.textContent = "Fehler";
      status.classList.add("error");
    });
    expect(await page.locator("#status").evaluate((element) => [getComputedStyle(element).color, getComputedStyle(element).borderLeftColor])).toEqual([
      "rgb(239, 147, 147)",
      "rgb(239, 147, 147)",
    ]);
  });

  it.each([
    [767, true],
    [768, true],
    [769, false],
  ])("at %i px the narrow menu applies: %s", async (width, narrow) => {
    const { page } = await open("", { width, height: 800 });
    const list = page.locator("#wallet-primary-navigation");
    const toggle = page.locator("#wallet-menu-toggle");
    expect(await toggle.isVisible()).toBe(narrow);
    expect(await list.isVisible()).toBe(!narrow);
    expect(await toggle.getAttribute("aria-expanded")).toBe(narrow ? "false" : "true");
    expect(await page.locator(".sidebar-footer").isVisible()).toBe(!narrow);
    expect(await page.locator("#marketplace-mobile-link").isVisible()).toBe(false);
    if (!narrow) return;

    await toggle.click();
    expect([await list.isVisible(), await toggle.getAttribute("aria-expanded")]).toEqual([true, "true"]);
    expect(await page.locator("#marketplace-mobile-link").isVisible()).toBe(true);
    await page.locator('[data-wallet-route="staking"]').focus();
    await page.keyboard.press("Escape");
    expect([await list.isVisible(), await focusedId(page)]).toEqual([false, "wallet-menu-toggle"]);

    await toggle.click();
    await page.click('[data-wallet-route="rewards"]');
    expect([await view(page), await list.isVisible()]).toEqual(["rewards", false]);

    await page.setViewportSize({ width: 1000, height: 800 });
    await list.waitFor({ state: "visible" });
    expect(await toggle.getAttribute("aria-expanded")).toBe("true");
  });

  it("switches transitions off when reduced motion is asked for", async () => {
    const duration = async (reducedMotion: "reduce" | "no-preference") => {
      const { page } = await open("", { width: 980, height: 800 }, reducedMotion);
      const value = await page.locator("#create-form button[type=submit]").evaluate((element) => getComputedStyle(element).transitionDuration);
      await context?.close();
      context = undefined;
      return value;
    };
    expect(await duration("no-preference")).not.toMatch(/^0s(, 0s)*$/);
    expect(await duration("reduce")).toMatch(/^0s(, 0s)*$/);
  });
});

describe("accessibility basics", () => {
  it("names every control that is shown, on every view", async () => {
    const { page } = await open();
    // Show the wallet's own sections as after an unlock, so their controls are in the tree too.
    await page.evaluate(() => (document.getElementById("wallet-panel")!.hidden = false));
    const cdp = await context!.newCDPSession(page);
    const controlRoles = new Set(["button", "link", "textbox", "combobox", "checkbox", "slider", "spinbutton", "searchbox", "listbox"]);
    const unnamed: string[] = [];
    let controls = 0;
    for (const key of PAGES) {
      await page.click(`[data-wallet-route="${key}"]`);
      const { nodes } = (await cdp.send("Accessibility.getFullAXTree")) as {
        nodes: Array<{ ignored: boolean; role?: { value: string }; name?: { value: string } }>;
      };
      for (const node of nodes) {
        const role = node.role?.value ?? "";
        if (node.ignored || !controlRoles.has(role)) continue;
        controls += 1;
        if (!node.name?.value.trim()) unnamed.push(`${key}: ${role}`);
      }
    }
    expect(controls).toBeGreaterThan(100);
    expect(unnamed).toEqual([]);
  });

  it("changes views with the keyboard alone and shows where the focus is", async () => {
    const { page } = await open();
    // The skip link comes first and moves into the workspace without changing the view.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("skip-link");
    expect(await page.locator(".skip-link").boundingBox().then((box) => box!.y >= 0)).toBe(true);
    await page.keyboard.press("Enter");
    expect(await view(page)).toBe("overview");

    for (const [index, key] of PAGES.entries()) {
      await page.locator(`[data-wallet-route="${key}"]`).focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction((expected) => document.querySelector("main")?.dataset.walletView === expected, key);
      expect(await title(page)).toBe(TITLES[index]);
      expect(await focusedId(page)).toBe("wallet-view-title");
    }

    // Every element that Tab reaches on the overview shows a visible outline.
    await page.click('[data-wallet-route="overview"]');
    await page.locator(".skip-link").focus();
    const outlines: string[] = [];
    for (let step = 0; step < 25; step += 1) {
      await page.keyboard.press("Tab");
      outlines.push(
        await page.evaluate(() => {
          const element = document.activeElement as HTMLElement;
          if (element === document.body) return "end";
          const style = getComputedStyle(element);
          const visible = element.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
          return visible ? "ok" : `${element.tagName}#${element.id}.${element.className}: ${style.outlineStyle} ${style.outlineWidth}`;
        }),
      );
    }
    expect(outlines.filter((entry) => entry === "ok").length).toBeGreaterThan(15);
    expect(outlines.filter((entry) => entry !== "ok" && entry !== "end")).toEqual([]);
  });
});

describe("screenshots", () => {
  const viewports = [
    ["980x800", { width: 980, height: 800 }],
    ["768x800", { width: 768, height: 800 }],
    ["360x640", { width: 360, height: 640 }],
  ] as const;

  it.each(viewports)("at %s nothing overflows sideways and every view is captured", async (name, viewport) => {
    const { page, problems } = await open("", viewport);
    const overflow: string[] = [];
    const shoot = async (label: string) => {
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      if (width > viewport.width) overflow.push(`${label}: ${width}px`);
      for (const fault of await page.evaluate(findLayoutFaults)) overflow.push(`${label}: ${fault}`);
      await page.waitForTimeout(250); // link colours finish their short transition
      await page.screenshot({ path: artifactPath("page-shell", `chromium-${name}-${label}.png`), fullPage: true });
    };
    for (const key of PAGES) {
      await page.evaluate((target) => (location.hash = `#wallet-${target}`), key);
      await page.waitForFunction((expected) => document.querySelector("main")?.dataset.walletView === expected, key);
      await shoot(`${key}-locked`);
    }
    await page.evaluate(() => {
      document.getElementById("onboarding")!.hidden = true;
      document.getElementById("wallet-panel")!.hidden = false;
      document.getElementById("web-wallet-updates")!.hidden = false;
      const status = document.getElementById("status")!;
      status.textContent = "Verbunden mit QOR Chain-ID 42801.";
    });
    for (const key of PAGES) {
      await page.evaluate((target) => (location.hash = `#wallet-${target}`), key);
      await page.waitForFunction((expected) => document.querySelector("main")?.dataset.walletView === expected, key);
      await shoot(`${key}-unlocked`);
    }
    if (viewport.width <= 768) {
      await page.click("#wallet-menu-toggle");
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: artifactPath("page-shell", `chromium-${name}-menu-open.png`) });
    }
    expect(overflow).toEqual([]);
    expect(problems).toEqual([]);
  });
});

