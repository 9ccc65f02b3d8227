// The game-login review panel: shows the login session's state and carries its three buttons.
import {
  createGameLoginSession,
  type GameLaunchReading,
  type GameLoginPhase,
  type GameLoginState,
  type GameLoginWallet,
} from "../../features/games/game-login-session.ts";

export const gameLoginPhaseTexts: Readonly<Record<GameLoginPhase, string>> = Object.freeze({
  waiting: "Warte auf die Anfrage des geöffneten Spiels.",
  share: "Prüfe Spiel und Netzwerk. Erst nach deiner Zustimmung wird die Wallet-Adresse geteilt.",
  sharing: "Wallet-Sitzung und freigegebenes RPC-Netz werden geprüft …",
  challenge: "Adresse geteilt. Warte auf die kurzlebige Anmeldungsnachricht des Spiels.",
  sign: "Prüfe die vollständige Nachricht. Diese Zustimmung signiert ausschließlich diese Anmeldung.",
  signing: "Anmeldung wird signiert und das Netzwerk erneut geprüft …",
  complete: "Anmeldungsnachweis an das Spiel gesendet. Diese Wallet-Verbindung ist beendet.",
  cancelled: "Anmeldung beendet. Für einen neuen Versuch im Spiel erneut verbinden.",
  unavailable:
    "Game-Login ist hier nicht verfügbar. Der Popup-Transport benötigt die Web-Wallet; Desktop und Android besitzen dafür noch keine Anbindung.",
});

const NOTHING = "–";
const ACCOUNT_NOT_SHARED = "Wird erst nach Zustimmung geteilt.";
const NO_MESSAGE = "Noch keine Anmeldungsnachricht.";
const FINAL_PHASES: ReadonlySet<GameLoginPhase> = new Set(["complete", "cancelled", "unavailable"]);

export interface GameLoginPanelOptions {
  wallet: GameLoginWallet;
  elements: ReadonlyMap<string, HTMLElement>;
  launch: GameLaunchReading;
  window?: Window;
  isNative: boolean;
}

export interface GameLoginPanel {
  cancel(code?: string): void;
  refresh(): void;
}

const idlePanel: GameLoginPanel = Object.freeze({ cancel: () => undefined, refresh: () => undefined });

export function createGameLoginPanel(options: GameLoginPanelOptions): GameLoginPanel {
  const { wallet, elements, launch, isNative } = options;
  const win = options.window ?? window;
  const panel = elements.get("game-login-panel");
  if (launch === null || launch === undefined || panel === undefined) return idlePanel;
  panel.hidden = false;

  const el = (id: string) => elements.get(id);
  const setText = (id: string, text: string) => {
    const node = el(id);
    if (node) node.textContent = text;
  };
  const setDisabled = (id: string, disabled: boolean) => {
    const node = el(id) as HTMLButtonElement | undefined;
    if (node) node.disabled = disabled;
  };
  const gameOrigin = "launch" in launch ? launch.launch.gameOrigin : null;
  let current: GameLoginState = { phase: "waiting" };

  const render = () => {
    const state = current;
    const phaseText = gameLoginPhaseTexts[state.phase] ?? gameLoginPhaseTexts.cancelled;
    setText("game-login-status", state.code === undefined ? phaseText : `${phaseText} (${state.code})`);
    const context = state.context ?? null;
    setText("game-login-origin", context?.origin ?? gameOrigin ?? NOTHING);
    setText("game-login-game", context?.gameId ?? NOTHING);
    setText(
      "game-login-network",
      context === null ? NOTHING : `${JSON.stringify(context.networkIdentity, null, 2)}\nSHA256 ${context.networkIdentitySha256}`,
    );
    setText("game-login-account", state.account ?? ACCOUNT_NOT_SHARED);
    setText("game-login-message", state.message ?? NO_MESSAGE);
    setText("game-login-expires", state.expiresAt ?? NOTHING);
    setDisabled("game-login-share", !(state.phase === "share" && wallet.isUnlocked));
    setDisabled("game-login-sign", !(state.phase === "sign" && wallet.isUnlocked));
    setDisabled("game-login-deny", FINAL_PHASES.has(state.phase));
  };

  const ended = (code: string): GameLoginPanel => {
    current = { phase: "cancelled", code };
    render();
    return Object.freeze({ cancel: () => undefined, refresh: render });
  };
  if ("error" in launch) return ended(launch.error);

  let session;
  try {
    session = createGameLoginSession({
      window: win,
      launch: launch.launch,
      wallet,
      isNative,
      closeWindow: () => win.close(),
      onState: (state) => {
        current = state;
        render();
      },
    });
  } catch {
    return ended("INVALID_REQUEST");
  }
  const live = session;
  el("game-login-share")?.addEventListener("click", () => void live.shareAccount());
  el("game-login-sign")?.addEventListener("click", () => void live.approveSignature());
  el("game-login-deny")?.addEventListener("click", () => live.deny());
  render();

  return Object.freeze({
    cancel: (code?: string) => live.cancel(code),
    refresh: () => {
      live.refresh();
      render();
    },
  });
}
