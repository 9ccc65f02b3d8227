// The desktop keystore over the native vault commands. Every write and removal is confirmed by
// reading back, calls run strictly one after another, and a legacy browser copy is moved in.
import type { KeystoreStorage } from "./keystore-storage.ts";
import { invokeCommand as bridgeInvokeCommand, type InvokeCommand } from "../../base/desktop-bridge.ts";
import { LocalStorageKeystore } from "./local-storage-keystore.ts";

export const INVALID_STORE_ANSWER = "Ungültige Antwort des Schlüsselspeichers";
export const TWO_BACKUPS_FOUND =
  "Zwei unterschiedliche Wallet-Sicherungen gefunden. Die Browser-Sicherung bleibt erhalten; bitte zuerst separat sichern.";
export const MOVE_NOT_CONFIRMED = "Übernahme in den Schlüsselspeicher konnte nicht bestätigt werden";
export const SAVE_NOT_CONFIRMED = "Speichern des Keystores konnte nicht bestätigt werden";
export const CLEAR_NOT_CONFIRMED = "Keystore wurde nicht vollständig gelöscht";

export interface NativeKeystoreOptions {
  invokeCommand?: InvokeCommand;
  legacy?: KeystoreStorage;
}

const isPresent = (copy: string | null): copy is string => typeof copy === "string" && copy !== "";

export class NativeKeystore implements KeystoreStorage {
  readonly #invoke: InvokeCommand;
  readonly #legacy: KeystoreStorage;
  #chain: Promise<unknown> = Promise.resolve();

  constructor(options: NativeKeystoreOptions = {}) {
    this.#invoke = options.invokeCommand ?? bridgeInvokeCommand;
    this.#legacy = options.legacy ?? new LocalStorageKeystore();
  }

  load(): Promise<string | null> {
    return this.#queue(async () => {
      const native = await this.#invoke("keystore_load", {});
      const legacy = await this.#legacy.load();
      if (native !== null) {
        if (typeof native !== "string") throw new Error(INVALID_STORE_ANSWER);
        if (isPresent(legacy)) {
          if (legacy !== native) throw new Error(TWO_BACKUPS_FOUND);
          await this.#legacy.clear();
        }
        return native;
      }
      if (!isPresent(legacy)) return null;
      await this.#invoke("keystore_save", { json: legacy });
      if ((await this.#invoke("keystore_load", {})) !== legacy) throw new Error(MOVE_NOT_CONFIRMED);
      await this.#legacy.clear();
      return legacy;
    });
  }

  save(json: string): Promise<void> {
    return this.#queue(async () => {
      await this.#invoke("keystore_save", { json });
      if ((await this.#invoke("keystore_load", {})) !== json) throw new Error(SAVE_NOT_CONFIRMED);
      // A different legacy copy may be another wallet's only backup: it stays for the legacy panel.
      const legacy = await this.#legacy.load();
      if (legacy === "" || legacy === json) await this.#legacy.clear();
    });
  }

  clear(): Promise<void> {
    return this.#queue(async () => {
      // The legacy copy goes first, but only when it is empty or the very text being cleared.
      const legacy = await this.#legacy.load();
      if (legacy === "") {
        await this.#legacy.clear();
      } else if (isPresent(legacy)) {
        // An unreadable native entry must still be clearable; the copy then stays.
        const native = await this.#invoke("keystore_load", {}).catch(() => undefined);
        if (native === legacy) await this.#legacy.clear();
      }
      await this.#invoke("keystore_clear", {});
      if ((await this.#invoke("keystore_load", {})) !== null) throw new Error(CLEAR_NOT_CONFIRMED);
    });
  }

  // Each call starts once the one before has settled; a failure reaches only its own caller.
  #queue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.#chain.then(work, work);
    this.#chain = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }
}
