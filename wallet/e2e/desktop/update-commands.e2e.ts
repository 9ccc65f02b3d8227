// The seven update commands from the page in the desktop window. This build names no update source: the
// status answers its exact object, the acting commands refuse in their order, and the registration check
// reads the current user's real record, whose own failures come before "not configured". A test-tree
// host with its update state arranged at start-up shows the check emptying a selection and a broken
// operation lock answering its fixed text.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

// Built beside the program in the build tree (a test program: never installed).
const stateHost = resolve(dirname(fileURLToPath(import.meta.url)), "../../../build/apps/wallet/desktop-host/qor-update-state-host");
const notConfigured = "Updates are not configured in this build";
const notRegistered = "Start updates from a registered current-user Windows installation";
const statusText = (installSupported: boolean) =>
  `{"enabled":false,"installSupported":${installSupported},"journal":null,"target":"windows-x86_64"}`;

type Answer = { value?: unknown; error?: unknown };

// The answer travels wrapped: the driver takes a bare result with an `error` member for its own error.
async function call(window: DesktopSession, command: string): Promise<Answer> {
  return (
    await window.executeAsync<{ answer: Answer }>(
      `const [command, done] = arguments;
       invokeCommand(command).then((value) => done({ answer: { value: JSON.stringify(value) } }), (error) => done({ answer: { error } }));`,
      command,
    )
  ).answer;
}

async function answers(window: DesktopSession, commands: string[]): Promise<Record<string, Answer>> {
  const out: Record<string, Answer> = {};
  for (const command of commands) out[command] = await call(window, command);
  return out;
}

// A session started right after another one has ended is at times refused by the driver: try again.
async function open(binary: string, args: string[] = []): Promise<DesktopSession> {
  if (!existsSync(binary)) throw new Error(`the desktop host is not built: ${binary}`);
  for (let attempt = 1; ; attempt++) {
    try {
      const window = await startDesktopSession({ binary, args });
      await window.navigate(walletPage);
      return window;
    } catch (error) {
      if (attempt === 3 || !String(error).includes("session not created")) throw error;
      await new Promise((resolve) => setTimeout(resolve, 1_000));
    }
  }
}

describe.runIf(process.env.DISPLAY)("update commands in the desktop window", () => {
  let window: DesktopSession;
  let record: string;
  // A value is its text, its raw bytes, or a step that puts something other than a file in its place.
  type Value = string | Buffer | ((path: string) => void);
  const register = (values: Record<string, Value>) => {
    rmSync(record, { recursive: true, force: true });
    mkdirSync(record, { recursive: true });
    for (const [name, value] of Object.entries(values)) {
      const path = join(record, name);
      if (typeof value === "function") value(path);
      else writeFileSync(path, typeof value === "string" ? Buffer.from(`${value}\0`, "utf16le") : value);
    }
  };
  const installed = { DisplayVersion: "0.2.20", MainBinaryName: "qor-wallet", InstallLocation: `"${dirname(walletBinary)}/"` };

  beforeAll(async () => {
    window = await open(walletBinary);
    record = join(window.dataHome, "network.qor.wallet", "registration");
  });
  afterAll(async () => {
    await window?.quit();
  });

  it("answers the status object exactly and refuses each acting command in order", async () => {
    expect(
      await answers(window, ["update_status", "update_download", "update_save", "update_check", "update_download",
        "update_install", "update_recover", "update_health"]),
    ).toEqual({
      update_status: { value: statusText(false) },
      update_download: { error: "Check and select an update first" },
      update_save: { error: "Check and download an update first" },
      update_check: { error: notConfigured },
      update_install: { error: notRegistered },
      update_recover: { error: notRegistered },
      update_health: { value: "false" },
    });
  });

  it("reads the current user's registration anew on every call", async () => {
    register({ ...installed, InstallLocation: dirname(walletBinary) });
    expect(await answers(window, ["update_status", "update_install", "update_recover", "update_health"])).toEqual({
      update_status: { value: statusText(true) },
      update_install: { error: notConfigured },
      update_recover: { error: notConfigured },
      update_health: { value: "false" },
    });
    // Quoted, with a trailing separator: the same directory.
    register(installed);
    expect(await call(window, "update_status")).toEqual({ value: statusText(true) });

    const valueFile = join(window.dataHome, "DisplayVersion");
    writeFileSync(valueFile, Buffer.from("0.2.20\0", "utf16le"));
    const broken: [Record<string, Value>, string][] = [
      // What is no plain value file is no value: read without following, waiting or filling memory.
      [{ ...installed, DisplayVersion: (path) => mkdirSync(path) }, notRegistered],
      [{ ...installed, DisplayVersion: (path) => symlinkSync(valueFile, path) }, notRegistered],
      [{ ...installed, DisplayVersion: (path) => execFileSync("mkfifo", [path]) }, notRegistered],
      [{ ...installed, DisplayVersion: Buffer.concat([Buffer.from("0.2.20\0", "utf16le"), Buffer.alloc(8 << 20)]) }, notRegistered],
      [{ ...installed, DisplayVersion: Buffer.from("0.2.2", "latin1") }, notRegistered],
      [{ ...installed, DisplayVersion: Buffer.from("0.2.20", "latin1") }, "Installed wallet registration is invalid"],
      [{ ...installed, DisplayVersion: Buffer.from([0x30, 0x00, 0x00, 0xd8, 0x00, 0x00]) }, "Installed wallet registration is invalid"],
      [{ ...installed, DisplayVersion: Buffer.from("garbage!".repeat(512)) }, "Installed wallet registration is invalid"],
      [{ ...installed, InstallLocation: (path) => execFileSync("mkfifo", [path]) }, notRegistered],
      [{ ...installed, InstallLocation: `${valueFile}` }, "Start updates from the registered installed wallet"],
      [{ ...installed, DisplayVersion: "0.2.19" }, "Installed wallet registration differs from the running wallet"],
      [{ ...installed, MainBinaryName: "qor-wallet.exe" }, "Installed wallet registration differs from the running wallet"],
      [{ ...installed, DisplayVersion: Buffer.from("0.2.20", "utf16le") }, "Installed wallet registration is invalid"],
      [{ ...installed, InstallLocation: "desktop-host" }, "Start updates from the registered installed wallet"],
      [{ ...installed, InstallLocation: "/nowhere/qor" }, "Installed wallet directory is unavailable"],
      [{ DisplayVersion: "0.2.20", MainBinaryName: "qor-wallet" }, notRegistered],
    ];
    for (const [values, text] of broken) {
      register(values);
      expect(await answers(window, ["update_status", "update_install", "update_recover", "update_health"])).toEqual({
        update_status: { value: statusText(false) },
        update_install: { error: text },
        update_recover: { error: text },
        update_health: { value: "false" },
      });
    }
    rmSync(record, { recursive: true, force: true });
  });
});

describe.runIf(process.env.DISPLAY)("update state arranged at start-up", () => {
  it("a check empties the selection that download and save only copied", async () => {
    const window = await open(stateHost, ["--selected-update"]);
    try {
      expect(await answers(window, ["update_download", "update_save"])).toEqual({
        update_download: { error: notConfigured },
        update_save: { error: notConfigured },
      });
      expect(await call(window, "update_check")).toEqual({ error: notConfigured });
      expect(await answers(window, ["update_download", "update_save"])).toEqual({
        update_download: { error: "Check and select an update first" },
        update_save: { error: "Check and download an update first" },
      });
    } finally {
      await window.quit();
    }
  });

  it("a broken operation lock answers its fixed text, and the status still answers", async () => {
    const window = await open(stateHost, ["--broken-operation-lock"]);
    try {
      const acting = ["update_check", "update_download", "update_save", "update_install", "update_recover", "update_health"];
      expect(await answers(window, acting)).toEqual(
        Object.fromEntries(acting.map((command) => [command, { error: "Update operation is unavailable" }])),
      );
      expect(await call(window, "update_status")).toEqual({ value: statusText(false) });
    } finally {
      await window.quit();
    }
  });
});
