// The item-grant review panel: shows the session's state in German or English, offers share, sign
// and deny, and lets the user sign only after the consents the reviewed grant needs.
import {
  createItemGrantSession,
  type ItemGrantLaunchReading,
  type ItemGrantSession,
  type ItemGrantState,
  type ItemGrantWallet,
} from "../../features/games/item-grant-session.ts";
import { itemGrantTextTable, type ItemGrantTextKey } from "./item-grant-texts.ts";

const NOTHING = "—";
const FINAL_PHASES = new Set(["complete", "cancelled", "unavailable"]);

export interface ItemGrantPanelOptions {
  wallet: ItemGrantWallet;
  elements: ReadonlyMap<string, HTMLElement>;
  launch: ItemGrantLaunchReading;
  window?: Window;
  isNative: boolean;
}

export interface ItemGrantPanel {
  cancel(): void;
  refresh(): void;
  dispose(): void;
}

const idlePanel: ItemGrantPanel = Object.freeze({ cancel: () => undefined, refresh: () => undefined, dispose: () => undefined });

export function createItemGrantPanel(options: ItemGrantPanelOptions): ItemGrantPanel {
  const { wallet, elements, launch, isNative } = options;
  const win = options.window ?? window;
  const panel = elements.get("item-grant-panel");
  if (launch === null || launch === undefined || panel === undefined) return idlePanel;
  panel.hidden = false;

  const el = (id: string) => elements.get(id);
  const setText = (id: string, text: string) => {
    const node = el(id);
    if (node) node.textContent = text;
  };
  const checkbox = (id: string) => el(id) as HTMLInputElement | undefined;
  const button = (id: string) => el(id) as HTMLButtonElement | undefined;
  const language = el("item-grant-language") as HTMLSelectElement | undefined;
  if (language) language.value = (win.document?.documentElement?.lang ?? "").toLowerCase().startsWith("en") ? "en" : "de";

  const gameOrigin = "launch" in launch ? launch.launch.gameOrigin : null;
  let current: ItemGrantState = { phase: "waiting" };
  let seenDigest: string | null = null;
  let lastPhase: string | null = null;

  const applyButtons = () => {
    const { phase, review } = current;
    const unlocked = wallet.isUnlocked;
    const share = button("item-grant-share");
    if (share) share.disabled = !(phase === "share" && unlocked);
    const sign = button("item-grant-sign");
    const needsConsume = review?.grant.canConsume === true;
    if (sign) {
      sign.disabled = !(
        phase === "sign" &&
        unlocked &&
        checkbox("item-grant-global")?.checked === true &&
        (!needsConsume || checkbox("item-grant-consuming")?.checked === true)
      );
    }
    const deny = button("item-grant-deny");
    if (deny) deny.disabled = FINAL_PHASES.has(phase);
  };

  const render = () => {
    const lang = language?.value === "en" ? "en" : "de";
    const texts = itemGrantTextTable(lang);
    panel.lang = lang;
    for (const node of panel.querySelectorAll<HTMLElement>("[data-item-grant-copy]")) {
      const key = node.dataset.itemGrantCopy as ItemGrantTextKey;
      if (key in texts) node.textContent = texts[key];
    }
    const state = current;
    const phaseKey = state.phase === "share" ? "sharePhase" : state.phase === "sign" ? "signPhase" : state.phase;
    const status =
      state.code !== undefined
        ? texts[state.code as ItemGrantTextKey] ?? texts.INVALID_REQUEST
        : texts[phaseKey as ItemGrantTextKey] ?? texts.cancelled;
    setText("item-grant-status", status);

    const context = state.context ?? null;
    const review = state.review ?? null;
    setText("item-grant-origin", context?.origin ?? gameOrigin ?? NOTHING);
    setText("item-grant-game", context?.gameId ?? NOTHING);
    setText("item-grant-service", context?.stateAuthorityOrigin ?? NOTHING);
    setText("item-grant-account", state.account ?? texts.waitingAccount);
    setText(
      "item-grant-asset",
      review !== null
        ? `${review.item.templateId} · ${review.item.collectionId}/${review.item.itemId} · ${review.item.tokenId}`
        : context?.tokenId ?? NOTHING,
    );
    setText(
      "item-grant-budget",
      review !== null
        ? review.item.maximumDurability === null
          ? review.grant.maximumDamage
          : `${review.grant.maximumDamage} / ${review.item.maximumDurability}`
        : texts.waitingGrant,
    );
    setText("item-grant-consume", review !== null ? (review.grant.canConsume ? texts.yes : texts.no) : NOTHING);
    setText("item-grant-expiry", state.grantExpiresAt ?? NOTHING);
    setText(
      "item-grant-network",
      context === null ? NOTHING : `${JSON.stringify(context.networkIdentity, null, 2)}\nSHA256 ${context.networkIdentitySha256}`,
    );
    setText(
      "item-grant-rules",
      review === null
        ? NOTHING
        : review.item.modifiers
            .map((m) => `${m.stat}: +${m.valueBps} bps · ${m.base} · ${m.rounding} · ${m.stacking} (${m.slot})`)
            .join("\n"),
    );
    setText(
      "item-grant-typed",
      review === null
        ? texts.waitingGrant
        : JSON.stringify(
            { domain: review.domain, types: review.types, primaryType: review.primaryType, message: review.message, grantSha256: review.grantSha256 },
            null,
            2,
          ),
    );
    const consumeRow = el("item-grant-consume-row");
    if (consumeRow) consumeRow.hidden = review?.grant.canConsume !== true;
    const consent = el("item-grant-consent");
    if (consent) consent.hidden = state.phase !== "sign";

    // A consent never carries over to another grant.
    const digest = review?.grantSha256 ?? null;
    if (digest !== seenDigest) {
      seenDigest = digest;
      for (const id of ["item-grant-global", "item-grant-consuming"]) {
        const box = checkbox(id);
        if (box) box.checked = false;
      }
    }
    applyButtons();
    if (state.phase === "sign" && lastPhase !== "sign") el("item-grant-review-heading")?.focus();
    lastPhase = state.phase;
  };

  let session: ItemGrantSession | null = null;
  if ("error" in launch) {
    current = { phase: "unavailable", code: "INVALID_REQUEST" };
  } else {
    try {
      session = createItemGrantSession({
        wallet,
        window: win,
        launch: launch.launch,
        isNative,
        closeWindow: () => win.close(),
        onState: (state) => {
          current = state;
          render();
        },
      });
    } catch {
      current = { phase: "unavailable", code: "INVALID_REQUEST" };
    }
  }

  const listeners: Array<[HTMLElement | undefined, string, () => void]> = [
    [button("item-grant-share"), "click", () => void session?.shareAccount()],
    [
      button("item-grant-sign"),
      "click",
      () =>
        void session?.approveGrant({
          globalStateAccepted: checkbox("item-grant-global")?.checked === true,
          consumeAccepted: checkbox("item-grant-consuming")?.checked === true,
        }),
    ],
    [button("item-grant-deny"), "click", () => session?.deny()],
    [checkbox("item-grant-global"), "change", applyButtons],
    [checkbox("item-grant-consuming"), "change", applyButtons],
    [language, "change", render],
  ];
  for (const [node, type, listener] of listeners) node?.addEventListener(type, listener);
  render();

  return Object.freeze({
    cancel: () => session?.cancel(),
    refresh: () => {
      session?.refresh();
      applyButtons();
    },
    dispose: () => {
      session?.dispose();
      for (const [node, type, listener] of listeners) node?.removeEventListener(type, listener);
    },
  });
}
