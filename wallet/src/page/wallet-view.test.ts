// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { createRefreshWalletView, showStoreUnknown, type ViewWallet } from "./wallet-view";

const ids = ["legacy-keystore-panel", "onboarding", "unlock-panel", "wallet-panel", "lock-state", "wallet-address", "wallet-balance", "delegated-balance", "governance-proposal"];

let elements: Map<string, HTMLElement>;
beforeEach(() => {
  elements = new Map(ids.map((id) => [id, document.createElement("div")]));
  const payout = document.createElement("input");
  elements.set("mining-payout", payout);
  for (const node of elements.values()) node.textContent = "x";
  window.localStorage.clear();
});

function view(wallet: ViewWallet, isDesktop = false) {
  let forgotten = 0;
  const refresh = createRefreshWalletView({ elements, wallet, isDesktop, storage: window.localStorage, panels: [], forgetUnlockedState: () => (forgotten += 1) });
  return { refresh, forgotten: () => forgotten };
}

const shown = (id: string) => !elements.get(id)!.hidden;

describe("refreshWalletView", () => {
  it.each([
    ["none stored", false, false, [true, false, false], "Kein Wallet"],
    ["stored and locked", true, false, [false, true, false], "Gesperrt"],
    ["unlocked", true, true, [false, false, true], "Entsperrt"],
  ] as const)("%s", async (_name, exists, unlocked, [onboarding, unlockPanel, walletPanel], badge) => {
    const { refresh, forgotten } = view({ hasWallet: async () => exists, isUnlocked: unlocked, getAddress: async () => "0xAbC" });
    await refresh();
    expect([shown("onboarding"), shown("unlock-panel"), shown("wallet-panel")]).toEqual([onboarding, unlockPanel, walletPanel]);
    expect(elements.get("lock-state")!.textContent).toBe(badge);
    expect(elements.get("wallet-address")!.textContent).toBe(exists ? "0xAbC" : "x");
    expect(forgotten()).toBe(unlocked ? 0 : 1);
    expect(elements.get("wallet-balance")!.textContent).toBe(unlocked ? "x" : "–");
  });

  it("keeps a typed payout address and replaces its own default for the next wallet", async () => {
    let address = "0xFirst";
    const { refresh } = view({ hasWallet: async () => true, isUnlocked: false, getAddress: async () => address });
    const payout = elements.get("mining-payout") as HTMLInputElement;
    await refresh();
    expect(payout.value).toBe("0xFirst");
    address = "0xSecond";
    await refresh();
    expect(payout.value).toBe("0xSecond");
    payout.value = "0xTyped";
    await refresh();
    expect(payout.value).toBe("0xTyped");
  });

  it("shows the legacy panel on the desktop only while a browser copy exists, also when the store refuses", async () => {
    window.localStorage.setItem("qor.wallet.keystore.v1", "{}");
    const refused = new Error("Zwei unterschiedliche Wallet-Sicherungen gefunden. Die Browser-Sicherung bleibt erhalten; bitte zuerst separat sichern.");
    const failing = view({ hasWallet: async () => Promise.reject(refused), isUnlocked: false, getAddress: async () => "" }, true);
    await expect(failing.refresh()).rejects.toBe(refused);
    expect(shown("legacy-keystore-panel")).toBe(true);
    expect(elements.get("lock-state")!.textContent).toBe("Unbekannt");
    const browser = view({ hasWallet: async () => false, isUnlocked: false, getAddress: async () => "" }, false);
    await browser.refresh();
    expect(shown("legacy-keystore-panel")).toBe(false);
  });

  it("while the store cannot tell, offers neither set-up nor unlock; the refresh after its answer shows what it holds", async () => {
    let resolveLoad!: (exists: boolean) => void;
    const { refresh } = view({ hasWallet: () => new Promise((resolve) => (resolveLoad = resolve)), isUnlocked: false, getAddress: async () => "0xAbC" });
    const running = refresh();
    showStoreUnknown(elements, false);
    expect([shown("onboarding"), shown("unlock-panel")]).toEqual([false, false]);
    expect(elements.get("lock-state")!.textContent).toBe("Unbekannt");
    resolveLoad(true);
    await running;
    expect([shown("onboarding"), shown("unlock-panel"), elements.get("lock-state")!.textContent]).toEqual([false, true, "Gesperrt"]);
  });
});
