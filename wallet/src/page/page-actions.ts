// The handlers behind the wallet page's own forms and buttons.

import { formatCoins, formatPercent, formatUnixSeconds, proposalStatusLabel, voteOptionLabel, type CoinEntry } from "./format";
import type { StatusLine } from "./status-line";
import { KEYSTORE_STORAGE_KEY } from "../features/keystore/local-storage-keystore";
import { hasLegacyCopy } from "./wallet-view";
import { createOwedRecoveryPhrase, type OwedRecoveryPhrase } from "./owed-recovery-phrase";
import {
  parseCoinAmount,
  parseProposalId,
  parseTransferInputs,
  parseValidatorAddress,
  parseVoteMetadata,
  parseVoteOption,
} from "../core/transaction-inputs";

export const RPC_STORAGE_KEY = "qor.wallet.rpc";

export interface TransactionOutcome {
  readonly hash: string;
  readonly blockNumber: number | bigint | null;
  /** "unknown" when the transaction was broadcast but the wait for its receipt was cut short. */
  readonly confirmation?: "confirmed" | "unknown";
}

export interface GovernanceProposal {
  readonly id: string;
  readonly messages: readonly string[];
  readonly status: number;
  readonly finalTallyResult: { readonly yes: string; readonly abstain: string; readonly no: string; readonly noWithVeto: string };
  readonly depositEndTime: number;
  readonly totalDeposit: readonly CoinEntry[];
  readonly votingEndTime: number;
  readonly metadata: string;
  readonly title: string;
  readonly summary: string;
  readonly proposer: string;
}

export interface GovernanceParams {
  readonly quorum: string;
  readonly threshold: string;
}

/** What the page actions need of the wallet core. */
export interface PageWallet {
  readonly isUnlocked: boolean;
  readonly chainId: bigint;
  create(password: string, progress: (fraction: number) => void): Promise<{ address: string; mnemonic: string }>;
  importMnemonic(phrase: string, password: string, progress: (fraction: number) => void): Promise<unknown>;
  importEncryptedKeystore(json: string, password: string): Promise<unknown>;
  unlock(password: string, progress: (fraction: number) => void): Promise<unknown>;
  /** The unlocked wallet's recovery phrase, when its keystore carries one. */
  recoveryPhrase?(): string | null;
  lock(): void;
  setRpcUrl(url: string): void;
  getBalance(): Promise<{ qor: string }>;
  getDelegation(validator: string): Promise<{ qor: string }>;
  sendQOR(recipient: string, amount: string): Promise<TransactionOutcome>;
  delegateQOR(validator: string, amount: string): Promise<TransactionOutcome>;
  undelegateQOR(validator: string, amount: string): Promise<TransactionOutcome>;
  getGovernanceProposal(proposalId: string): Promise<GovernanceProposal>;
  getGovernanceParams(): Promise<GovernanceParams>;
  voteOnProposal(proposalId: string, option: string, metadata: string): Promise<TransactionOutcome>;
  exportEncryptedKeystore(): Promise<string>;
  getAddress(): Promise<string>;
  deleteWallet(): Promise<void>;
}

export interface Cancellable {
  cancel(code?: string): void;
}

/** Page state the handlers share with the view refresh. */
export interface PageState {
  pickedBackup: string | null;
  loadedProposal: GovernanceProposal | null;
}

export interface PageActionOptions {
  readonly elements: ReadonlyMap<string, HTMLElement>;
  readonly wallet: PageWallet;
  readonly status: StatusLine;
  readonly state: PageState;
  readonly isDesktop: boolean;
  readonly storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  readonly confirm: (question: string) => boolean;
  readonly prompt: (question: string) => string | null;
  readonly invokeCommand: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  readonly exportKeystoreBackup: (json: string, options?: { filename?: string }) => Promise<boolean>;
  readonly refreshWalletView: () => Promise<void>;
  /** Resolves once the page has drawn its latest changes (or could not, being hidden). */
  readonly afterPaint: () => Promise<void>;
  readonly gameLogin: Cancellable;
  readonly itemGrant: Cancellable;
  readonly nftsPage: { clearQuote(): void };
  readonly rewards: { resetRewardState(): void };
  /** Whether a new wallet's phrase is still owed to the user (from a page that left before showing it). */
  readonly owedPhrase?: OwedRecoveryPhrase;
}

const OWED_PHRASE_SHOWN =
  "Die Wiederherstellungsphrase dieses neuen Wallets wurde noch nicht angezeigt. Notiere sie jetzt.";
const PASSWORD_MISMATCH = "Die Passwörter stimmen nicht überein.";
const NO_BACKUP_PICKED = "Bitte zuerst eine verschlüsselte Sicherungsdatei auswählen";
// A backup file holds one keystore of a few KiB; the desktop refuses files above this size too.
// Checked before the file is read, so a huge pick is never held in the page's memory.
export const MAX_BACKUP_FILE_BYTES = 262_144;
const BACKUP_TOO_LARGE = "Encrypted backup must be at most 256 KiB";
const RELOAD_PROPOSAL = "Proposal vor der Abstimmung erneut laden und prüfen.";
const DELETE_ANSWER = "DELETE";
// The forms whose fields hold passwords, a recovery phrase or a backup to decrypt.
const SECRET_FORMS = ["create-form", "mnemonic-form", "keystore-form", "unlock-form"] as const;

function text(form: HTMLFormElement, name: string): string {
  const field = form.elements.namedItem(name) as HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement | null;
  return field ? field.value : "";
}

function submitButton(form: HTMLFormElement, event: Event): HTMLButtonElement | null {
  const submitter = (event as SubmitEvent).submitter;
  if (submitter instanceof HTMLButtonElement) return submitter;
  return form.querySelector<HTMLButtonElement>('button[type="submit"]');
}

/** Shows the outcome of a broadcast; a cut-short confirmation wait is never reported as a failure. */
export function isConfirmed(outcome: TransactionOutcome): boolean {
  return outcome.confirmation !== "unknown" && outcome.blockNumber !== null && outcome.blockNumber !== undefined;
}

export function describeTransaction(confirmedPrefix: string, outcome: TransactionOutcome): string {
  if (!isConfirmed(outcome)) {
    return `Transaktion gesendet: ${outcome.hash}. Ihre Bestätigung ist noch unbekannt; prüfe den Kontostand, bevor du erneut sendest.`;
  }
  return `${confirmedPrefix}: ${outcome.hash} (Block ${outcome.blockNumber})`;
}

export function proposalText(proposal: GovernanceProposal, params: GovernanceParams): string {
  const tally = proposal.finalTallyResult;
  return [
    `Proposal: ${proposal.id}`,
    `Status: ${proposalStatusLabel(proposal.status)}`,
    `Titel: ${proposal.title}`,
    `Zusammenfassung: ${proposal.summary}`,
    `Antragsteller: ${proposal.proposer}`,
    `Nachrichten: ${proposal.messages.length > 0 ? proposal.messages.join(", ") : "keine"}`,
    `Deposit: ${formatCoins(proposal.totalDeposit)}`,
    `Deposit-Ende: ${formatUnixSeconds(proposal.depositEndTime)}`,
    `Voting-Ende: ${formatUnixSeconds(proposal.votingEndTime)}`,
    `Quorum: ${formatPercent(params.quorum)}`,
    `Ja-Schwelle: ${formatPercent(params.threshold)}`,
    `Tally Ja/Enthaltung/Nein/Veto: ${tally.yes} / ${tally.abstain} / ${tally.no} / ${tally.noWithVeto}`,
    `Metadaten: ${proposal.metadata !== "" ? proposal.metadata : "keine"}`,
  ].join("\n");
}

export interface PageActions {
  readonly loadBalance: () => Promise<void>;
  readonly loadDelegation: () => Promise<void>;
  readonly loadGovernanceProposal: () => Promise<void>;
  readonly showRecoveryPhrase: (phrase: string) => void;
  readonly reportEncryptionProgress: (fraction: number) => void;
}

/** The click action of the desktop backup picker; registered in both modes, as the button only shows on the desktop. */
export function registerNativeKeystorePick(options: Pick<PageActionOptions, "elements" | "status" | "state" | "invokeCommand">): void {
  const { elements, status, state, invokeCommand } = options;
  const button = elements.get("pick-native-keystore") as HTMLButtonElement | undefined;
  const selection = elements.get("native-keystore-selection");
  button?.addEventListener("click", () =>
    status.withBusy(button, async () => {
      state.pickedBackup = null;
      if (selection) selection.textContent = "";
      const picked = await invokeCommand("keystore_pick");
      if (picked === null) {
        status.setStatus("Dateiauswahl abgebrochen.");
        return;
      }
      if (typeof picked !== "string") throw new Error("Ungültige Sicherung aus der Dateiauswahl");
      state.pickedBackup = picked;
      if (selection) selection.textContent = "Verschlüsselte Sicherung ausgewählt.";
    }),
  );
}

export function registerPageActions(options: PageActionOptions): PageActions {
  const { elements, wallet, status, state, isDesktop, storage, refreshWalletView, afterPaint, gameLogin, itemGrant } = options;
  const owedPhrase = options.owedPhrase ?? createOwedRecoveryPhrase(null);
  const { setStatus, showError, withBusy } = status;
  const el = <T extends HTMLElement = HTMLElement>(id: string) => elements.get(id) as T | undefined;
  const form = (id: string) => el<HTMLFormElement>(id);
  const on = (id: string, type: string, handler: (event: Event) => void) => el(id)?.addEventListener(type, handler);
  const onSubmit = (id: string, action: (form: HTMLFormElement, event: Event) => Promise<void>) => {
    const target = form(id);
    target?.addEventListener("submit", (event) => {
      event.preventDefault();
      void withBusy(submitButton(target, event), () => action(target, event));
    });
  };
  const chainIdText = () => wallet.chainId.toString();

  // A locked wallet leaves no password, phrase or picked backup behind in the page.
  const clearSecretForms = () => {
    for (const id of SECRET_FORMS) form(id)?.reset();
    state.pickedBackup = null;
    const selection = el("native-keystore-selection");
    if (selection) selection.textContent = "";
  };

  // Unlock, lock, import and delete hide the panel whose control had the focus, which leaves it on the
  // page's body; the view's title takes it, as after a navigation.
  const refreshKeepingFocus = async () => {
    await refreshWalletView();
    const active = document.activeElement;
    if (active === null || active === document.body || active.closest("[hidden]") !== null) el("wallet-view-title")?.focus();
  };

  const reportEncryptionProgress = (fraction: number) => setStatus(`Keystore wird verschlüsselt: ${Math.round(fraction * 100)} %`);

  // Onboarding tabs.
  const tabs = [...(el("onboarding")?.querySelectorAll<HTMLElement>("[data-tab]") ?? [])];
  const tabPanels = [...(el("onboarding")?.querySelectorAll<HTMLElement>("[data-panel]") ?? [])];
  for (const tab of tabs) {
    tab.addEventListener("click", () => {
      for (const other of tabs) other.classList.toggle("active", other === tab);
      for (const panel of tabPanels) panel.hidden = panel.getAttribute("data-panel") !== tab.getAttribute("data-tab");
    });
  }

  // Recovery phrase dialog: shown once, closed only through its button after the tick.
  const dialog = el<HTMLDialogElement>("recovery-dialog");
  const phrase = el("recovery-phrase");
  const confirmBox = el<HTMLInputElement>("recovery-confirm");
  const closeButton = el<HTMLButtonElement>("close-recovery");
  let phraseOpen = false;
  dialog?.addEventListener("cancel", (event) => event.preventDefault());
  dialog?.addEventListener("keydown", (event) => {
    if (event.key === "Escape") event.preventDefault();
  });
  // Browsers may force a dialog shut on a repeated Escape; it reopens until the phrase is confirmed.
  dialog?.addEventListener("close", () => {
    if (phraseOpen) dialog.showModal();
  });
  const syncCloseButton = () => {
    if (closeButton) closeButton.disabled = !confirmBox?.checked;
  };
  confirmBox?.addEventListener("change", syncCloseButton);
  confirmBox?.addEventListener("input", syncCloseButton);
  closeButton?.addEventListener("click", () => {
    if (!confirmBox?.checked) return;
    phraseOpen = false;
    owedPhrase.settle();
    if (phrase) phrase.textContent = "";
    if (confirmBox) confirmBox.checked = false;
    closeButton.disabled = true;
    dialog?.close();
    // The button that had the focus is gone with the dialog; the wallet's overview takes it.
    el("wallet-view-title")?.focus();
  });
  const showRecoveryPhrase = (words: string) => {
    if (phrase) phrase.textContent = words;
    if (confirmBox) confirmBox.checked = false;
    if (closeButton) closeButton.disabled = true;
    phraseOpen = true;
    if (dialog && !dialog.open) dialog.showModal();
  };

  onSubmit("create-form", async (target) => {
    const password = text(target, "password");
    if (password !== text(target, "confirm")) {
      setStatus(PASSWORD_MISMATCH, true);
      return;
    }
    let created: { mnemonic: string };
    owedPhrase.creating();
    try {
      created = await wallet.create(password, reportEncryptionProgress);
    } catch (failure) {
      owedPhrase.created(false);
      throw failure;
    }
    owedPhrase.created(true);
    target.reset();
    showRecoveryPhrase(created.mnemonic);
    // The dialog's first style, layout and paint, and the wallet panel's that the refresh shows
    // behind it, each take tens of ms in the desktop webview; in one frame they held the page for
    // 60 ms and more before the phrase appeared.
    await afterPaint();
    await refreshWalletView();
  });

  onSubmit("mnemonic-form", async (target) => {
    try {
      await wallet.importMnemonic(text(target, "mnemonic"), text(target, "password"), reportEncryptionProgress);
    } catch (failure) {
      // The phrase is the key itself: it does not stay on the page after a failed import.
      const mnemonic = target.elements.namedItem("mnemonic") as HTMLTextAreaElement | null;
      if (mnemonic) mnemonic.value = "";
      throw failure;
    }
    owedPhrase.settle();
    target.reset();
    await refreshKeepingFocus();
    setStatus("Wallet importiert und lokal verschlüsselt gespeichert.");
  });

  onSubmit("keystore-form", async (target) => {
    let json: string | null;
    if (isDesktop) {
      json = state.pickedBackup;
    } else {
      const file = (target.elements.namedItem("keystore") as HTMLInputElement | null)?.files?.[0];
      if (file && file.size > MAX_BACKUP_FILE_BYTES) throw new Error(BACKUP_TOO_LARGE);
      json = file ? await file.text() : null;
    }
    if (!json) throw new Error(NO_BACKUP_PICKED);
    await wallet.importEncryptedKeystore(json, text(target, "password"));
    // Kept until here, so a wrong password can be corrected without picking again.
    state.pickedBackup = null;
    const selection = el("native-keystore-selection");
    if (selection) selection.textContent = "";
    owedPhrase.settle();
    target.reset();
    await refreshKeepingFocus();
    setStatus("Verschlüsselter Keystore importiert.");
  });

  const loadBalance = async () => {
    try {
      setStatus("Balance und Chain-ID werden geprüft …");
      const balance = await wallet.getBalance();
      const field = el("wallet-balance");
      if (field) field.textContent = balance.qor;
      setStatus(`Verbunden mit QOR Chain-ID ${chainIdText()}.`);
    } catch (failure) {
      showError(failure);
    }
  };

  const stakingForm = form("staking-form");
  const loadDelegation = async () => {
    try {
      setStatus("Delegation und Chain-ID werden geprüft …");
      const delegation = await wallet.getDelegation(stakingForm ? text(stakingForm, "validator") : "");
      const field = el("delegated-balance");
      if (field) field.textContent = delegation.qor;
      setStatus(`Delegation auf QOR Chain-ID ${chainIdText()} geladen.`);
    } catch (failure) {
      showError(failure);
    }
  };

  onSubmit("unlock-form", async (target) => {
    await wallet.unlock(text(target, "password"), reportEncryptionProgress);
    target.reset();
    await refreshKeepingFocus();
    // A create whose page left before it could show the phrase: the keystore carries it.
    const owedWords = owedPhrase.owed ? (wallet.recoveryPhrase?.() ?? null) : null;
    if (owedWords !== null) showRecoveryPhrase(owedWords);
    else owedPhrase.settle();
    await loadBalance();
    if (owedWords !== null) setStatus(OWED_PHRASE_SHOWN);
  });

  on("lock-wallet", "click", () => {
    void (async () => {
      try {
        gameLogin.cancel();
        itemGrant.cancel();
        wallet.lock();
        clearSecretForms();
        await refreshKeepingFocus();
        setStatus("Wallet-Schlüssel wurden aus der aktiven Sitzung entfernt.");
      } catch (failure) {
        showError(failure);
      }
    })();
  });

  on("save-rpc", "click", () => {
    void (async () => {
      try {
        gameLogin.cancel("NETWORK_MISMATCH");
        itemGrant.cancel();
        const url = (el<HTMLInputElement>("rpc-url")?.value ?? "");
        wallet.setRpcUrl(url);
        storage?.setItem(RPC_STORAGE_KEY, url);
        options.rewards.resetRewardState();
        options.nftsPage.clearQuote();
        setStatus("RPC gespeichert. Netzwerkkennung und Blockanker werden vor Abfragen und Signaturen geprüft.");
        if (wallet.isUnlocked) await loadBalance();
      } catch (failure) {
        showError(failure);
      }
    })();
  });

  on("refresh-balance", "click", () => void loadBalance());
  const delegationButton = el<HTMLButtonElement>("refresh-delegation");
  delegationButton?.addEventListener("click", () => void withBusy(delegationButton, loadDelegation));

  onSubmit("send-form", async (target) => {
    const recipient = text(target, "recipient");
    const amount = text(target, "amount");
    // The wallet core's own input rules first: the user is never asked about a transfer it refuses.
    parseTransferInputs(recipient, amount);
    if (!options.confirm(`${amount} QOR an ${recipient} senden? Diese Transaktion ist nicht umkehrbar.`)) return;
    const outcome = await wallet.sendQOR(recipient, amount);
    // Once broadcast, the form is cleared whatever the confirmation wait says: the coins are on their way.
    target.reset();
    setStatus(describeTransaction("Transaktion bestätigt", outcome));
    // An unknown confirmation keeps its hash on the status line instead of the balance texts.
    if (isConfirmed(outcome)) await loadBalance();
  });

  onSubmit("staking-form", async (target) => {
    const validator = text(target, "validator");
    const amount = text(target, "amount");
    parseValidatorAddress(validator);
    parseCoinAmount(amount);
    if (!options.confirm(`${amount} QOR an ${validator} delegieren? Validator- und Slashing-Risiko wurden geprüft.`)) return;
    const outcome = await wallet.delegateQOR(validator, amount);
    setStatus(describeTransaction("Delegation bestätigt", outcome));
    if (isConfirmed(outcome)) await Promise.all([loadBalance(), loadDelegation()]);
  });

  const undelegateButton = el<HTMLButtonElement>("undelegate-qor");
  undelegateButton?.addEventListener("click", () =>
    void withBusy(undelegateButton, async () => {
      const validator = stakingForm ? text(stakingForm, "validator") : "";
      const amount = stakingForm ? text(stakingForm, "amount") : "";
      parseValidatorAddress(validator);
      parseCoinAmount(amount);
      if (!options.confirm(`${amount} QOR von ${validator} lösen? Die Coins bleiben bis zum Ende der Unbonding-Zeit gesperrt.`)) return;
      const outcome = await wallet.undelegateQOR(validator, amount);
      setStatus(describeTransaction("Unbonding gestartet", outcome));
      if (isConfirmed(outcome)) await Promise.all([loadBalance(), loadDelegation()]);
    }),
  );

  const governanceForm = form("governance-form");
  const loadGovernanceProposal = async () => {
    const output = el("governance-proposal");
    try {
      setStatus("Governance-Vorschlag und Chain-ID werden geprüft …");
      const [proposal, params] = await Promise.all([
        wallet.getGovernanceProposal(governanceForm ? text(governanceForm, "proposalId") : ""),
        wallet.getGovernanceParams(),
      ]);
      state.loadedProposal = proposal;
      if (output) output.textContent = proposalText(proposal, params);
      setStatus(`Governance-Proposal ${proposal.id} auf QOR Chain-ID ${chainIdText()} geladen.`);
    } catch (failure) {
      state.loadedProposal = null;
      if (output) output.textContent = "Vorschlag konnte nicht geladen werden.";
      showError(failure);
    }
  };
  const loadProposalButton = el<HTMLButtonElement>("load-proposal");
  loadProposalButton?.addEventListener("click", () => void withBusy(loadProposalButton, loadGovernanceProposal));

  onSubmit("governance-form", async (target) => {
    const proposalId = text(target, "proposalId");
    const option = text(target, "voteOption");
    if (state.loadedProposal === null || state.loadedProposal.id !== proposalId) {
      setStatus(RELOAD_PROPOSAL, true);
      return;
    }
    parseProposalId(proposalId);
    parseVoteOption(option);
    parseVoteMetadata(text(target, "metadata"));
    if (!options.confirm(`Stimme „${voteOptionLabel(option)}“ für Proposal ${proposalId} verbindlich abgeben?`)) return;
    const outcome = await wallet.voteOnProposal(proposalId, option, text(target, "metadata"));
    setStatus(describeTransaction("Governance-Stimme bestätigt", outcome));
    if (isConfirmed(outcome)) await loadGovernanceProposal();
  });

  const exportButton = el<HTMLButtonElement>("export-keystore");
  exportButton?.addEventListener("click", () =>
    void withBusy(exportButton, async () => {
      const json = await wallet.exportEncryptedKeystore();
      const address = await wallet.getAddress();
      const saved = await options.exportKeystoreBackup(json, { filename: `qor-keystore-${address}.json` });
      setStatus(saved ? "Verschlüsselter Keystore gespeichert. Das Passwort separat sichern." : "Backup-Speicherung abgebrochen.");
    }),
  );

  const legacyExport = el<HTMLButtonElement>("export-legacy-keystore");
  legacyExport?.addEventListener("click", () =>
    void withBusy(legacyExport, async () => {
      if (!isDesktop || !hasLegacyCopy(storage)) return;
      const json = storage!.getItem(KEYSTORE_STORAGE_KEY)!;
      const saved = await options.exportKeystoreBackup(json);
      setStatus(saved ? "Verschlüsselte Browser-Sicherung gespeichert. Das Wallet-Passwort separat sichern." : "Backup-Speicherung abgebrochen.");
    }),
  );

  const legacyClear = el<HTMLButtonElement>("clear-legacy-keystore");
  legacyClear?.addEventListener("click", () =>
    void withBusy(legacyClear, async () => {
      if (!isDesktop) return;
      if (options.prompt('Erst die Browser-Sicherung exportieren. Zum Entfernen exakt "DELETE" eingeben:') !== DELETE_ANSWER) return;
      storage?.removeItem(KEYSTORE_STORAGE_KEY);
      await refreshKeepingFocus();
      setStatus("Browserkopie entfernt. Der Betriebssystem-Schlüsselspeicher bleibt erhalten.");
    }),
  );

  const deleteButton = el<HTMLButtonElement>("delete-wallet");
  deleteButton?.addEventListener("click", () =>
    void withBusy(deleteButton, async () => {
      if (options.prompt('Zum lokalen Löschen exakt "DELETE" eingeben:') !== DELETE_ANSWER) return;
      await wallet.deleteWallet();
      clearSecretForms();
      await refreshKeepingFocus();
      setStatus("Lokaler Keystore gelöscht. Eine externe Sicherung kann weiterhin Guthaben kontrollieren.");
    }),
  );

  const cpu = el<HTMLInputElement>("cpu-percent");
  cpu?.addEventListener("input", () => {
    const output = el("cpu-output");
    if (output) output.textContent = `${cpu.value} %`;
  });
  const minutes = el<HTMLInputElement>("max-minutes");
  minutes?.addEventListener("input", () => {
    const output = el("minutes-output");
    if (output) output.textContent = `${minutes.value} Minuten`;
  });

  return Object.freeze({ loadBalance, loadDelegation, loadGovernanceProposal, showRecoveryPhrase, reportEncryptionProgress });
}
