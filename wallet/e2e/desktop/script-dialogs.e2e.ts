// The page's alert, confirm and prompt under WebDriver: a view under automation keeps the engine's
// dialogs, so the driver's alert commands read and answer them and the page gets the answer given.
// (Outside automation the shell shows dialogs of its own; its window test covers them.)
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

describe.runIf(process.env.DISPLAY)("script dialogs under WebDriver", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
  });

  const cases: [string, string, string, "accept" | "dismiss", string | undefined, unknown][] = [
    ["alert", `alert("Hinweis: ä")`, "Hinweis: ä", "accept", undefined, null],
    ["confirm, accepted", `confirm("Wirklich senden?")`, "Wirklich senden?", "accept", undefined, true],
    ["confirm, dismissed", `confirm("Wirklich senden?")`, "Wirklich senden?", "dismiss", undefined, false],
    ["prompt, text typed", `prompt('Exakt "DELETE" eingeben:')`, 'Exakt "DELETE" eingeben:', "accept", "DELETE", "DELETE"],
    ["prompt, dismissed", `prompt("Eingabe:", "Vorgabe")`, "Eingabe:", "dismiss", undefined, null],
  ];

  it.each(cases)("%s: the driver reads and answers it", async (_name, call, message, answer, typed, expected) => {
    // Asked after the driver's script has returned: a dialog open during a script ends that script.
    await window.execute(`window.dialogAnswer = undefined; setTimeout(() => { window.dialogAnswer = { value: ${call} ?? null }; }, 0);`);
    let text: string | undefined;
    for (let i = 0; i < 200 && text === undefined; i += 1) {
      text = await window.alertText().catch(() => undefined);
      if (text === undefined) await new Promise((resolve) => setTimeout(resolve, 50));
    }
    expect(text).toBe(message);
    if (typed !== undefined) await window.sendAlertText(typed);
    await (answer === "accept" ? window.acceptAlert() : window.dismissAlert());
    await waitForPage(window, `return window.dialogAnswer ?? "waiting"`, { value: expected });
  });
});
