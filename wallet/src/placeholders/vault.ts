// Stand-in for the key stores and the desktop bridge until the vault module lands: the browser's
// local storage and a download; no native commands.

import type { KeystoreStorage } from "../core/keystore-storage.ts";

const KEY = "qor.wallet.keystore.v1";

export function isDesktopShell(): boolean {
  return false;
}

export async function invokeCommand(command: string, _args?: Record<string, unknown>): Promise<unknown> {
  throw new Error(`Native command ${command} is not available in the browser`);
}

export function createKeystoreStorage(): KeystoreStorage {
  return {
    load: async () => localStorage.getItem(KEY),
    save: async (json: string) => localStorage.setItem(KEY, json),
    clear: async () => localStorage.removeItem(KEY),
  };
}

export async function exportKeystoreBackup(json: string, { filename = "qor-keystore.json" }: { filename?: string } = {}): Promise<boolean> {
  if (typeof json !== "string" || json === "") throw new Error("Verschlüsselte Sicherung fehlt");
  const url = URL.createObjectURL(new Blob([json], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = filename;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return true;
}
