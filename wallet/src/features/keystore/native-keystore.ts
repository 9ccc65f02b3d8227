// The desktop keystore over the native vault commands. Every write and removal is confirmed by
// reading back, calls run strictly one after another, and a legacy browser copy is moved in. A change
// is never reported failed while the store may still carry it out.
import type { KeystoreStorage } from "./keystore-storage.ts";
import { invokeCommand as bridgeInvokeCommand, type InvokeCommand } from "../../base/desktop-bridge.ts";
import { LocalStorageKeystore } from "./local-storage-keystore.ts";

export const INVALID_STORE_ANSWER = "Ungültige Antwort des Schlüsselspeichers";
export const TWO_BACKUPS_FOUND =
  "Zwei unterschiedliche Wallet-Sicherungen gefunden. Die Browser-Sicherung bleibt erhalten; bitte zuerst separat sichern.";
export const MOVE_NOT_CONFIRMED = "Übernahme in den Schlüsselspeicher konnte nicht bestätigt werden";
export const SAVE_NOT_CONFIRMED = "Speichern des Keystores konnte nicht bestätigt werden";
export const CLEAR_NOT_CONFIRMED = "Keystore wurde nicht vollständig gelöscht";

// The host's answers that say the store gave no answer: a change sent whose outcome is not known yet,
// and a store that does not answer at all. Neither tells what is stored.
export const STORE_OUTCOME_UNKNOWN =
  "Der Betriebssystem-Schlüsselspeicher hat eine Änderung nicht rechtzeitig bestätigt; ob sie gespeichert wurde, ist noch unbekannt";
export const STORE_UNAVAILABLE =
  "Betriebssystem-Schlüsselspeicher nicht verfügbar. Unter Linux einen entsperrten Secret Service bereitstellen.";
// A read while a save or clear is still on its way to the store, perhaps sent by a page that has left.
export const STORE_CHANGE_PENDING =
  "Eine Änderung am Betriebssystem-Schlüsselspeicher ist noch nicht bestätigt; was gespeichert ist, ist noch unbekannt";

// What the status line says while a change waits for the store, and once it has answered.
export const WAITING_FOR_STORE = "Der Betriebssystem-Schlüsselspeicher antwortet langsam; warte auf seine Bestätigung …";
export const OUTCOME_PENDING =
  "Ob die Änderung im Betriebssystem-Schlüsselspeicher angekommen ist, ist noch unbekannt; warte auf seine Antwort …";
export const STORE_ANSWERED = "Der Betriebssystem-Schlüsselspeicher hat geantwortet.";
/** While the store itself cannot be reached and a change of ours may or may not have landed. */
export function storeUnreachableText(seconds: number): string {
  return `${STORE_UNAVAILABLE} Ob die Änderung angekommen ist, ist noch unbekannt; nächster Leseversuch in ${seconds} s …`;
}

// A store call that has not answered by then is slow: the host's reads give up after 5 s.
export const SLOW_STORE_MS = 5_000;
// Between two reads of an entry whose state the store has not told yet.
export const READ_BACK_PAUSE_MS = 1_000;
// Between two reads while the store cannot be reached at all: doubled from the first, up to the last.
export const UNREACHABLE_FIRST_PAUSE_MS = 2_000;
export const UNREACHABLE_LAST_PAUSE_MS = 15_000;

/**
 * What a report is about: the store is slow to answer a change; what it holds is not known yet (a
 * change is on its way); it cannot be reached while a change may have landed; it has answered.
 */
export type StoreWait = "slow" | "unknown" | "unreachable" | "answered";

export interface NativeKeystoreOptions {
  invokeCommand?: InvokeCommand;
  legacy?: KeystoreStorage;
  /** Told what the adapter waits for while the store is slow or cannot tell, and when it has answered. */
  report?: (text: string, wait: StoreWait) => void;
}

const isPresent = (copy: string | null): copy is string => typeof copy === "string" && copy !== "";
const failureText = (failure: unknown): unknown => (failure instanceof Error ? failure.message : failure);
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class NativeKeystore implements KeystoreStorage {
  readonly #invoke: InvokeCommand;
  readonly #legacy: KeystoreStorage;
  readonly #report: (text: string, wait: StoreWait) => void;
  #chain: Promise<unknown> = Promise.resolve();

  constructor(options: NativeKeystoreOptions = {}) {
    this.#invoke = options.invokeCommand ?? bridgeInvokeCommand;
    this.#legacy = options.legacy ?? new LocalStorageKeystore();
    this.#report = options.report ?? (() => undefined);
  }

  load(): Promise<string | null> {
    return this.#queue(async () => {
      const native = await this.#readBack("none");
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
      if ((await this.#change("keystore_save", { json: legacy }, MOVE_NOT_CONFIRMED)) !== legacy) throw new Error(MOVE_NOT_CONFIRMED);
      await this.#legacy.clear();
      return legacy;
    });
  }

  save(json: string): Promise<void> {
    return this.#queue(async () => {
      if ((await this.#change("keystore_save", { json }, SAVE_NOT_CONFIRMED)) !== json) throw new Error(SAVE_NOT_CONFIRMED);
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
      if ((await this.#change("keystore_clear", {}, CLEAR_NOT_CONFIRMED)) !== null) throw new Error(CLEAR_NOT_CONFIRMED);
    });
  }

  // Sends a save or clear and gives what the entry holds afterwards. An answer that the outcome is
  // not known is no failure yet: the entry is read back, as after every change, and only what the
  // store then holds decides. After an open outcome a refused read-back (the store holds an item that
  // is no keystore, e.g. one a keyring that died mid-write left without its secret) is `notConfirmed`.
  async #change(name: "keystore_save" | "keystore_clear", args: Record<string, unknown>, notConfirmed: string): Promise<unknown> {
    let slowReported = false;
    const slow = setTimeout(() => {
      slowReported = true;
      this.#report(WAITING_FOR_STORE, "slow");
    }, SLOW_STORE_MS);
    try {
      let answered = true;
      try {
        await this.#invoke(name, args);
      } catch (failure) {
        if (failureText(failure) !== STORE_OUTCOME_UNKNOWN) throw failure;
        answered = false;
      }
      clearTimeout(slow);
      if (answered) return await this.#readBack("answered", slowReported);
      try {
        return await this.#readBack("sent", slowReported);
      } catch {
        throw new Error(notConfirmed);
      }
    } finally {
      clearTimeout(slow);
    }
  }

  // Reads the entry until the store can tell what it holds. While a change is on its way (ours, or
  // one a page that has left sent) it may still land, so reads go on once a second; once a change
  // was sent, a store that cannot be reached is read again at a slowing pace instead of failing, since
  // the change may have landed before it went. A store unavailable from the first read of a plain
  // load fails at once.
  async #readBack(change: "none" | "sent" | "answered", waited = false): Promise<unknown> {
    // Whether a change is involved: ours, or one whose pending answer a read has met.
    let changeInvolved = change !== "none";
    // Whether the change may not have landed: the store has not said it carried it out.
    let outcomeOpen = change === "sent";
    let unreachablePause = 0;
    for (;;) {
      let delay: number;
      try {
        const stored = await this.#invoke("keystore_load", {});
        if (waited) this.#report(STORE_ANSWERED, "answered");
        return stored;
      } catch (failure) {
        const text = failureText(failure);
        if (text === STORE_OUTCOME_UNKNOWN || text === STORE_CHANGE_PENDING) {
          changeInvolved = true;
          outcomeOpen = true;
          unreachablePause = 0;
          delay = READ_BACK_PAUSE_MS;
          this.#report(OUTCOME_PENDING, "unknown");
        } else if (text === STORE_UNAVAILABLE && changeInvolved) {
          unreachablePause = unreachablePause === 0 ? UNREACHABLE_FIRST_PAUSE_MS : Math.min(unreachablePause * 2, UNREACHABLE_LAST_PAUSE_MS);
          delay = unreachablePause;
          if (outcomeOpen) this.#report(storeUnreachableText(delay / 1_000), "unreachable");
          else this.#report(OUTCOME_PENDING, "unknown");
        } else {
          throw failure;
        }
      }
      waited = true;
      await pause(delay);
    }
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
