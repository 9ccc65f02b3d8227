// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createStatusLine } from "../status-line";
import { checkUpdateOffer, createNativeUpdatePanel, describeOffer, UPDATE_TEXTS, type NativeUpdatePanelOptions } from "./native-update-panel";

// The card exactly as the wallet page delivers it.
const pageHtml = readFileSync(resolve(import.meta.dirname, "../../../index.html"), "utf8");
const cardHtml = pageHtml.match(/<section id="native-updates"[\s\S]*?<\/section>/)![0];

const SHA = "ab".repeat(32);
const offer = (overrides: Record<string, unknown> = {}, artifact: Record<string, unknown> = {}) => ({
  version: "1.4.0",
  artifact: { name: "QOR-Wallet-1.4.0.msi", size: 1_572_864, sha256: SHA, ...artifact },
  ...overrides,
});
const enabledStatus = (journal: unknown = null, installSupported = true) => ({
  enabled: true,
  installSupported,
  journal,
  target: "windows-x86_64",
});

type Reply = unknown | ((count: number) => unknown);

/** A scripted `invokeCommand`: each command answers its reply (a function is called per call; a thrown value rejects). */
function fakeCommands(replies: Record<string, Reply>) {
  const calls: string[] = [];
  const counts = new Map<string, number>();
  const invokeCommand = async (command: string) => {
    calls.push(command);
    const count = (counts.get(command) ?? 0) + 1;
    counts.set(command, count);
    const reply = replies[command];
    return typeof reply === "function" ? (reply as (n: number) => unknown)(count) : reply;
  };
  return { calls, invokeCommand };
}

const byId = <T extends HTMLElement = HTMLButtonElement>(id: string) => document.getElementById(id) as T;
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((done) => setTimeout(done, 0));
};

let statusOutput: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = `${cardHtml}<p id="status"></p>`;
  document.body.inert = false;
  statusOutput = byId("status");
});

function panelOptions(invokeCommand: (command: string) => Promise<unknown>, extra: Partial<NativeUpdatePanelOptions> = {}) {
  const elements = new Map<string, HTMLElement>();
  for (const node of document.querySelectorAll<HTMLElement>("[id]")) elements.set(node.id, node);
  const { setStatus, withBusy } = createStatusLine(statusOutput);
  const restore = vi.fn(() => {
    document.body.inert = false;
  });
  const prepareInstall = vi.fn(async () => {
    document.body.inert = true;
    return restore;
  });
  return { options: { elements, setStatus, withBusy, invokeCommand, native: true, prepareInstall, ...extra }, restore, prepareInstall };
}

const buttonStates = () =>
  Object.fromEntries(
    ["check-update", "download-update", "save-update", "install-update", "recover-update"].map((id) => {
      const button = byId(id);
      return [id, `${button.hidden ? "hidden" : "shown"} ${button.disabled ? "disabled" : "enabled"}`];
    }),
  );

describe("desktop update panel start-up", () => {
  it("outside the desktop shell, and with updates disabled, stays hidden and calls nothing more", async () => {
    const browser = fakeCommands({});
    expect(await createNativeUpdatePanel(panelOptions(browser.invokeCommand, { native: false }).options)).toBeUndefined();
    expect(browser.calls).toEqual([]);

    const disabled = fakeCommands({ update_status: { enabled: false, installSupported: false, journal: null, target: "windows-x86_64" } });
    expect(await createNativeUpdatePanel(panelOptions(disabled.invokeCommand).options)).toBeUndefined();
    expect(disabled.calls).toEqual(["update_status"]);
    expect(byId("native-updates").hidden).toBe(true);
    expect(statusOutput.textContent).toBe("");
    // No action was attached.
    byId("check-update").click();
    await flush();
    expect(disabled.calls).toEqual(["update_status"]);
  });

  it("a rejected status shows the start-up failure with the command's text", async () => {
    const { invokeCommand } = fakeCommands({
      update_status: () => {
        throw "Update status failed";
      },
    });
    expect(await createNativeUpdatePanel(panelOptions(invokeCommand).options)).toBeUndefined();
    expect(statusOutput.textContent).toBe("Update-Konfiguration nicht verfügbar: Update status failed");
    expect(statusOutput.classList.contains("error")).toBe(true);
    expect(byId("native-updates").hidden).toBe(true);
  });

  it.each([
    ["no journal", null, "hidden disabled", "Vorherige Version wiederherstellen", false],
    ["a pre-release recovery version", { pending: false, recoveryVersion: "1.4.0-rc.1+7" }, "shown enabled", "Version 1.4.0-rc.1+7 wiederherstellen", false],
    ["a pending installation", { pending: true, recoveryVersion: "1.3.2" }, "shown enabled", "Version 1.3.2 wiederherstellen", true],
  ])("with %s: recovery button and detail text", async (_name, journal, recover, label, pending) => {
    const { invokeCommand } = fakeCommands({ update_status: enabledStatus(journal) });
    expect(await createNativeUpdatePanel(panelOptions(invokeCommand).options)).toBeDefined();
    expect(byId("native-updates").hidden).toBe(false);
    expect(buttonStates()["recover-update"]).toBe(recover);
    expect(byId("recover-update").textContent).toBe(label);
    expect(byId("update-detail").textContent).toBe(pending ? UPDATE_TEXTS.pending : "Noch keine neuere Version geprüft.");
    expect(byId("check-update").disabled).toBe(pending);
  });

  it.each([["x".repeat(129)], ["1.0_beta"], ["1.0 beta"], [7]])("refuses the recovery version %j", async (recoveryVersion) => {
    const { invokeCommand } = fakeCommands({ update_status: enabledStatus({ pending: false, recoveryVersion }) });
    expect(await createNativeUpdatePanel(panelOptions(invokeCommand).options)).toBeUndefined();
    expect(statusOutput.textContent).toBe(`Update-Konfiguration nicht verfügbar: ${UPDATE_TEXTS.badRecoveryVersion}`);
  });

  it("without a prepareInstall hook, install and recovery stay hidden whatever the status says", async () => {
    const { invokeCommand } = fakeCommands({ update_status: enabledStatus({ pending: false, recoveryVersion: "1.3.2" }) });
    await createNativeUpdatePanel(panelOptions(invokeCommand, { prepareInstall: undefined }).options);
    expect(buttonStates()["install-update"]).toMatch(/^hidden/);
    expect(buttonStates()["recover-update"]).toMatch(/^hidden/);
  });
});

describe("update offers", () => {
  it.each([
    ["upper-case sha256", offer({}, { sha256: SHA.toUpperCase() })],
    ["size 0", offer({}, { size: 0 })],
    ["size 1.5", offer({}, { size: 1.5 })],
    ["size 2^53", offer({}, { size: 2 ** 53 })],
    ["no artifact", { version: "1.4.0" }],
    ["a version of 129 characters", offer({ version: "1".repeat(129) })],
    ["no reply", null],
  ])("refuses %s", (_name, reply) => {
    expect(() => checkUpdateOffer(reply)).toThrow(UPDATE_TEXTS.badOffer);
  });

  it("accepts an empty artifact name and describes sizes to one decimal", () => {
    expect(checkUpdateOffer(offer({}, { name: "" })).artifact.name).toBe("");
    expect(describeOffer(checkUpdateOffer(offer()))).toBe("Version 1.4.0 · 1.5 MB · Signatur geprüft");
    expect(describeOffer(checkUpdateOffer(offer({}, { size: 1 })))).toBe("Version 1.4.0 · 0.0 MB · Signatur geprüft");
  });
});

describe("desktop update panel actions", () => {
  it("check, download, save and install in order; the installer's true leaves the page inert", async () => {
    const { calls, invokeCommand } = fakeCommands({
      update_status: enabledStatus(),
      update_check: offer(),
      update_download: offer(),
      update_save: true,
      update_install: true,
    });
    const { options, prepareInstall, restore } = panelOptions(invokeCommand);
    await createNativeUpdatePanel(options);
    expect(buttonStates()).toEqual({
      "check-update": "shown enabled",
      "download-update": "shown disabled",
      "save-update": "shown disabled",
      "install-update": "shown disabled",
      "recover-update": "hidden disabled",
    });

    byId("check-update").click();
    await flush();
    expect(byId("update-detail").textContent).toBe("Version 1.4.0 · 1.5 MB · Signatur geprüft");
    expect(byId("download-update").disabled).toBe(false);
    expect(byId("install-update").disabled).toBe(true);

    byId("download-update").click();
    await flush();
    expect(byId("update-detail").textContent).toBe("Version 1.4.0 · 1.5 MB · Signatur geprüft · Datei vollständig geprüft");
    expect(buttonStates()["save-update"]).toBe("shown enabled");
    expect(buttonStates()["install-update"]).toBe("shown enabled");

    byId("save-update").click();
    await flush();
    expect(statusOutput.textContent).toBe(UPDATE_TEXTS.saved);

    byId("install-update").click();
    await flush();
    expect(prepareInstall).toHaveBeenCalledWith({ recovery: false });
    expect(statusOutput.textContent).toBe(UPDATE_TEXTS.installerStarted);
    expect(document.body.inert).toBe(true);
    expect(restore).not.toHaveBeenCalled();
    expect(calls).toEqual(["update_status", "update_check", "update_download", "update_save", "update_install"]);
  });

  it("a download that differs from the checked offer drops the selection", async () => {
    const { invokeCommand } = fakeCommands({
      update_status: enabledStatus(),
      update_check: offer(),
      update_download: offer({}, { sha256: "cd".repeat(32) }),
    });
    await createNativeUpdatePanel(panelOptions(invokeCommand).options);
    byId("check-update").click();
    await flush();
    byId("download-update").click();
    await flush();
    expect(statusOutput.textContent).toBe(UPDATE_TEXTS.selectionChanged);
    expect(buttonStates()).toMatchObject({
      "download-update": "shown disabled",
      "save-update": "shown disabled",
      "install-update": "shown disabled",
    });
  });

  it("an installer that answers false, or a reply that is no boolean, restores the page and refreshes the status", async () => {
    for (const [reply, text] of [
      [false, UPDATE_TEXTS.installCancelled],
      ["yes", UPDATE_TEXTS.badInstallReply],
    ] as const) {
      document.body.innerHTML = `${cardHtml}<p id="status"></p>`;
      statusOutput = byId("status");
      const { calls, invokeCommand } = fakeCommands({
        update_status: enabledStatus({ pending: false, recoveryVersion: "1.3.2" }),
        update_recover: reply,
      });
      const { options, prepareInstall, restore } = panelOptions(invokeCommand);
      await createNativeUpdatePanel(options);
      byId("recover-update").click();
      await flush();
      expect(prepareInstall).toHaveBeenCalledWith({ recovery: true });
      expect(restore).toHaveBeenCalledTimes(1);
      expect(document.body.inert).toBe(false);
      expect(calls).toEqual(["update_status", "update_recover", "update_status"]);
      expect(statusOutput.textContent).toBe(text);
    }
  });

  it("a recovery whose status refresh fails reports that failure, with the page usable again", async () => {
    const { invokeCommand } = fakeCommands({
      update_status: (count: number) => {
        if (count > 1) throw "Update status failed";
        return enabledStatus({ pending: true, recoveryVersion: "1.3.2" });
      },
      update_recover: false,
    });
    const { options, restore } = panelOptions(invokeCommand);
    await createNativeUpdatePanel(options);
    byId("recover-update").click();
    await flush();
    expect(restore).toHaveBeenCalledTimes(1);
    expect(statusOutput.textContent).toBe("Update status failed");
    expect(statusOutput.classList.contains("error")).toBe(true);
  });

  it("a refused hook calls no command", async () => {
    const { calls, invokeCommand } = fakeCommands({ update_status: enabledStatus({ pending: false, recoveryVersion: "1.3.2" }) });
    const busy = Object.assign(new Error("Wait for the wallet credential operation to finish before installing an update"), { code: "WALLET_BUSY" });
    const { options } = panelOptions(invokeCommand, { prepareInstall: async () => Promise.reject(busy) });
    await createNativeUpdatePanel(options);
    byId("recover-update").click();
    await flush();
    expect(calls).toEqual(["update_status"]);
    expect(statusOutput.textContent).toBe(`WALLET_BUSY: ${busy.message}`);
  });
});

describe("health confirmation", () => {
  it("true replaces the pending text with the confirmation; a non-boolean fails", async () => {
    const { invokeCommand } = fakeCommands({ update_status: enabledStatus({ pending: true, recoveryVersion: "1.3.2" }), update_health: true });
    const panel = await createNativeUpdatePanel(panelOptions(invokeCommand).options);
    await panel!.confirmHealth();
    expect(byId("update-detail").textContent).toBe(UPDATE_TEXTS.healthConfirmed);

    const odd = fakeCommands({ update_status: enabledStatus(), update_health: "true" });
    const other = await createNativeUpdatePanel(panelOptions(odd.invokeCommand).options);
    await expect(other!.confirmHealth()).rejects.toThrow(UPDATE_TEXTS.badHealthReply);
  });

  it("waits for an action the user started first, then still confirms", async () => {
    let answerCheck!: (reply: unknown) => void;
    const { calls, invokeCommand } = fakeCommands({
      update_status: enabledStatus(),
      update_check: () => new Promise((done) => (answerCheck = done)),
      update_health: true,
    });
    const panel = await createNativeUpdatePanel(panelOptions(invokeCommand).options);
    byId("check-update").click();
    await flush();
    const confirmed = panel!.confirmHealth();
    await flush();
    expect(calls).not.toContain("update_health");
    answerCheck(offer());
    await confirmed;
    expect(calls).toEqual(["update_status", "update_check", "update_health", "update_status"]);
    expect(byId("update-detail").textContent).toBe(UPDATE_TEXTS.healthConfirmed);
    expect(byId("download-update").disabled).toBe(false);
  });
});
