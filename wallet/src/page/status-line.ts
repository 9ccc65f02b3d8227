// The page's one status line and the two helpers every page action reports through.

export const IDENTITY_REQUIRED_TEXT =
  "Diese Wallet-Version hat noch keine freigegebene Netzwerkverbindung. Lade unter Einstellungen → Wallet aktualisieren die aktuelle Version; deine gespeicherte Wallet bleibt erhalten.";

export type SetStatus = (text: string, error?: boolean) => void;
export type ShowError = (failure: unknown) => void;
export type WithBusy = (button: HTMLButtonElement | null | undefined, action: () => Promise<unknown>) => Promise<void>;

export interface StatusLine {
  readonly setStatus: SetStatus;
  readonly showError: ShowError;
  readonly withBusy: WithBusy;
}

/** The text a failure shows as: "{code}: {message}", the message alone, or the failure's own text. */
export function describeFailure(failure: unknown): string {
  const code = readMember(failure, "code");
  if (code === "NETWORK_IDENTITY_REQUIRED") return IDENTITY_REQUIRED_TEXT;
  const message = readMember(failure, "message");
  // Only a non-empty text counts as a code: platform errors such as DOMException carry numeric ones.
  if (typeof code === "string" && code !== "") {
    const text = typeof message === "string" ? message : "";
    // Messages that already start with their code (NetworkIdentityError forms them so) stay as they are.
    if (text === "" || text === code) return code;
    if (text.startsWith(`${code}: `)) return text;
    return `${code}: ${text}`;
  }
  if (typeof message === "string" && message !== "") return message;
  return String(failure);
}

function readMember(value: unknown, name: "code" | "message"): unknown {
  if (value === null || (typeof value !== "object" && typeof value !== "function")) return undefined;
  try {
    return (value as Record<string, unknown>)[name];
  } catch {
    return undefined;
  }
}

export function createStatusLine(output: HTMLElement | null | undefined): StatusLine {
  const setStatus: SetStatus = (text, error = false) => {
    if (!output) return;
    output.textContent = text;
    output.classList.toggle("error", error);
  };
  const showError: ShowError = (failure) => setStatus(describeFailure(failure), true);
  const withBusy: WithBusy = async (button, action) => {
    const hadFocus = button !== undefined && button !== null && button.ownerDocument.activeElement === button;
    if (button) button.disabled = true;
    try {
      await action();
    } catch (failure) {
      showError(failure);
    } finally {
      if (button) {
        button.disabled = false;
        // WebKit drops the focus of a button while it is disabled (a native dialog open meanwhile, a
        // long derivation); the button takes it back unless the action moved it elsewhere or hid the button.
        const active = button.ownerDocument.activeElement;
        if (hadFocus && (active === null || active === button.ownerDocument.body) && button.closest("[hidden]") === null) button.focus();
      }
    }
  };
  return Object.freeze({ setStatus, showError, withBusy });
}
