// Brings panels, badge and account fields into line with the wallet core.

import { KEYSTORE_STORAGE_KEY } from "../features/keystore/local-storage-keystore";
import { setDefaultValue } from "./endpoints";

export const NO_PROPOSAL_TEXT = "Noch kein Governance-Vorschlag geladen.";

export interface ViewWallet {
  hasWallet(): Promise<boolean>;
  readonly isUnlocked: boolean;
  getAddress(): Promise<string>;
}

export interface WalletViewOptions {
  readonly elements: ReadonlyMap<string, HTMLElement>;
  readonly wallet: ViewWallet;
  readonly isDesktop: boolean;
  readonly storage: Pick<Storage, "getItem"> | null;
  readonly panels: readonly { refresh(): void }[];
  /** Runs while no unlocked wallet is held: the NFT quote, the loaded proposal and the reward state are forgotten. */
  readonly forgetUnlockedState: () => void;
  /** Told when the store holds no wallet. */
  readonly onNoWallet?: () => void;
}

export const STORE_STATE_UNKNOWN = "Unbekannt";

/**
 * While the key store cannot yet tell whether a wallet is stored (a change may still land), neither
 * the set-up forms nor the unlock form is offered; the status line says what is awaited.
 */
export function showStoreUnknown(elements: ReadonlyMap<string, HTMLElement>, unlocked: boolean): void {
  if (unlocked) return;
  for (const id of ["onboarding", "unlock-panel"]) {
    const node = elements.get(id);
    if (node) node.hidden = true;
  }
  const badge = elements.get("lock-state");
  if (badge) badge.textContent = STORE_STATE_UNKNOWN;
}

export function hasLegacyCopy(storage: Pick<Storage, "getItem"> | null): boolean {
  try {
    const text = storage?.getItem(KEYSTORE_STORAGE_KEY);
    return typeof text === "string" && text !== "";
  } catch {
    return false;
  }
}

export function createRefreshWalletView(options: WalletViewOptions): () => Promise<void> {
  const { elements, wallet, isDesktop, storage, panels, forgetUnlockedState } = options;
  const el = (id: string) => elements.get(id);
  const setHidden = (id: string, hidden: boolean) => {
    const node = el(id);
    if (node) node.hidden = hidden;
  };
  const decideLegacyPanel = () => setHidden("legacy-keystore-panel", !(isDesktop && hasLegacyCopy(storage)));
  const write = (id: string, text: string) => {
    const node = el(id);
    if (node) node.textContent = text;
  };

  return async function refreshWalletView(): Promise<void> {
    for (const panel of panels) panel.refresh();
    decideLegacyPanel();
    // On the desktop this is where a browser copy moves into the native store (or two copies are refused).
    let exists: boolean;
    try {
      exists = await wallet.hasWallet();
    } catch (failure) {
      // A store that could not be read (not available, locked) has told nothing: no "Kein Wallet".
      if (!wallet.isUnlocked) write("lock-state", STORE_STATE_UNKNOWN);
      throw failure;
    }
    decideLegacyPanel();
    const unlocked = exists && wallet.isUnlocked;
    if (!exists) options.onNoWallet?.();
    setHidden("onboarding", exists);
    setHidden("unlock-panel", !exists || unlocked);
    setHidden("wallet-panel", !unlocked);
    write("lock-state", !exists ? "Kein Wallet" : unlocked ? "Entsperrt" : "Gesperrt");
    if (exists) {
      const address = await wallet.getAddress();
      write("wallet-address", address);
      setDefaultValue(el("mining-payout") as HTMLInputElement | undefined, address);
    }
    if (!unlocked) {
      forgetUnlockedState();
      write("wallet-balance", "–");
      write("delegated-balance", "–");
      write("governance-proposal", NO_PROPOSAL_TEXT);
    }
  };
}
