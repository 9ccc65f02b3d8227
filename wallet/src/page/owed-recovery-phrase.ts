// A new wallet's recovery phrase is owed to the user from the moment its keystore may be stored until
// the user has confirmed the phrase. A page that leaves (reload, web-process end, window close) while
// it is owed leaves this mark behind, so the first unlock of that wallet shows the phrase from the
// keystore it is stored in. The mark says only that a phrase is owed; it holds no part of it.

export const OWED_PHRASE_KEY = "qor.wallet.recovery-phrase-owed";

type MarkStorage = Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;

export interface OwedRecoveryPhrase {
  /** A create is about to store a new wallet. */
  creating(): void;
  /** The create has ended: stored and its phrase shown (still owed until confirmed), or not stored. */
  created(stored: boolean): void;
  readonly owed: boolean;
  /** The phrase was confirmed, or another wallet took the place of the one it belongs to. */
  settle(): void;
  /** The store holds no wallet: nothing is owed, unless a create of this page is still on its way. */
  noWallet(): void;
}

export function createOwedRecoveryPhrase(storage: MarkStorage): OwedRecoveryPhrase {
  let createRunning = false;
  // A storage that refuses keeps the page working; the phrase is then shown only by the create.
  const write = (owed: boolean) => {
    try {
      if (owed) storage?.setItem(OWED_PHRASE_KEY, "1");
      else storage?.removeItem(OWED_PHRASE_KEY);
    } catch {
      // nothing more to do
    }
  };
  return {
    creating() {
      createRunning = true;
      write(true);
    },
    created(stored) {
      createRunning = false;
      if (!stored) write(false);
    },
    get owed() {
      try {
        return storage?.getItem(OWED_PHRASE_KEY) === "1";
      } catch {
        return false;
      }
    },
    settle() {
      write(false);
    },
    noWallet() {
      if (!createRunning) write(false);
    },
  };
}
