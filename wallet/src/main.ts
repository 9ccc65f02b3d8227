// The wallet page's main module: navigation first, then the start-up wiring in its fixed order.

import { initMarketplaceLinks } from "./page/marketplace/marketplace-destination";
import { createWalletNavigation } from "./page/navigation";
import { buildNetwork } from "./page/build-config";
import { checkConnection } from "./page/connection-check";
import { createDesktopStartCard } from "./page/desktop-start-card";
import { applyServiceEndpoints, isLoopbackHost, resolveEndpoint } from "./page/endpoints";
import { warmUpLayout } from "./page/layout-warm-up";
import { afterNextPaint } from "./page/next-paint";
import { registerNativeKeystorePick, registerPageActions, RPC_STORAGE_KEY, type PageActions, type PageState } from "./page/page-actions";
import { createStatusLine } from "./page/status-line";
import { createUpdateHooks } from "./page/update-hooks";
import { createRefreshWalletView, showStoreUnknown } from "./page/wallet-view";
import { createOwedRecoveryPhrase } from "./page/owed-recovery-phrase";
import { registerWalletKeyDerivation, warmUpKeyDerivation } from "./core/key-derivation";
import { validateNetworkIdentity, type NetworkIdentity } from "./base/network-identity";
import { WalletCore } from "./core/wallet-core";
import { ContributorController } from "./features/contributor/controller";
import { createContributorPanel } from "./page/contributor/panel";
import { createGameLoginPanel } from "./page/games/game-login-panel";
import { readGameConnectLaunch } from "./features/games/game-login-session";
import { createItemGrantPanel } from "./page/games/item-grant-panel";
import { readItemGrantLaunch } from "./features/games/item-grant-session";
import { createNftPage } from "./page/marketplace/nft-page";
import { createRewardsView } from "./page/rewards/rewards-view";
import { createMiningPage } from "./page/mining/mining-page";
import { createNativeUpdatePanel } from "./page/updates/native-update-panel";
import { createWebUpdateNotice } from "./page/updates/web-update-notice";
import { invokeCommand, isDesktopShell } from "./base/desktop-bridge";
import { createKeystoreStorage } from "./features/keystore/create-keystore-storage";
import type { StoreWait } from "./features/keystore/native-keystore";
import { exportKeystoreBackup } from "./features/keystore/export-keystore-backup";
import { refuseFraming } from "./page/framed-page";
import { registerCloseGuard } from "./page/close-guard";

const DEFAULT_LOCAL_RPC = "http://127.0.0.1:8545";
const NO_NETWORK_TEXT = "Netzwerk nicht eingerichtet. Verwende für Netzwerkfunktionen eine Wallet-Version für dein freigegebenes Netzwerk.";

function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readStored(storage: Storage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function buildElements(): Map<string, HTMLElement> {
  const elements = new Map<string, HTMLElement>();
  // A repeated id: the last element wins.
  for (const node of document.querySelectorAll<HTMLElement>("[id]")) elements.set(node.id, node);
  return elements;
}

async function startWallet(): Promise<void> {
  const isDesktop = isDesktopShell();
  const storage = pageStorage();
  // The desktop shell serves the page from its own scheme on the host "localhost"; that is no loopback
  // page, so the loopback defaults of the web build stay out of the desktop window.
  const hostname = isDesktop ? "" : window.location.hostname || "localhost";
  const approvedIdentity: NetworkIdentity | null =
    buildNetwork.networkIdentity === null ? null : validateNetworkIdentity(buildNetwork.networkIdentity);

  // 1. Game launches leave the address before anything else reads it.
  const gameLaunch = readGameConnectLaunch();
  const itemGrantLaunch = readItemGrantLaunch();

  // 2. The element map.
  const elements = buildElements();
  const el = <T extends HTMLElement = HTMLElement>(id: string) => elements.get(id) as T | undefined;
  const status = createStatusLine(el("status"));
  const { setStatus, showError, withBusy } = status;
  const state: PageState = { pickedBackup: null, loadedProposal: null };

  // 3. Web update card and link only in the browser.
  for (const id of ["web-wallet-updates", "web-wallet-update-link"]) {
    const node = el(id);
    if (node) node.hidden = isDesktop;
  }

  // 4. The desktop picks backups through the native dialog instead of a file field.
  if (isDesktop) {
    const fileField = el<HTMLFormElement>("keystore-form")?.elements.namedItem("keystore") as HTMLInputElement | null | undefined;
    if (fileField) {
      fileField.hidden = true;
      fileField.disabled = true;
      fileField.required = false;
    }
    for (const id of ["pick-native-keystore", "native-keystore-selection"]) {
      const node = el(id);
      if (node) node.hidden = false;
    }
  }
  registerNativeKeystorePick({ elements, status, state, invokeCommand });

  // 5. Node address.
  const rpcUrl = resolveEndpoint({
    saved: readStored(storage, RPC_STORAGE_KEY),
    configured: buildNetwork.defaultRpcUrl,
    fallback: isLoopbackHost(hostname) ? DEFAULT_LOCAL_RPC : null,
    hostname,
  });
  const rpcField = el<HTMLInputElement>("rpc-url");
  if (rpcField) {
    rpcField.value = rpcUrl ?? "";
    rpcField.placeholder = "Netzwerkverbindung noch nicht eingerichtet";
  }

  // 6. Service endpoints.
  applyServiceEndpoints({ elements, storage, hostname, endpoints: buildNetwork.serviceEndpoints, networkIdentity: approvedIdentity });

  // What the key store waits for reaches the status line; while it cannot tell whether a wallet is
  // stored, the view offers neither set-up nor unlock, and once it has answered the view follows it.
  let storeUnknown = false;
  const reportStore = (text: string, wait: StoreWait) => {
    setStatus(text, wait === "unreachable");
    if (wait === "unknown" || wait === "unreachable") {
      storeUnknown = true;
      showStoreUnknown(elements, wallet.isUnlocked);
    } else if (wait === "answered" && storeUnknown) {
      storeUnknown = false;
      void refreshWalletView().catch(showError);
    }
  };
  const owedPhrase = createOwedRecoveryPhrase(storage);

  // 7. The wallet core. A stored address that it refuses (changed outside the page) must not stop
  // the start-up: the wallet starts without a node and the settings can correct it.
  const walletOptions = {
    storage: createKeystoreStorage({ report: reportStore }),
    networkIdentity: approvedIdentity,
    itemGrantTrust: buildNetwork.itemGrantTrust ?? null,
    itemGrantMode: isDesktop ? ("unsupported-native" as const) : ("web" as const),
  };
  let wallet: WalletCore;
  let refusedRpc: unknown = null;
  try {
    wallet = new WalletCore({ ...walletOptions, rpcUrl });
  } catch (failure) {
    if (rpcUrl === null) throw failure;
    refusedRpc = failure;
    wallet = new WalletCore({ ...walletOptions, rpcUrl: null });
  }
  if (isDesktop) registerCloseGuard({ window, wallet, recoveryDialog: el<HTMLDialogElement>("recovery-dialog") ?? null });

  // 8. Game panels.
  const gameLogin = createGameLoginPanel({ wallet, elements, launch: gameLaunch, isNative: isDesktop });
  const itemGrant = createItemGrantPanel({ wallet, elements, launch: itemGrantLaunch, isNative: isDesktop });

  // 9. Header network status for a build without an approved identity.
  const networkStatus = el("network-identity-status");
  if (networkStatus && approvedIdentity === null) networkStatus.textContent = NO_NETWORK_TEXT;

  // 10. Controllers; the native update panel asks for the update status at once.
  const contributor = new ContributorController();
  const contributorPanel = createContributorPanel({ elements, controller: contributor, wallet, storage, setStatus, showError });
  const { stopContributor } = contributorPanel;
  const nftsPage = createNftPage({ wallet, elements, withBusy, setStatus });
  const miningPage = createMiningPage({ wallet, elements, setStatus });

  const refreshWalletView = createRefreshWalletView({
    elements,
    wallet,
    isDesktop,
    storage,
    panels: [gameLogin, itemGrant],
    onNoWallet: () => owedPhrase.noWallet(),
    // The rewards view exists from step 11 on; the first refresh runs only at step 13.
    forgetUnlockedState: () => {
      nftsPage.clearQuote();
      state.loadedProposal = null;
      rewards.resetRewardState();
    },
  });
  const { prepareInstall, prepareReload } = createUpdateHooks({
    body: document.body,
    wallet,
    gameLogin,
    itemGrant,
    stopContributor,
    miningPage,
    refreshWalletView,
    showLocked: () => {
      const badge = el("lock-state");
      if (badge) badge.textContent = "Gesperrt";
      const panel = el("wallet-panel");
      if (panel) panel.hidden = true;
    },
  });
  const nativeUpdatePanel = createNativeUpdatePanel({ elements, withBusy, setStatus, prepareInstall });

  // 11. Page actions and the rewards view's handlers.
  // The rewards view reloads the balance through the page actions, registered right after it.
  let pageActions: PageActions | null = null;
  const rewards = createRewardsView({
    wallet,
    elements,
    withBusy,
    setStatus,
    storage,
    confirm: (question) => window.confirm(question),
    loadBalance: () => pageActions?.loadBalance() ?? Promise.resolve(),
  });
  pageActions = registerPageActions({
    elements,
    wallet,
    status,
    state,
    isDesktop,
    storage,
    confirm: (question) => window.confirm(question),
    prompt: (question) => window.prompt(question),
    invokeCommand,
    exportKeystoreBackup,
    refreshWalletView,
    afterPaint: () => afterNextPaint(window),
    gameLogin,
    itemGrant,
    nftsPage,
    rewards,
    owedPhrase,
  });

  // 12. Contributor panel wiring.
  contributorPanel.register({ document, window });

  if (refusedRpc !== null) showError(refusedRpc);

  // 13. The first view refresh, then the installed version's health confirmation.
  let refreshed = false;
  try {
    await refreshWalletView();
    refreshed = true;
  } catch (failure) {
    showError(failure);
  }
  try {
    const panel = await nativeUpdatePanel;
    if (panel && refreshed) await panel.confirmHealth();
  } catch (failure) {
    showError(failure);
  }

  // 14. Offline notice.
  const updateOfflineNotice = () => {
    const notice = el("offline-notice");
    if (notice) notice.hidden = isDesktop || navigator.onLine;
  };
  updateOfflineNotice();
  window.addEventListener("online", updateOfflineNotice);
  window.addEventListener("offline", updateOfflineNotice);

  // 15. Web update notice, only for a browser page served over http(s).
  const notice = el("web-update-notice");
  const reloadButton = el<HTMLButtonElement>("web-update-reload");
  if (!isDesktop && "serviceWorker" in navigator && /^https?:$/.test(window.location.protocol) && notice && reloadButton) {
    // A refused registration leaves the page without a notice, and says nothing.
    createWebUpdateNotice({
      serviceWorker: navigator.serviceWorker,
      notice,
      button: reloadButton,
      reload: () => window.location.reload(),
      setStatus,
      prepareReload,
    }).catch(() => undefined);
  }

  // 16. Desktop start card.
  createDesktopStartCard({ document, window, isDesktop, identity: approvedIdentity, checkConnection });

  // Once the start-up has been drawn: the first layout of the wallet panel and of the recovery
  // dialog, while the page is idle rather than when create, import or unlock shows them.
  void afterNextPaint(window).then(() => {
    const walletPanel = el("wallet-panel");
    if (walletPanel?.hidden) warmUpLayout(walletPanel);
    const dialog = el<HTMLDialogElement>("recovery-dialog");
    if (dialog && !dialog.open) warmUpLayout(dialog);
  });
}

// A start-up that fails says why on the status line instead of leaving a page that does nothing.
function showStartupFailure(failure: unknown): void {
  createStatusLine(document.getElementById("status")).showError(failure);
}

// Inside another page's frame nothing of the wallet starts; the page shows why.
if (typeof document !== "undefined" && typeof window !== "undefined" && !refuseFraming(window)) {
  try {
    // Before any module can derive a key or put another derivation in the library's place.
    registerWalletKeyDerivation();
    warmUpKeyDerivation();
    // The navigation comes first; a markup that fails its check ends the page's start-up here.
    createWalletNavigation();
    initMarketplaceLinks({ document, hostname: window.location.hostname });
    startWallet().catch(showStartupFailure);
  } catch (failure) {
    showStartupFailure(failure);
  }
}
