// Hash navigation of the wallet page: shows one of seven views at a time, only through `hidden`
// and the `data-wallet-*` marks, and the locked notice on views that need an unlocked wallet.

export interface WalletPage {
  readonly title: string;
  readonly description: string;
}

const page = (title: string, description: string): WalletPage => Object.freeze({ title, description });

// Key order is the order of the sidebar links.
export const walletPages = Object.freeze({
  overview: page("Übersicht", "Dein Wallet und die nächsten Schritte auf einen Blick."),
  transfer: page("Transfer", "QOR senden. Empfänger, Betrag und Freigabe in einem eigenen Bereich."),
  staking: page("Staking", "Delegationen verwalten und Governance-Vorschläge bewusst prüfen."),
  nfts: page("NFTs", "Deine Sammlung, Transfers und Marketplace-Angebote."),
  rewards: page("Rewards", "Reward-Ansprüche prüfen und ihre Auszahlung selbst bestätigen."),
  mining: page("Mining", "Arbeitsnachweise und Contributor-Jobs nur mit deiner ausdrücklichen Zustimmung."),
  settings: page("Einstellungen", "Netzwerkverbindung, Wallet-Sicherung und verfügbare Updates."),
});

export type WalletPageKey = keyof typeof walletPages;

export const lockedPages: ReadonlySet<WalletPageKey> = new Set<WalletPageKey>(["transfer", "staking", "nfts", "rewards"]);

const NAVIGATION_ERROR = "Incomplete wallet navigation";
const NARROW_SCREEN = "(max-width: 48rem)";
const FRAGMENT_PREFIX = "#wallet-";

// Own keys only: "constructor" or "toString" must never pass as a page.
export function isWalletPageKey(value: unknown): value is WalletPageKey {
  return typeof value === "string" && Object.hasOwn(walletPages, value);
}

const pageFragments: ReadonlySet<string> = new Set(Object.keys(walletPages).map((key) => FRAGMENT_PREFIX + key));

export function pageFromHash(hash?: string | null): WalletPageKey {
  const match = /^#wallet-([a-z]+)$/.exec(hash ?? "");
  const key = match?.[1];
  return isWalletPageKey(key) ? key : "overview";
}

export interface WalletNavigationOptions {
  document?: Document;
  window?: Window;
  MutationObserver?: typeof MutationObserver;
}

export interface WalletNavigation {
  navigate(key: string): boolean;
  readonly current: WalletPageKey;
  destroy(): void;
}

export function createWalletNavigation(options: WalletNavigationOptions = {}): WalletNavigation {
  const win = options.window ?? window;
  const doc = options.document ?? win.document;
  const Observer =
    "MutationObserver" in options
      ? options.MutationObserver
      : ((win as Window & typeof globalThis).MutationObserver ?? globalThis.MutationObserver);

  const routeLinks = [...doc.querySelectorAll<HTMLElement>("[data-wallet-route]")];
  const goLinks = [...doc.querySelectorAll<HTMLElement>("[data-wallet-go]")];
  const pageParts = [...doc.querySelectorAll<HTMLElement>("[data-wallet-page]")];
  const byId = (id: string) => doc.getElementById(id);
  const title = byId("wallet-view-title");
  const description = byId("wallet-view-description");
  const panel = byId("wallet-panel");
  const lockedView = byId("wallet-locked-view");
  const entryLayout = byId("wallet-entry-layout");
  const workspace = byId("wallet-workspace");
  const onboarding = byId("onboarding");
  const unlockPanel = byId("unlock-panel");
  const menuToggle = byId("wallet-menu-toggle");
  const menuList = byId("wallet-primary-navigation");
  const narrow = typeof win.matchMedia === "function" ? win.matchMedia(NARROW_SCREEN) : null;

  const routeKeys = routeLinks.map((link) => link.getAttribute("data-wallet-route"));
  if (
    !title ||
    !description ||
    !panel ||
    !lockedView ||
    routeLinks.length !== 7 ||
    new Set(routeKeys).size !== 7 ||
    !routeKeys.every(isWalletPageKey) ||
    !pageParts.every((part) => isWalletPageKey(part.getAttribute("data-wallet-page")))
  ) {
    throw new Error(NAVIGATION_ERROR);
  }

  let current = pageFromHash(win.location.hash);
  const removers: Array<() => void> = [];
  const listen = (target: EventTarget, type: string, handler: (event: Event) => void) => {
    target.addEventListener(type, handler);
    removers.push(() => target.removeEventListener(type, handler));
  };

  const setMenu = (open: boolean) => {
    if (!menuToggle || !menuList) return;
    const hide = Boolean(narrow?.matches) && !open;
    menuList.hidden = hide;
    menuToggle.setAttribute("aria-expanded", hide ? "false" : "true");
  };

  const shown = (element: HTMLElement | null) => element !== null && !element.hidden;

  const updateLockedView = () => {
    lockedView.hidden = !(lockedPages.has(current) && panel.hidden);
    entryLayout?.setAttribute("data-wallet-entry", shown(onboarding) || shown(unlockPanel) ? "true" : "false");
  };

  const render = (focus: boolean) => {
    workspace?.setAttribute("data-wallet-view", current);
    for (const part of pageParts) part.hidden = part.getAttribute("data-wallet-page") !== current;
    for (const link of routeLinks) {
      if (link.getAttribute("data-wallet-route") === current) link.setAttribute("aria-current", "page");
      else link.removeAttribute("aria-current");
    }
    title.textContent = walletPages[current].title;
    description.textContent = walletPages[current].description;
    setMenu(false);
    updateLockedView();
    if (focus) title.focus();
  };

  const navigate = (key: string): boolean => {
    if (!isWalletPageKey(key)) return false;
    const fragment = FRAGMENT_PREFIX + key;
    if (win.location.hash !== fragment) win.history.pushState(null, "", fragment);
    current = key;
    render(true);
    return true;
  };

  const onLinkClick = (event: Event) => {
    const click = event as MouseEvent;
    if (click.defaultPrevented || click.button !== 0) return;
    if (click.metaKey || click.ctrlKey || click.shiftKey || click.altKey) return;
    const link = event.currentTarget as HTMLElement;
    const key = link.getAttribute("data-wallet-route") ?? link.getAttribute("data-wallet-go");
    if (!isWalletPageKey(key)) return;
    event.preventDefault();
    navigate(key);
  };
  for (const link of new Set([...routeLinks, ...goLinks])) listen(link, "click", onLinkClick);

  // Fragments that name no view (the skip link, in-page anchors, game launches) leave the view alone.
  const onHistory = () => {
    const hash = win.location.hash;
    if (hash !== "" && !pageFragments.has(hash)) return;
    current = pageFromHash(hash);
    render(true);
  };
  listen(win, "popstate", onHistory);
  listen(win, "hashchange", onHistory);

  if (menuToggle && menuList) {
    listen(menuToggle, "click", () => setMenu(menuList.hidden));
    listen(menuList, "keydown", (event) => {
      if ((event as KeyboardEvent).key !== "Escape" || !narrow?.matches) return;
      event.preventDefault();
      setMenu(false);
      menuToggle.focus();
    });
    if (narrow) listen(narrow, "change", () => setMenu(false));
  }

  let observer: MutationObserver | null = null;
  if (Observer) {
    observer = new Observer(updateLockedView);
    for (const watched of [panel, onboarding, unlockPanel]) {
      if (watched) observer.observe(watched, { attributes: true, attributeFilter: ["hidden"] });
    }
  }

  render(false);

  return {
    navigate,
    get current() {
      return current;
    },
    destroy() {
      for (const remove of removers.splice(0)) remove();
      observer?.disconnect();
      observer = null;
    },
  };
}
