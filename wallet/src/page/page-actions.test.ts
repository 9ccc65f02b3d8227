// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { registerNativeKeystorePick, registerPageActions, type PageActionOptions, type PageState, type PageWallet, type TransactionOutcome } from "./page-actions";
import { createStatusLine } from "./status-line";
import { createOwedRecoveryPhrase, OWED_PHRASE_KEY } from "./owed-recovery-phrase";

const markup = readFileSync(resolve(import.meta.dirname, "../../index.html"), "utf8");
const bodyStart = markup.indexOf(">", markup.indexOf("<body")) + 1;
const body = markup.slice(bodyStart, markup.lastIndexOf("</body>")).replace(/<script[\s\S]*?<\/script>/g, "");

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function fakeWallet(overrides: Partial<PageWallet> = {}): PageWallet & { calls: string[] } {
  const calls: string[] = [];
  const outcome: TransactionOutcome = { hash: "0xabc", blockNumber: 12, confirmation: "confirmed" };
  return {
    calls,
    isUnlocked: true,
    chainId: 42801n,
    create: async () => ({ address: "0x1", mnemonic: "one two three" }),
    importMnemonic: async () => ({}),
    importEncryptedKeystore: async (json) => {
      calls.push(`import ${json}`);
      return {};
    },
    unlock: async () => ({}),
    lock: () => calls.push("lock"),
    setRpcUrl: (url) => calls.push(`rpc ${url}`),
    getBalance: async () => ({ qor: "1.5" }),
    getDelegation: async () => ({ qor: "2.0" }),
    sendQOR: async (to, amount) => {
      calls.push(`send ${amount} ${to}`);
      return outcome;
    },
    delegateQOR: async () => outcome,
    undelegateQOR: async () => outcome,
    getGovernanceProposal: async (id) => ({
      id: id.trim(),
      messages: [],
      status: 2,
      finalTallyResult: { yes: "1", abstain: "0", no: "0", noWithVeto: "0" },
      depositEndTime: 0,
      totalDeposit: [],
      votingEndTime: 0,
      metadata: "",
      title: "T",
      summary: "S",
      proposer: "0xP",
    }),
    getGovernanceParams: async () => ({ quorum: "0.334", threshold: "0.5" }),
    voteOnProposal: async () => outcome,
    exportEncryptedKeystore: async () => "{}",
    getAddress: async () => "0xAddr",
    deleteWallet: async () => {
      calls.push("delete");
    },
    ...overrides,
  };
}

let elements: Map<string, HTMLElement>;
let state: PageState;

function setUp(overrides: Partial<PageActionOptions> = {}) {
  const wallet = (overrides.wallet as ReturnType<typeof fakeWallet> | undefined) ?? fakeWallet();
  const options: PageActionOptions = {
    elements,
    wallet,
    status: createStatusLine(elements.get("status")),
    state,
    isDesktop: false,
    storage: window.localStorage,
    confirm: () => true,
    prompt: () => null,
    invokeCommand: async () => null,
    exportKeystoreBackup: async () => true,
    refreshWalletView: async () => undefined,
    afterPaint: async () => undefined,
    gameLogin: { cancel: () => undefined },
    itemGrant: { cancel: () => undefined },
    nftsPage: { clearQuote: () => undefined },
    rewards: { resetRewardState: () => undefined },
    ...overrides,
  };
  registerNativeKeystorePick(options);
  return { wallet, actions: registerPageActions(options) };
}

const statusText = () => elements.get("status")!.textContent;
const isError = () => elements.get("status")!.classList.contains("error");
const form = (id: string) => elements.get(id) as HTMLFormElement;
const field = (formId: string, name: string) => form(formId).elements.namedItem(name) as HTMLInputElement;
// The browser's own validation is not what these tests look at; the submit event is.
const submit = (id: string) => form(id).dispatchEvent(new Event("submit", { cancelable: true }));

beforeEach(() => {
  document.body.innerHTML = body;
  elements = new Map([...document.querySelectorAll<HTMLElement>("[id]")].map((node) => [node.id, node]));
  state = { pickedBackup: null, loadedProposal: null };
  window.localStorage.clear();
});

describe("delete wallet", () => {
  it.each([
    ["DELETE", true],
    ["delete", false],
    ["DELETE ", false],
    [" DELETE", false],
    [null, false],
  ])("the answer %j deletes: %s", async (answer, deletes) => {
    const { wallet } = setUp({ prompt: () => answer });
    (elements.get("delete-wallet") as HTMLButtonElement).click();
    await settle();
    expect(wallet.calls.includes("delete")).toBe(deletes);
    expect(statusText()).toBe(deletes ? "Lokaler Keystore gelöscht. Eine externe Sicherung kann weiterhin Guthaben kontrollieren." : "");
  });

  it("asks with the exact question", async () => {
    const prompt = vi.fn(() => null);
    setUp({ prompt });
    (elements.get("delete-wallet") as HTMLButtonElement).click();
    expect(prompt).toHaveBeenCalledWith('Zum lokalen Löschen exakt "DELETE" eingeben:');
  });
});

describe("keystore import on the desktop", () => {
  it("a failed import keeps the picked backup; a cancelled pick forgets it", async () => {
    let answer: unknown = '{"picked":1}';
    const wallet = fakeWallet({
      importEncryptedKeystore: async () => {
        throw Object.assign(new Error("Password or encrypted keystore is invalid"), { code: "UNLOCK_FAILED" });
      },
    });
    setUp({ isDesktop: true, wallet, invokeCommand: async () => answer });
    (elements.get("pick-native-keystore") as HTMLButtonElement).click();
    await settle();
    expect(state.pickedBackup).toBe('{"picked":1}');
    expect(elements.get("native-keystore-selection")!.textContent).toBe("Verschlüsselte Sicherung ausgewählt.");
    field("keystore-form", "keystore").required = false;
    field("keystore-form", "password").value = "wrong";
    submit("keystore-form");
    await settle();
    expect(statusText()).toBe("UNLOCK_FAILED: Password or encrypted keystore is invalid");
    expect(state.pickedBackup).toBe('{"picked":1}');
    expect(field("keystore-form", "password").value).toBe("wrong");

    answer = null;
    (elements.get("pick-native-keystore") as HTMLButtonElement).click();
    await settle();
    expect(state.pickedBackup).toBeNull();
    expect(statusText()).toBe("Dateiauswahl abgebrochen.");
    expect(isError()).toBe(false);

    answer = 42;
    (elements.get("pick-native-keystore") as HTMLButtonElement).click();
    await settle();
    expect(statusText()).toBe("Ungültige Sicherung aus der Dateiauswahl");
  });

  it("a successful import forgets the picked backup and reports it", async () => {
    const { wallet } = setUp({ isDesktop: true, invokeCommand: async () => "{\"k\":1}" });
    (elements.get("pick-native-keystore") as HTMLButtonElement).click();
    await settle();
    field("keystore-form", "keystore").required = false;
    field("keystore-form", "password").value = "pw";
    submit("keystore-form");
    await settle();
    expect(wallet.calls).toContain('import {"k":1}');
    expect(state.pickedBackup).toBeNull();
    expect(statusText()).toBe("Verschlüsselter Keystore importiert.");
  });

  it("without a backup the import names what is missing", async () => {
    setUp({ isDesktop: true });
    field("keystore-form", "keystore").required = false;
    field("keystore-form", "password").value = "pw";
    submit("keystore-form");
    await settle();
    expect(statusText()).toBe("Bitte zuerst eine verschlüsselte Sicherungsdatei auswählen");
  });
});

describe("secrets leave the page", () => {
  it("a failed phrase import empties the phrase field and shows the failure", async () => {
    const wallet = fakeWallet({
      importMnemonic: async () => {
        throw Object.assign(new Error("Recovery phrase is invalid"), { code: "INVALID_MNEMONIC" });
      },
    });
    setUp({ wallet });
    (form("mnemonic-form").elements.namedItem("mnemonic") as HTMLTextAreaElement).value = "abandon abandon wrong";
    field("mnemonic-form", "password").value = "a-long-password-1";
    submit("mnemonic-form");
    await settle();
    expect(statusText()).toBe("INVALID_MNEMONIC: Recovery phrase is invalid");
    expect((form("mnemonic-form").elements.namedItem("mnemonic") as HTMLTextAreaElement).value).toBe("");
  });

  it.each(["lock-wallet", "delete-wallet"])("%s empties every form that held a secret and forgets the picked backup", async (button) => {
    const { wallet } = setUp({ isDesktop: true, prompt: () => "DELETE", invokeCommand: async () => '{"k":1}' });
    (elements.get("pick-native-keystore") as HTMLButtonElement).click();
    await settle();
    const secrets: Array<[string, string]> = [
      ["create-form", "password"],
      ["create-form", "confirm"],
      ["mnemonic-form", "mnemonic"],
      ["mnemonic-form", "password"],
      ["keystore-form", "password"],
      ["unlock-form", "password"],
    ];
    for (const [formId, name] of secrets) {
      (form(formId).elements.namedItem(name) as HTMLInputElement).value = `typed into ${formId} ${name}`;
    }
    (elements.get(button) as HTMLButtonElement).click();
    await settle();
    expect(wallet.calls).toContain(button === "lock-wallet" ? "lock" : "delete");
    expect(secrets.map(([formId, name]) => (form(formId).elements.namedItem(name) as HTMLInputElement).value)).toEqual(secrets.map(() => ""));
    expect(state.pickedBackup).toBeNull();
    expect(elements.get("native-keystore-selection")!.textContent).toBe("");
  });
});

describe("create and the recovery dialog", () => {
  it("differing passwords keep the form", async () => {
    setUp();
    field("create-form", "password").value = "a-long-password-1";
    field("create-form", "confirm").value = "a-long-password-2";
    submit("create-form");
    await settle();
    expect(statusText()).toBe("Die Passwörter stimmen nicht überein.");
    expect(isError()).toBe(true);
    expect(field("create-form", "password").value).toBe("a-long-password-1");
  });

  it("shows the phrase once; Escape cannot close it; the tick enables closing, which wipes the phrase", async () => {
    setUp();
    field("create-form", "password").value = "a-long-password-1";
    field("create-form", "confirm").value = "a-long-password-1";
    submit("create-form");
    await settle();
    const dialog = elements.get("recovery-dialog") as HTMLDialogElement;
    const close = elements.get("close-recovery") as HTMLButtonElement;
    expect(dialog.open).toBe(true);
    expect(elements.get("recovery-phrase")!.textContent).toBe("one two three");
    expect(field("create-form", "password").value).toBe("");
    const cancel = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    dialog.close();
    expect(dialog.open).toBe(true);
    expect(close.disabled).toBe(true);
    const tick = elements.get("recovery-confirm") as HTMLInputElement;
    tick.click();
    expect(close.disabled).toBe(false);
    close.click();
    expect(dialog.open).toBe(false);
    expect(elements.get("recovery-phrase")!.textContent).toBe("");
    expect(tick.checked).toBe(false);
    expect(close.disabled).toBe(true);
    // The focus does not stay on the closed dialog's button: the view's heading takes it.
    expect(document.activeElement?.id).toBe("wallet-view-title");
  });
});

describe("a new wallet's phrase owed by a page that left", () => {
  const createWith = async (create: PageWallet["create"]) => {
    setUp({ wallet: fakeWallet({ create }), owedPhrase: createOwedRecoveryPhrase(window.localStorage) });
    field("create-form", "password").value = "a-long-password-1";
    field("create-form", "confirm").value = "a-long-password-1";
    submit("create-form");
    await settle();
  };
  const unlockNextPage = async (recoveryPhrase: string | null) => {
    document.body.innerHTML = body;
    elements = new Map([...document.querySelectorAll<HTMLElement>("[id]")].map((node) => [node.id, node]));
    setUp({ wallet: fakeWallet({ recoveryPhrase: () => recoveryPhrase }), owedPhrase: createOwedRecoveryPhrase(window.localStorage) });
    field("unlock-form", "password").value = "a-long-password-1";
    submit("unlock-form");
    await settle();
    await settle();
  };

  it("a create still saving when its page leaves owes the phrase; the next page's first unlock shows it until confirmed", async () => {
    await createWith(() => new Promise(() => undefined));
    expect(window.localStorage.getItem(OWED_PHRASE_KEY)).toBe("1");
    await unlockNextPage("ten words of the stored wallet");
    const dialog = elements.get("recovery-dialog") as HTMLDialogElement;
    expect(dialog.open).toBe(true);
    expect(elements.get("recovery-phrase")!.textContent).toBe("ten words of the stored wallet");
    expect(statusText()).toContain("noch nicht angezeigt");
    (elements.get("recovery-confirm") as HTMLInputElement).click();
    (elements.get("close-recovery") as HTMLButtonElement).click();
    expect(window.localStorage.getItem(OWED_PHRASE_KEY)).toBeNull();
  });

  it.each([
    ["a create that failed (nothing stored)", () => Promise.reject(new Error("Speichern des Keystores konnte nicht bestätigt werden")), "one two"],
    ["an owed phrase whose wallet has none in its keystore", () => new Promise<never>(() => undefined), null],
  ])("%s owes nothing: the unlock shows no dialog", async (_name, create, phrase) => {
    await createWith(create as PageWallet["create"]);
    await unlockNextPage(phrase);
    expect((elements.get("recovery-dialog") as HTMLDialogElement).open).toBe(false);
    expect(window.localStorage.getItem(OWED_PHRASE_KEY)).toBeNull();
  });
});

describe("create: the dialog is drawn before the wallet view behind it changes", () => {
  it("refreshes the view only once the dialog with the phrase has been painted", async () => {
    let painted!: () => void;
    const events: string[] = [];
    setUp({
      afterPaint: () => {
        events.push(`paint requested, dialog open: ${(elements.get("recovery-dialog") as HTMLDialogElement).open}`);
        return new Promise<void>((resolve) => (painted = resolve));
      },
      refreshWalletView: async () => {
        events.push("refresh");
      },
    });
    field("create-form", "password").value = "a-long-password-1";
    field("create-form", "confirm").value = "a-long-password-1";
    submit("create-form");
    await settle();
    expect(elements.get("recovery-phrase")!.textContent).toBe("one two three");
    expect(events).toEqual(["paint requested, dialog open: true"]);
    painted();
    await settle();
    expect(events).toEqual(["paint requested, dialog open: true", "refresh"]);
  });
});

describe("focus after the wallet view changes", () => {
  const click = (id: string) => () => (elements.get(id) as HTMLButtonElement).click();
  const fill = (formId: string, values: Record<string, string>) => () => {
    for (const [name, value] of Object.entries(values)) field(formId, name).value = value;
    submit(formId);
  };
  it.each([
    ["lock", "lock-wallet", "wallet-panel", click("lock-wallet")],
    ["unlock", "unlock-form", "unlock-panel", fill("unlock-form", { password: "a-long-password-1" })],
    ["phrase import", "mnemonic-form", "onboarding", fill("mnemonic-form", { mnemonic: "one two", password: "a-long-password-1" })],
    ["delete", "delete-wallet", "wallet-panel", click("delete-wallet")],
  ])("%s hides the focused control's panel; the view's title takes the focus", async (_name, control, panel, act) => {
    // The refresh hides the panel the action came from, as the real view does.
    setUp({ prompt: () => "DELETE", refreshWalletView: async () => void (elements.get(panel)!.hidden = true) });
    elements.get(panel)!.hidden = false;
    const target = elements.get(control)!;
    (target instanceof HTMLFormElement ? (target.querySelector("button[type=submit]") as HTMLElement) : target).focus();
    act();
    await settle();
    await settle();
    expect(document.activeElement?.id).toBe("wallet-view-title");
  });
});

// Inputs the wallet core accepts; the page checks them with the core's own rules before asking.
const RECIPIENT = "0x00000000000000000000000000000000000000aa";
const VALIDATOR = `qorvaloper1${"q".repeat(38)}`;

describe("transactions", () => {
  it("a declined transfer sends nothing and shows nothing", async () => {
    const confirm = vi.fn(() => false);
    const { wallet } = setUp({ confirm });
    field("send-form", "recipient").value = RECIPIENT;
    field("send-form", "amount").value = "1.5";
    submit("send-form");
    await settle();
    expect(confirm).toHaveBeenCalledWith(`1.5 QOR an ${RECIPIENT} senden? Diese Transaktion ist nicht umkehrbar.`);
    expect(wallet.calls.some((c) => c.startsWith("send"))).toBe(false);
    expect(statusText()).toBe("");
  });

  it("a confirmed transfer resets the form and ends with the balance texts", async () => {
    const { wallet } = setUp();
    field("send-form", "recipient").value = RECIPIENT;
    field("send-form", "amount").value = "1.5";
    submit("send-form");
    await settle();
    await settle();
    expect(wallet.calls).toContain(`send 1.5 ${RECIPIENT}`);
    expect(field("send-form", "amount").value).toBe("");
    expect(statusText()).toBe("Verbunden mit QOR Chain-ID 42801.");
    expect(elements.get("wallet-balance")!.textContent).toBe("1.5");
  });

  it("a broadcast whose confirmation is unknown names the hash, never a failure", async () => {
    setUp({ wallet: fakeWallet({ sendQOR: async () => ({ hash: "0xfeed", blockNumber: null, confirmation: "unknown" }) }) });
    field("send-form", "recipient").value = RECIPIENT;
    field("send-form", "amount").value = "1";
    submit("send-form");
    await settle();
    await settle();
    expect(statusText()).toBe(
      "Transaktion gesendet: 0xfeed. Ihre Bestätigung ist noch unbekannt; prüfe den Kontostand, bevor du erneut sendest.",
    );
    expect(isError()).toBe(false);
    expect(field("send-form", "amount").value).toBe("");
  });

  it("delegation and undelegation ask with amount, unit and validator", async () => {
    const confirm = vi.fn(() => false);
    setUp({ confirm });
    field("staking-form", "validator").value = VALIDATOR;
    field("staking-form", "amount").value = "3";
    submit("staking-form");
    (elements.get("undelegate-qor") as HTMLButtonElement).click();
    await settle();
    expect(confirm.mock.calls).toEqual([
      [`3 QOR an ${VALIDATOR} delegieren? Validator- und Slashing-Risiko wurden geprüft.`],
      [`3 QOR von ${VALIDATOR} lösen? Die Coins bleiben bis zum Ende der Unbonding-Zeit gesperrt.`],
    ]);
  });
});

describe("inputs checked before the question", () => {
  const send = (recipient: string, amount: string) => () => {
    field("send-form", "recipient").value = recipient;
    field("send-form", "amount").value = amount;
    submit("send-form");
  };
  const stake = (validator: string, amount: string, undelegate = false) => () => {
    field("staking-form", "validator").value = validator;
    field("staking-form", "amount").value = amount;
    if (undelegate) (elements.get("undelegate-qor") as HTMLButtonElement).click();
    else submit("staking-form");
  };
  const vote = (option: string, metadata: string) => () => {
    state.loadedProposal = { id: "7" } as PageState["loadedProposal"];
    field("governance-form", "proposalId").value = "7";
    (form("governance-form").elements.namedItem("voteOption") as HTMLSelectElement).innerHTML = `<option value="${option}" selected>x</option>`;
    field("governance-form", "metadata").value = metadata;
    submit("governance-form");
  };
  it.each<[string, () => void, string | null]>([
    ["a transfer of 0", send(RECIPIENT, "0"), "INVALID_AMOUNT: Amount must be positive"],
    ["a transfer of -1", send(RECIPIENT, "-1"), "INVALID_AMOUNT: Amount must be positive"],
    ["a transfer of 1e3", send(RECIPIENT, "1e3"), null],
    ["a transfer to a malformed address", send("0xRecipient", "1"), null],
    ["a delegation of 0", stake(VALIDATOR, "0"), "INVALID_AMOUNT: Amount must be positive"],
    ["a delegation to a malformed validator", stake("qorvaloper1example", "1"), "INVALID_VALIDATOR: Validator must be a lowercase qorvaloper address"],
    ["an undelegation of letters", stake(VALIDATOR, "abc", true), "INVALID_AMOUNT: Amount must be a valid QOR value with at most 18 decimals"],
    ["a vote with an unknown option", vote("maybe", ""), "INVALID_VOTE_OPTION: Vote option must be yes, abstain, no or no_with_veto"],
    ["a vote with 513 characters of metadata", vote("yes", "m".repeat(513)), "INVALID_VOTE_METADATA: Vote metadata must not exceed 512 characters"],
  ])("%s fails without a question and sends nothing", async (_name, act, shown) => {
    const confirm = vi.fn(() => true);
    const wallet = fakeWallet({
      delegateQOR: async () => Promise.reject(new Error("sent")),
      undelegateQOR: async () => Promise.reject(new Error("sent")),
      voteOnProposal: async () => Promise.reject(new Error("sent")),
    });
    setUp({ confirm, wallet });
    act();
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(wallet.calls.some((c) => c.startsWith("send"))).toBe(false);
    expect(isError()).toBe(true);
    if (shown !== null) expect(statusText()).toBe(shown);
    else expect(statusText()).not.toContain("sent");
  });
});

describe("governance", () => {
  it("a vote needs the loaded proposal of exactly that id", async () => {
    const confirm = vi.fn(() => false);
    setUp({ confirm });
    field("governance-form", "proposalId").value = "7";
    (elements.get("load-proposal") as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(statusText()).toBe("Governance-Proposal 7 auf QOR Chain-ID 42801 geladen.");
    const shown = elements.get("governance-proposal")!.textContent!.split("\n");
    expect(shown).toHaveLength(13);
    expect(shown[1]).toBe("Status: Abstimmung läuft");
    expect(shown[9]).toBe("Quorum: 33,4 %");
    expect(shown[12]).toBe("Metadaten: keine");
    submit("governance-form");
    await settle();
    expect(confirm).toHaveBeenCalledWith("Stimme „Ja“ für Proposal 7 verbindlich abgeben?");
    field("governance-form", "proposalId").value = "07";
    submit("governance-form");
    await settle();
    expect(statusText()).toBe("Proposal vor der Abstimmung erneut laden und prüfen.");
    expect(confirm).toHaveBeenCalledTimes(1);
  });

  it("a failed load forgets the proposal", async () => {
    setUp({ wallet: fakeWallet({ getGovernanceProposal: async () => Promise.reject(Object.assign(new Error("Choose"), { code: "NETWORK_IDENTITY_REQUIRED" })) }) });
    state.loadedProposal = { id: "7" } as PageState["loadedProposal"];
    field("governance-form", "proposalId").value = "7";
    (elements.get("load-proposal") as HTMLButtonElement).click();
    await settle();
    expect(state.loadedProposal).toBeNull();
    expect(elements.get("governance-proposal")!.textContent).toBe("Vorschlag konnte nicht geladen werden.");
    expect(statusText()).toMatch(/^Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung/);
  });
});

describe("settings and backups", () => {
  it("stores only a node address the wallet accepted", async () => {
    const wallet = fakeWallet({
      setRpcUrl: (url) => {
        if (url.startsWith("http://rpc")) throw Object.assign(new Error("Remote RPC endpoints must use HTTPS"), { code: "INSECURE_RPC" });
      },
    });
    const cancel = vi.fn();
    setUp({ wallet, gameLogin: { cancel } });
    const rpc = elements.get("rpc-url") as HTMLInputElement;
    rpc.value = "http://rpc.example";
    (elements.get("save-rpc") as HTMLButtonElement).click();
    await settle();
    expect(cancel).toHaveBeenCalledWith("NETWORK_MISMATCH");
    expect(window.localStorage.getItem("qor.wallet.rpc")).toBeNull();
    expect(statusText()).toBe("INSECURE_RPC: Remote RPC endpoints must use HTTPS");
    rpc.value = "https://rpc.example";
    (elements.get("save-rpc") as HTMLButtonElement).click();
    await settle();
    expect(window.localStorage.getItem("qor.wallet.rpc")).toBe("https://rpc.example");
  });

  it("exports the backup under the address's file name", async () => {
    const exportKeystoreBackup = vi.fn(async () => false);
    setUp({ exportKeystoreBackup });
    (elements.get("export-keystore") as HTMLButtonElement).click();
    await settle();
    expect(exportKeystoreBackup).toHaveBeenCalledWith("{}", { filename: "qor-keystore-0xAddr.json" });
    expect(statusText()).toBe("Backup-Speicherung abgebrochen.");
  });

  it("the legacy copy buttons do nothing in the browser and need DELETE on the desktop", async () => {
    window.localStorage.setItem("qor.wallet.keystore.v1", "{\"legacy\":1}");
    const prompt = vi.fn(() => "DELETE");
    setUp({ prompt });
    (elements.get("clear-legacy-keystore") as HTMLButtonElement).click();
    await settle();
    expect(prompt).not.toHaveBeenCalled();
    document.body.innerHTML = body;
    elements = new Map([...document.querySelectorAll<HTMLElement>("[id]")].map((node) => [node.id, node]));
    setUp({ prompt, isDesktop: true });
    (elements.get("clear-legacy-keystore") as HTMLButtonElement).click();
    await settle();
    expect(window.localStorage.getItem("qor.wallet.keystore.v1")).toBeNull();
    expect(statusText()).toBe("Browserkopie entfernt. Der Betriebssystem-Schlüsselspeicher bleibt erhalten.");
  });
});
