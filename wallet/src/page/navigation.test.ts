// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createWalletNavigation, lockedPages, pageFromHash, walletPages, type WalletNavigation } from "./navigation";

const keys = Object.keys(walletPages);

// The smallest markup the navigation accepts, with every optional part present.
function fixture(): void {
  document.body.innerHTML = `
    <button id="wallet-menu-toggle" type="button" aria-expanded="false">Bereiche</button>
    <nav id="wallet-primary-navigation">
      ${keys.map((key) => `<a href="#wallet-${key}" data-wallet-route="${key}">${key}</a>`).join("")}
      <a id="plain-go" href="#somewhere" data-wallet-go="nowhere">plain</a>
    </nav>
    <h1 id="wallet-view-title" tabindex="-1">Übersicht</h1>
    <p id="wallet-view-description"></p>
    <main id="wallet-workspace" tabindex="-1">
      <section class="network-card" data-wallet-page="settings" hidden></section>
      <div id="wallet-entry-layout" data-wallet-entry="true" data-wallet-page="overview">
        <section id="onboarding"></section>
        <section id="unlock-panel" hidden></section>
      </div>
      <section id="wallet-locked-view" hidden></section>
      <div id="wallet-panel" hidden>
        <div id="dashboard" data-wallet-page="overview"></div>
        <section id="transfer-section" data-wallet-page="transfer"></section>
        <section id="custody-section" data-wallet-page="settings"></section>
        <a id="go-transfer" href="#wallet-transfer" data-wallet-go="transfer">Transfer</a>
      </div>
      <div class="mining-layout" data-wallet-page="mining" hidden></div>
    </main>`;
}

const $ = (id: string) => document.getElementById(id) as HTMLElement;
const settle = () => new Promise((done) => setTimeout(done, 0));

// A window of our own: happy-dom fires hashchange on pushState, which no browser does.
interface FakeWindow extends EventTarget {
  location: { hash: string };
  history: { pushState: ReturnType<typeof vi.fn> };
  matchMedia?: (query: string) => MediaQueryList;
}
let win: FakeWindow;
function setHash(hash: string): void {
  win.location.hash = hash;
}
function create(options: { MutationObserver?: typeof MutationObserver } = {}): WalletNavigation {
  navigation = createWalletNavigation({ window: win as unknown as Window, document, ...options });
  return navigation;
}

function shownParts(): string[] {
  return [...document.querySelectorAll<HTMLElement>("[data-wallet-page]")]
    .filter((part) => !part.hidden)
    .map((part) => part.getAttribute("data-wallet-page") ?? "");
}

let navigation: WalletNavigation | undefined;

beforeEach(() => {
  const target = new EventTarget() as FakeWindow;
  target.location = { hash: "" };
  target.history = {
    pushState: vi.fn((_state: unknown, _title: string, url: string) => {
      target.location.hash = url;
    }),
  };
  win = target;
  fixture();
});

afterEach(() => {
  navigation?.destroy();
  navigation = undefined;
  vi.restoreAllMocks();
});

describe("pageFromHash", () => {
  it.each([
    [undefined, "overview"],
    ["", "overview"],
    ["#wallet-transfer", "transfer"],
    ["#wallet-Transfer", "overview"],
    ["#wallet-", "overview"],
    ["#wallet-constructor", "overview"],
    ["#wallet-__proto__", "overview"],
    ["#wallet-toString", "overview"],
    ["#wallet-mining?x", "overview"],
    ["#wallet-mining ", "overview"],
    ["wallet-mining", "overview"],
    ["#qor-game-connect=eyJhIjoxfQ", "overview"],
    ["#qor-game-item-grant=eyJhIjoxfQ", "overview"],
    ["#wallet-settings", "settings"],
  ])("%j gives %s", (hash, page) => {
    expect(pageFromHash(hash)).toBe(page);
  });

  it("has the seven pages in sidebar order and four locked ones", () => {
    expect(keys).toEqual(["overview", "transfer", "staking", "nfts", "rewards", "mining", "settings"]);
    expect([...lockedPages].sort()).toEqual(["nfts", "rewards", "staking", "transfer"]);
    expect(Object.isFrozen(walletPages) && Object.isFrozen(walletPages.overview)).toBe(true);
  });
});

describe("first render", () => {
  it.each([
    ["", "overview"],
    ["#wallet-Transfer", "overview"],
    ["#wallet-", "overview"],
    ["#wallet-constructor", "overview"],
    ["#qor-game-connect=abc", "overview"],
    ["#qor-game-item-grant=abc", "overview"],
    ["#wallet-mining", "mining"],
    ["#wallet-settings", "settings"],
  ])("opening with %j shows %s without moving focus", (hash, page) => {
    setHash(hash);
    const nav = create();
    expect(nav.current).toBe(page);
    expect($("wallet-workspace").getAttribute("data-wallet-view")).toBe(page);
    expect(new Set(shownParts())).toEqual(new Set([page]));
    expect($("wallet-view-title").textContent).toBe(walletPages[page as keyof typeof walletPages].title);
    expect($("wallet-view-description").textContent).toBe(walletPages[page as keyof typeof walletPages].description);
    const current = document.querySelectorAll("[aria-current]");
    expect([...current].map((link) => link.getAttribute("data-wallet-route"))).toEqual([page]);
    expect(document.activeElement).not.toBe($("wallet-view-title"));
    expect(win.history.pushState).not.toHaveBeenCalled();
  });
});

describe("navigate", () => {
  it("switches page, pushes one entry and focuses the title", () => {
    const nav = create();
    const push = win.history.pushState;
    expect(nav.navigate("transfer")).toBe(true);
    expect(push).toHaveBeenCalledTimes(1);
    expect(push).toHaveBeenCalledWith(null, "", "#wallet-transfer");
    expect(nav.current).toBe("transfer");
    expect(shownParts()).toEqual(["transfer"]);
    expect(document.activeElement).toBe($("wallet-view-title"));
  });

  it("adds no history entry when the fragment already names the page, but renders and focuses", () => {
    setHash("#wallet-transfer");
    const nav = create();
    const push = win.history.pushState;
    $("wallet-view-title").textContent = "stale";
    expect(nav.navigate("transfer")).toBe(true);
    expect(push).not.toHaveBeenCalled();
    expect($("wallet-view-title").textContent).toBe("Transfer");
    expect(document.activeElement).toBe($("wallet-view-title"));
  });

  it.each(["Transfer", "constructor", "", "hasOwnProperty", "wallet-transfer"])("refuses %j and changes nothing", (key) => {
    const nav = create();
    const push = win.history.pushState;
    expect(nav.navigate(key)).toBe(false);
    expect(push).not.toHaveBeenCalled();
    expect(nav.current).toBe("overview");
  });
});

describe("history events", () => {
  const travel = (hash: string, type: "popstate" | "hashchange" = "popstate") => {
    setHash(hash);
    win.dispatchEvent(new Event(type));
  };

  it.each(["#wallet-workspace", "#rpc-url", "#qor-game-connect=abc", "#wallet-Transfer", "#wallet-constructor"])(
    "a change to %j leaves the page unchanged",
    (hash) => {
      const nav = create();
      nav.navigate("staking");
      (document.activeElement as HTMLElement | null)?.blur();
      $("wallet-view-title").textContent = "untouched";
      travel(hash, "hashchange");
      travel(hash, "popstate");
      expect(nav.current).toBe("staking");
      expect($("wallet-view-title").textContent).toBe("untouched");
      expect(document.activeElement).not.toBe($("wallet-view-title"));
    },
  );

  it("going back to an entry without a fragment shows the overview and focuses the title", () => {
    setHash("#wallet-nfts");
    const nav = create();
    travel("");
    expect(nav.current).toBe("overview");
    expect(document.activeElement).toBe($("wallet-view-title"));
  });

  it("a fragment of another page switches to it", () => {
    const nav = create();
    travel("#wallet-rewards", "hashchange");
    expect(nav.current).toBe("rewards");
    expect(shownParts()).toEqual([]);
  });
});

describe("link clicks", () => {
  // Records what the browser would do after our handler, and keeps the test page from following links.
  let browserFollows: boolean[];
  const recordDefault = (event: Event) => {
    browserFollows.push(!event.defaultPrevented);
    event.preventDefault();
  };
  beforeEach(() => {
    browserFollows = [];
    document.addEventListener("click", recordDefault);
  });
  afterEach(() => document.removeEventListener("click", recordDefault));

  const click = (element: HTMLElement, init: MouseEventInit = {}) =>
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));

  it("a plain click on a route or go link navigates and takes the click", () => {
    const nav = create();
    click(document.querySelector<HTMLElement>('[data-wallet-route="mining"]')!);
    expect(nav.current).toBe("mining");
    click($("go-transfer"));
    expect(nav.current).toBe("transfer");
    expect(browserFollows).toEqual([false, false]);
  });

  it.each([
    ["Control", { ctrlKey: true }],
    ["Meta", { metaKey: true }],
    ["Shift", { shiftKey: true }],
    ["Alt", { altKey: true }],
    ["middle button", { button: 1 }],
  ])("a click with %s is left to the browser", (_, init) => {
    const nav = create();
    click(document.querySelector<HTMLElement>('[data-wallet-route="mining"]')!, init);
    expect(nav.current).toBe("overview");
    expect(browserFollows).toEqual([true]);
  });

  it("an already prevented click and a go link to no page are left alone", () => {
    const nav = create();
    const link = document.querySelector<HTMLElement>('[data-wallet-route="mining"]')!;
    const cancel = (event: Event) => event.preventDefault();
    link.addEventListener("click", cancel, { capture: true });
    click(link);
    link.removeEventListener("click", cancel, { capture: true });
    click($("plain-go"));
    expect(nav.current).toBe("overview");
    expect(browserFollows).toEqual([false, true]);
  });

  it("destroy removes the listeners and keeps the last render", () => {
    const nav = create();
    nav.navigate("staking");
    nav.destroy();
    click(document.querySelector<HTMLElement>('[data-wallet-route="mining"]')!);
    setHash("#wallet-nfts");
    win.dispatchEvent(new Event("popstate"));
    expect(nav.current).toBe("staking");
    expect($("wallet-view-title").textContent).toBe("Staking");
  });
});

describe("locked notice and entry flag", () => {
  it("shows the notice on locked pages while the panel is hidden and follows the panel without a render", async () => {
    const nav = create();
    const seen: Record<string, boolean> = {};
    for (const key of keys) {
      nav.navigate(key);
      seen[key] = !$("wallet-locked-view").hidden;
    }
    expect(seen).toEqual({ overview: false, transfer: true, staking: true, nfts: true, rewards: true, mining: false, settings: false });

    nav.navigate("transfer");
    $("wallet-panel").hidden = false;
    await settle();
    expect($("wallet-locked-view").hidden).toBe(true);
    $("wallet-panel").hidden = true;
    await settle();
    expect($("wallet-locked-view").hidden).toBe(false);
  });

  it("reads data-wallet-entry from the two entry panels", async () => {
    const nav = create();
    const entry = () => $("wallet-entry-layout").getAttribute("data-wallet-entry");
    expect(entry()).toBe("true");
    $("onboarding").hidden = true;
    await settle();
    expect(entry()).toBe("false");
    $("unlock-panel").hidden = false;
    await settle();
    expect(entry()).toBe("true");
  });

  it("without a mutation observer it updates only on render", async () => {
    const nav = create({ MutationObserver: undefined });
    nav.navigate("transfer");
    $("wallet-panel").hidden = false;
    await settle();
    expect($("wallet-locked-view").hidden).toBe(false);
    nav.navigate("transfer");
    expect($("wallet-locked-view").hidden).toBe(true);
  });

  it("on settings while locked the network card and updates show but not the custody section", () => {
    setHash("#wallet-settings");
    const nav = create();
    expect(document.querySelector<HTMLElement>(".network-card")!.hidden).toBe(false);
    expect($("custody-section").hidden).toBe(false);
    expect($("wallet-panel").hidden).toBe(true);
  });
});

describe("narrow-screen menu", () => {
  function fakeQuery(matches: boolean) {
    const listeners = new Set<() => void>();
    const query = {
      matches,
      media: "(max-width: 48rem)",
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
      change(next: boolean) {
        query.matches = next;
        for (const listener of listeners) listener();
      },
      listeners,
    };
    win.matchMedia = (text: string) => {
      expect(text).toBe("(max-width: 48rem)");
      return query as unknown as MediaQueryList;
    };
    return query;
  }
  const list = () => $("wallet-primary-navigation");
  const expanded = () => $("wallet-menu-toggle").getAttribute("aria-expanded");
  const escape = () => list().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));

  it("starts closed, opens, closes on Escape, on navigation and on widening", () => {
    const query = fakeQuery(true);
    const nav = create();
    expect([list().hidden, expanded()]).toEqual([true, "false"]);

    $("wallet-menu-toggle").click();
    expect([list().hidden, expanded()]).toEqual([false, "true"]);
    list().querySelector<HTMLElement>("a")!.focus();
    expect(escape()).toBe(false);
    expect([list().hidden, expanded()]).toEqual([true, "false"]);
    expect(document.activeElement).toBe($("wallet-menu-toggle"));

    $("wallet-menu-toggle").click();
    nav.navigate("nfts");
    expect(list().hidden).toBe(true);

    query.change(false);
    expect([list().hidden, expanded()]).toEqual([false, "true"]);
    query.change(true);
    expect([list().hidden, expanded()]).toEqual([true, "false"]);

    nav.destroy();
    expect(query.listeners.size).toBe(0);
  });

  it("on wide screens the list is never hidden and Escape is not handled", () => {
    fakeQuery(false);
    const nav = create();
    expect([list().hidden, expanded()]).toEqual([false, "true"]);
    $("wallet-menu-toggle").click();
    expect([list().hidden, expanded()]).toEqual([false, "true"]);
    expect(escape()).toBe(true);
  });

  it("without the toggle there is no menu, and the page still works", () => {
    fakeQuery(true);
    $("wallet-menu-toggle").remove();
    const nav = create();
    expect(list().hidden).toBe(false);
    expect(nav.navigate("mining")).toBe(true);
  });
});

describe("start-up check", () => {
  const route = (key: string) => document.querySelector(`[data-wallet-route="${key}"]`)!;
  it.each<[string, () => void]>([
    ["six route links", () => route("rewards").remove()],
    ["eight route links", () => route("rewards").after(route("rewards").cloneNode(true))],
    ["two links for the same page", () => route("rewards").setAttribute("data-wallet-route", "transfer")],
    ["an empty route value", () => route("rewards").setAttribute("data-wallet-route", "")],
    ["a route value that is no page", () => route("rewards").setAttribute("data-wallet-route", "constructor")],
    ["a page part that is no page", () => $("dashboard").setAttribute("data-wallet-page", "wallet")],
    ["an empty page part", () => $("dashboard").setAttribute("data-wallet-page", "")],
    ["no title", () => $("wallet-view-title").remove()],
    ["no description", () => $("wallet-view-description").remove()],
    ["no wallet panel", () => $("wallet-panel").removeAttribute("id")],
    ["no locked view", () => $("wallet-locked-view").remove()],
  ])("%s fails with the navigation error", (_, breakMarkup) => {
    breakMarkup();
    const before = document.body.innerHTML;
    expect(() => create()).toThrow(new Error("Incomplete wallet navigation"));
    expect(document.body.innerHTML).toBe(before);
  });

  it("optional parts may be missing", () => {
    for (const id of ["wallet-workspace", "wallet-entry-layout", "onboarding", "unlock-panel", "wallet-menu-toggle"]) {
      $(id).removeAttribute("id");
    }
    const nav = create();
    expect(nav.navigate("transfer")).toBe(true);
    expect($("wallet-locked-view").hidden).toBe(false);
  });
});
