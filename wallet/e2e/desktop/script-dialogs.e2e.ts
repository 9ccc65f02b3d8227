// The page's alert, confirm and prompt in the real window: the shell's own dialogs, titled "QOR Wallet"
// and transient for the window `main`, answered with real key events; the page gets the answer given.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, waitForPage, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const dialogTool = join(walletBinary, "..", "qor-x11-dialog");

/** Answers the next transient window titled "QOR Wallet"; gives the tool's words: owner, rounds, parent's role. */
function answerDialog(args: string[]): Promise<string[]> {
  const tool = spawn(dialogTool, args, { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  tool.stdout?.on("data", (chunk) => (out += chunk));
  tool.stderr?.on("data", (chunk) => (err += chunk));
  return new Promise((resolve, reject) => {
    const guard = setTimeout(() => tool.pid && process.kill(tool.pid, "SIGKILL"), 120_000);
    tool.once("exit", (code, signal) => {
      clearTimeout(guard);
      if (code === 0) resolve(out.trim().split(" "));
      else reject(new Error(`the dialog tool ended with ${code ?? signal}: ${err.trim()}`));
    });
  });
}

describe.runIf(process.env.DISPLAY)("script dialogs in the desktop window", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    if (!existsSync(dialogTool)) throw new Error(`the dialog tool is not built: ${dialogTool}`);
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
  });

  const cases: [string, string, string[], unknown][] = [
    ["alert", `alert("Hinweis")`, ["accept"], null],
    ["confirm, accepted", `confirm("Wirklich senden?")`, ["accept"], true],
    ["confirm, cancelled", `confirm("Wirklich senden?")`, ["cancel"], false],
    ["prompt, default text taken", `prompt("Eingabe:", "Vorgabe")`, ["accept"], "Vorgabe"],
    ["prompt, text typed", `prompt('Zum lokalen Löschen exakt "DELETE" eingeben:')`, ["save", "DELETE"], "DELETE"],
    ["prompt, cancelled", `prompt("Eingabe:", "Vorgabe")`, ["cancel"], null],
  ];

  it.each(cases)("%s: a dialog of the shell for window main, and the page gets the answer", async (_name, call, [action, ...text], expected) => {
    const answered = answerDialog([action!, "QOR Wallet", ...text]);
    // Asked after the driver's script has returned: a dialog open during a script ends that script.
    await window.execute(`window.dialogAnswer = undefined; setTimeout(() => { window.dialogAnswer = { value: ${call} ?? null }; }, 0);`);
    const [owner, , parentRole] = await answered;
    expect([owner, parentRole]).toEqual(["qor-wallet", "main"]);
    await waitForPage(window, `return window.dialogAnswer ?? "waiting"`, { value: expected });
  });
});
