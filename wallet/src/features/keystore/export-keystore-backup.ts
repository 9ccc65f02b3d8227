// Saves a backup of the encrypted keystore: through the native save dialog on the desktop (the
// native side names the file), as a download in a browser.
import { invokeCommand as bridgeInvokeCommand, isDesktopShell, type InvokeCommand } from "../../base/desktop-bridge.ts";

export const BACKUP_MISSING = "Verschlüsselte Sicherung fehlt";
export const BACKUP_NOT_CONFIRMED = "Backup-Speicherung wurde nicht bestätigt";
export const DEFAULT_BACKUP_FILENAME = "qor-keystore.json";
const REVOKE_AFTER_MS = 1_000;

export interface ExportKeystoreBackupOptions {
  native?: boolean;
  invokeCommand?: InvokeCommand;
  filename?: string;
  documentRef?: Pick<Document, "createElement">;
  urlApi?: Pick<typeof URL, "createObjectURL" | "revokeObjectURL">;
}

/** True when the backup was saved, false when the user cancelled the save dialog. */
export async function exportKeystoreBackup(json: unknown, options: ExportKeystoreBackupOptions = {}): Promise<boolean> {
  if (typeof json !== "string" || json === "") throw new Error(BACKUP_MISSING);
  if (options.native ?? isDesktopShell()) {
    const invoke = options.invokeCommand ?? bridgeInvokeCommand;
    const saved = await invoke("keystore_export", { json });
    if (typeof saved !== "boolean") throw new Error(BACKUP_NOT_CONFIRMED);
    return saved;
  }
  const urlApi = options.urlApi ?? URL;
  const documentRef = options.documentRef ?? document;
  const url = urlApi.createObjectURL(new Blob([json], { type: "application/json" }));
  const link = documentRef.createElement("a");
  link.href = url;
  link.download = options.filename ?? DEFAULT_BACKUP_FILENAME;
  link.click();
  setTimeout(() => urlApi.revokeObjectURL(url), REVOKE_AFTER_MS);
  return true;
}
