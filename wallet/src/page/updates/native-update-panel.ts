// The desktop update card: shows the native update state, checks every reply of the update
// commands before acting on it, prepares the page before an installer starts, and confirms the
// running version once after start-up. Outside the desktop shell, or with updates disabled, it does
// nothing at all.
import { invokeCommand as bridgeInvoke, isDesktopShell } from "../../base/desktop-bridge.ts";
import type { Restore } from "../update-hooks.ts";

type SetStatus = (text: string, error?: boolean) => void;
type WithBusy = (button: HTMLButtonElement | null | undefined, action: () => Promise<unknown>) => Promise<void>;

export interface NativeUpdatePanelOptions {
  elements: ReadonlyMap<string, HTMLElement>;
  withBusy: WithBusy;
  setStatus: SetStatus;
  prepareInstall?: (options: { recovery: boolean }) => Promise<Restore>;
  native?: boolean;
  invokeCommand?: (command: string) => Promise<unknown>;
}

export interface NativeUpdatePanel {
  confirmHealth(): Promise<void>;
}

export interface UpdateOffer {
  readonly version: string;
  readonly artifact: { readonly name: string; readonly size: number; readonly sha256: string };
}

export const UPDATE_TEXTS = Object.freeze({
  callFailed: "Update-Vorgang fehlgeschlagen",
  startupFailed: "Update-Konfiguration nicht verfügbar: ",
  badRecoveryVersion: "Ungültige Wiederherstellungsversion",
  badOffer: "Ungültige Update-Antwort",
  selectionChanged: "Update-Auswahl geändert. Bitte erneut prüfen.",
  badSaveReply: "Ungültige Antwort beim Speichern des Updates",
  badInstallReply: "Ungültige Antwort beim Start des Installers",
  badHealthReply: "Ungültige Bestätigung der installierten Version",
  saved: "Geprüftes Update gespeichert. Vor der Installation die Wallet schließen.",
  saveCancelled: "Speichern des Updates abgebrochen.",
  installerStarted: "Installer gestartet. Die Wallet wird beendet.",
  installCancelled: "Installation abgebrochen. Die Wallet bleibt gesperrt.",
  pending: "Die letzte Installation ist noch nicht bestätigt. Eine Wiederherstellung ist verfügbar.",
  healthConfirmed: "Die gestartete Wallet-Version wurde geprüft und bestätigt.",
  recoverDefault: "Vorherige Version wiederherstellen",
  downloaded: " · Datei vollständig geprüft",
});

const ELEMENT_IDS = [
  "native-updates",
  "update-detail",
  "check-update",
  "download-update",
  "save-update",
  "install-update",
  "recover-update",
] as const;

const VERSION_TEXT = /^[A-Za-z0-9.+-]{1,128}$/;
const SHA256_HEX = /^[0-9a-f]{64}$/;

/** The panel's own failures carry no code, so the status line shows their message alone. */
class UpdatePanelError extends Error {
  override readonly name = "UpdatePanelError";
}

export function isVersionText(value: unknown): value is string {
  return typeof value === "string" && VERSION_TEXT.test(value);
}

/** Accepts an offer reply of `update_check` or `update_download`, or fails with the offer text. */
export function checkUpdateOffer(reply: unknown): UpdateOffer {
  const record = asRecord(reply);
  const artifact = asRecord(record?.["artifact"]);
  const version = record?.["version"];
  const name = artifact?.["name"];
  const size = artifact?.["size"];
  const sha256 = artifact?.["sha256"];
  if (
    !isVersionText(version) ||
    typeof name !== "string" ||
    typeof size !== "number" ||
    !Number.isSafeInteger(size) ||
    size <= 0 ||
    typeof sha256 !== "string" ||
    !SHA256_HEX.test(sha256)
  ) {
    throw new UpdatePanelError(UPDATE_TEXTS.badOffer);
  }
  return Object.freeze({ version, artifact: Object.freeze({ name, size, sha256 }) });
}

/** "Version 1.2.0 · 1.5 MB · Signatur geprüft" */
export function describeOffer(offer: UpdateOffer): string {
  const megabytes = (Math.round((offer.artifact.size / 1024 / 1024) * 10) / 10).toFixed(1);
  return `Version ${offer.version} · ${megabytes} MB · Signatur geprüft`;
}

export async function createNativeUpdatePanel(options: NativeUpdatePanelOptions): Promise<NativeUpdatePanel | undefined> {
  const native = options.native ?? isDesktopShell();
  if (!native) return undefined;
  const invoke = options.invokeCommand ?? ((command: string) => bridgeInvoke(command));
  const { withBusy, setStatus, prepareInstall } = options;
  const el = lookUpElements(options.elements);
  const card = el["native-updates"];
  const detail = el["update-detail"];
  const checkButton = el["check-update"] as HTMLButtonElement;
  const downloadButton = el["download-update"] as HTMLButtonElement;
  const saveButton = el["save-update"] as HTMLButtonElement;
  const installButton = el["install-update"] as HTMLButtonElement;
  const recoverButton = el["recover-update"] as HTMLButtonElement;

  let busy = false;
  let pending = false;
  let recoveryVersion: string | null = null;
  let selected: UpdateOffer | null = null;
  let downloaded = false;
  // Settles when the running action or confirmation ends, so a health confirmation can wait for it.
  let running: Promise<void> | null = null;

  const call = async (command: string): Promise<unknown> => {
    try {
      return await invoke(command);
    } catch (rejection) {
      if (typeof rejection === "string") throw new UpdatePanelError(rejection);
      const message = asRecord(rejection)?.["message"];
      if (typeof message === "string" && message !== "") throw new UpdatePanelError(message);
      throw new UpdatePanelError(UPDATE_TEXTS.callFailed);
    }
  };

  const recompute = () => {
    checkButton.disabled = busy || pending;
    downloadButton.disabled = busy || pending || selected === null;
    saveButton.disabled = busy || !downloaded;
    installButton.disabled = busy || pending || !downloaded;
    recoverButton.disabled = busy || recoveryVersion === null;
  };

  // "enabled" or "disabled"; a failure passes to the caller.
  const refresh = async (): Promise<"enabled" | "disabled"> => {
    const status = asRecord(await call("update_status"));
    if (status === null || status["enabled"] !== true) return "disabled";
    card.hidden = false;
    installButton.hidden = !(status["installSupported"] === true && typeof prepareInstall === "function");
    const journal = asRecord(status["journal"]);
    pending = journal?.["pending"] === true;
    const recovery = journal?.["recoveryVersion"] ?? null;
    if (recovery !== null && !isVersionText(recovery)) throw new UpdatePanelError(UPDATE_TEXTS.badRecoveryVersion);
    recoveryVersion = recovery;
    recoverButton.hidden = installButton.hidden || recoveryVersion === null;
    recoverButton.textContent =
      recoveryVersion === null ? UPDATE_TEXTS.recoverDefault : `Version ${recoveryVersion} wiederherstellen`;
    if (pending) detail.textContent = UPDATE_TEXTS.pending;
    recompute();
    return "enabled";
  };

  const runExclusive = async (work: () => Promise<void>): Promise<void> => {
    busy = true;
    recompute();
    let settle!: () => void;
    running = new Promise<void>((resolve) => (settle = resolve));
    try {
      await work();
    } finally {
      busy = false;
      recompute();
      running = null;
      settle();
    }
  };

  const attach = (button: HTMLButtonElement, action: () => Promise<void>) => {
    button.addEventListener("click", () => {
      if (busy) return;
      void runExclusive(() => withBusy(button, action));
    });
  };

  const check = async () => {
    selected = null;
    downloaded = false;
    const offer = checkUpdateOffer(await call("update_check"));
    detail.textContent = describeOffer(offer);
    selected = offer;
  };

  const download = async () => {
    downloaded = false;
    const reply = await call("update_download");
    const record = asRecord(reply);
    const offer = selected;
    if (
      offer === null ||
      record?.["version"] !== offer.version ||
      asRecord(record?.["artifact"])?.["sha256"] !== offer.artifact.sha256
    ) {
      selected = null;
      throw new UpdatePanelError(UPDATE_TEXTS.selectionChanged);
    }
    const checked = checkUpdateOffer(reply);
    detail.textContent = describeOffer(checked) + UPDATE_TEXTS.downloaded;
    downloaded = true;
  };

  const save = async () => {
    const reply = await call("update_save");
    if (typeof reply !== "boolean") throw new UpdatePanelError(UPDATE_TEXTS.badSaveReply);
    setStatus(reply ? UPDATE_TEXTS.saved : UPDATE_TEXTS.saveCancelled);
  };

  const install = async (recovery: boolean) => {
    if (recovery ? recoverButton.hidden || recoveryVersion === null : installButton.hidden || !downloaded || pending) {
      return;
    }
    if (typeof prepareInstall !== "function") return;
    const restore = await prepareInstall({ recovery });
    let started = false;
    let failure: unknown = null;
    try {
      const reply = await call(recovery ? "update_recover" : "update_install");
      if (typeof reply !== "boolean") throw new UpdatePanelError(UPDATE_TEXTS.badInstallReply);
      started = reply;
      setStatus(reply ? UPDATE_TEXTS.installerStarted : UPDATE_TEXTS.installCancelled);
    } catch (error) {
      failure = error;
    }
    if (started) return;
    // The wallet stays locked; the restore only makes the page usable again.
    try {
      restore();
      await refresh();
    } catch (error) {
      failure = error;
    }
    if (failure !== null) throw failure;
  };

  const confirmHealth = async (): Promise<void> => {
    // An action the user started before start-up ended must not cost the confirmation: wait for it.
    while (running !== null) await running;
    await runExclusive(async () => {
      const reply = await call("update_health");
      if (typeof reply !== "boolean") throw new UpdatePanelError(UPDATE_TEXTS.badHealthReply);
      await refresh();
      if (reply) detail.textContent = UPDATE_TEXTS.healthConfirmed;
    });
  };

  let outcome: "enabled" | "disabled";
  try {
    outcome = await refresh();
  } catch (failure) {
    setStatus(UPDATE_TEXTS.startupFailed + messageOf(failure), true);
    return undefined;
  }
  if (outcome === "disabled") return undefined;

  attach(checkButton, check);
  attach(downloadButton, download);
  attach(saveButton, save);
  attach(installButton, () => install(false));
  attach(recoverButton, () => install(true));
  return Object.freeze({ confirmHealth });
}

function lookUpElements(elements: ReadonlyMap<string, HTMLElement>): Record<(typeof ELEMENT_IDS)[number], HTMLElement> {
  const found = {} as Record<(typeof ELEMENT_IDS)[number], HTMLElement>;
  for (const id of ELEMENT_IDS) {
    const node = elements.get(id);
    if (!node) throw new UpdatePanelError(`Update panel element missing: ${id}`);
    found[id] = node;
  }
  return found;
}

function asRecord(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function messageOf(failure: unknown): string {
  const message = asRecord(failure)?.["message"];
  return typeof message === "string" ? message : String(failure);
}
