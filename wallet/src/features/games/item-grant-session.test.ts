import { afterEach, describe, expect, it } from "vitest";
import { exchangeId } from "../../../test/support/game-fixtures.ts";
import { ITEM_GAME_ORIGIN, grantContextRecord, itemRecords } from "../../../test/support/item-fixtures.ts";
import { FakeOpener, FakePopup, settle } from "../../../test/support/popup-window.ts";
import { itemRecordDigest } from "./game-item-records.ts";
import type { OwnerAuthorization } from "./item-grant-protocol.ts";
import {
  createItemGrantSession,
  readItemGrantLaunch,
  type ItemGrantSession,
  type ItemGrantSessionReview,
  type ItemGrantState,
  type ItemGrantWallet,
} from "./item-grant-session.ts";

const ACCOUNT = `0x${"ab".repeat(20)}`;
const START = Date.parse("2026-12-19T06:00:00.000Z");
const records = itemRecords();
const CONTEXT = grantContextRecord(records, "2".repeat(64));

class ScriptedWallet implements ItemGrantWallet {
  isUnlocked = true;
  approvalCurrent = true;
  dispatchCurrent = true;
  reviewFailure: Error | null = null;
  owner = ACCOUNT;
  readonly calls: string[] = [];

  async prepareGameItemGrant() {
    this.calls.push("prepare");
    return { approvalId: "a".repeat(64), account: ACCOUNT, expiresAt: new Date(START + 300_000).toISOString() };
  }

  async reviewGameItemGrant(_id: string, grant: unknown): Promise<ItemGrantSessionReview> {
    this.calls.push("review");
    if (this.reviewFailure) {
      this.approvalCurrent = false;
      throw this.reviewFailure;
    }
    const given = grant as Record<string, unknown>;
    return {
      grant: { ...(given as unknown as ItemGrantSessionReview["grant"]), owner: this.owner },
      grantSha256: await itemRecordDigest({ ...given, owner: this.owner }),
      domain: { name: "QOR Game Item Owner Grant" },
      types: {},
      primaryType: "OwnerGrant",
      message: {},
      item: { collectionId: "1", itemId: "1", tokenId: "7", maximumDurability: "100", templateId: "sword", modifiers: [] },
    };
  }

  async signGameItemGrant(): Promise<OwnerAuthorization> {
    this.calls.push("sign");
    return { schema: "qor.game-item-owner-authorization/v1", grant: this.lastGrant!, signature: `0x${"1b".repeat(65)}` };
  }

  lastGrant: Record<string, unknown> | null = null;

  isGameItemGrantApprovalCurrent() {
    return this.approvalCurrent;
  }

  isGameItemGrantDispatchCurrent() {
    return this.dispatchCurrent;
  }

  consumeGameItemGrantDispatch(): true {
    this.calls.push("consume");
    return true;
  }

  cancelGameItemGrant() {
    this.calls.push("cancel");
  }
}

const sessions: ItemGrantSession[] = [];
afterEach(() => {
  for (const session of sessions.splice(0)) session.dispose();
});

function start(options: { popup?: FakePopup; isNative?: boolean } = {}) {
  const popup = options.popup ?? new FakePopup();
  const opener = popup.opener ?? new FakeOpener();
  const wallet = new ScriptedWallet();
  const states: ItemGrantState[] = [];
  const launch = { schema: "qor.game-item-grant-connect/v1", channelId: exchangeId(), requestId: exchangeId(), gameOrigin: ITEM_GAME_ORIGIN };
  let clock = START;
  let closed = false;
  const session = createItemGrantSession({
    window: popup.asWindow(),
    launch,
    wallet,
    isNative: options.isNative ?? false,
    now: () => clock,
    onState: (state) => states.push(state),
    closeWindow: () => (closed = true),
  });
  sessions.push(session);
  const send = async (type: string, members: Record<string, unknown>, origin = ITEM_GAME_ORIGIN) => {
    popup.receive({ schema: launch.schema, channelId: launch.channelId, requestId: launch.requestId, type, ...members }, { origin });
    await settle();
  };
  const sent = () => opener.types();
  return { popup, opener, wallet, session, states, send, sent, last: () => states.at(-1)!, closed: () => closed, setClock: (ms: number) => (clock = ms) };
}

type Harness = ReturnType<typeof start>;

const grantOf = (overrides: Record<string, unknown> = {}) => ({
  schema: "qor.game-item-owner-grant/v1",
  owner: ACCOUNT,
  expiresAt: String(Math.floor(START / 1000) + 120),
  maximumDamage: "5",
  canConsume: false,
  ...overrides,
});

async function toSign(h: Harness, grant = grantOf()) {
  await h.send("game-item-context", { context: CONTEXT });
  await h.session.shareAccount();
  h.wallet.lastGrant = grant;
  await h.send("game-item-grant", { grant });
  expect(h.last().phase).toBe("sign");
}

describe("reading the launch", () => {
  it("leaves other fragments alone and takes an invalid one out of the address", () => {
    const replaced: string[] = [];
    const history = { state: null, replaceState: (_s: unknown, _t: string, url: string) => replaced.push(url) };
    expect(readItemGrantLaunch({ location: { hash: "#qor-game-connect=x", pathname: "/", search: "" }, history })).toBeNull();
    expect(readItemGrantLaunch({ location: { hash: "#qor-game-item-grant=x", pathname: "/index.html", search: "" }, history })).toEqual({
      error: "INVALID_REQUEST",
    });
    expect(replaced).toEqual(["/index.html"]);
  });
});

describe("item-grant session", () => {
  it("shares, reviews, consumes the dispatch and only then posts exactly one authorization", async () => {
    const h = start();
    expect(h.sent()).toEqual(["wallet-ready"]);
    await toSign(h);
    expect(h.last()).toMatchObject({ account: ACCOUNT, grantExpiresAt: new Date((Math.floor(START / 1000) + 120) * 1000).toISOString() });
    expect(h.last().expiresAt).toBe(h.last().grantExpiresAt);
    await h.session.approveGrant({ globalStateAccepted: true });
    expect(h.wallet.calls).toEqual(["prepare", "review", "sign", "consume", "cancel"]);
    expect(h.sent()).toEqual(["wallet-ready", "wallet-account", "wallet-item-grant"]);
    expect(h.last()).toMatchObject({ phase: "complete", review: null });
    expect(h.closed()).toBe(true);
  });

  it("signs nothing without the consents the grant needs", async () => {
    const h = start();
    await toSign(h, grantOf({ canConsume: true }));
    await h.session.approveGrant();
    await h.session.approveGrant({ globalStateAccepted: true });
    await h.session.approveGrant({ globalStateAccepted: "yes" as unknown as boolean, consumeAccepted: true });
    expect(h.wallet.calls).not.toContain("sign");
    await h.session.approveGrant({ globalStateAccepted: true, consumeAccepted: true });
    expect(h.sent().at(-1)).toBe("wallet-item-grant");
  });

  it.each([
    ["the desktop build", { isNative: true }, "NATIVE_UNSUPPORTED"],
    ["a window without opener", { popup: new FakePopup(null) }, "GRANT_UNAVAILABLE"],
    ["a framed window", { popup: Object.assign(new FakePopup(), { top: {} }) }, "GRANT_UNAVAILABLE"],
  ])("%s is unavailable with %s and sends nothing", (_case, options, code) => {
    const h = start(options);
    expect(h.states).toEqual([{ phase: "unavailable", code }]);
    expect(h.opener.posted).toEqual([]);
  });

  it("ignores a grant before sharing and messages from elsewhere; a context for another origin ends it", async () => {
    const h = start();
    await h.send("game-item-grant", { grant: grantOf() });
    await h.send("game-item-context", { context: CONTEXT }, "https://other.example");
    await h.send("game-item-context", { context: { ...CONTEXT, tokenId: 1 } });
    expect(h.last().phase).toBe("waiting");
    expect(h.wallet.calls).toEqual([]);
    await h.send("game-item-context", { context: { ...CONTEXT, origin: "https://other.example" } });
    expect(h.last()).toMatchObject({ phase: "cancelled", code: "INVALID_REQUEST" });
    expect(h.opener.posted.at(-1)!.data).toMatchObject({ type: "wallet-error", code: "INVALID_REQUEST" });
  });

  it.each<[string, (h: Harness) => unknown, string]>([
    ["a failing review", async (h) => {
      h.wallet.reviewFailure = Object.assign(new Error("The grant owner differs from the shared account"), { code: "ITEM_GRANT_OWNER_MISMATCH" });
      await h.send("game-item-grant", { grant: grantOf() });
    }, "INVALID_REQUEST"],
    ["a reviewed owner other than the shared account", async (h) => {
      h.wallet.owner = `0x${"cd".repeat(20)}`;
      await h.send("game-item-grant", { grant: grantOf() });
    }, "INVALID_REQUEST"],
    ["the page's cancel (lock, node, update)", (h) => h.session.cancel(), "GRANT_CANCELLED"],
    ["deny", (h) => h.session.deny(), "USER_REJECTED"],
    ["a hidden popup", (h) => h.popup.document.hide(), "GRANT_CANCELLED"],
    ["an approval gone elsewhere, at the next refresh", (h) => {
      h.wallet.approvalCurrent = false;
      h.session.refresh();
    }, "GRANT_CANCELLED"],
    ["the deadline, at the next refresh", (h) => {
      h.setClock(START + 300_000);
      h.session.refresh();
    }, "GRANT_EXPIRED"],
    ["the game window closing, within 250 ms", async (h) => {
      h.opener.closed = true;
      await new Promise((resolve) => setTimeout(resolve, 260));
    }, "GRANT_CANCELLED"],
  ])("%s after sharing ends the request with %s", async (_case, act, code) => {
    const h = start();
    await h.send("game-item-context", { context: CONTEXT });
    await h.session.shareAccount();
    await act(h);
    expect(h.last()).toMatchObject({ phase: "cancelled", code, review: null });
    expect(h.opener.posted.filter((message) => message.data.type === "wallet-error")).toHaveLength(1);
    h.session.cancel();
    expect(h.opener.posted.filter((message) => message.data.type === "wallet-error")).toHaveLength(1);
    expect(h.wallet.calls).toContain("cancel");
  });

  it("a dispatch that went stale while signing ends the request without handing anything out", async () => {
    const h = start();
    await toSign(h);
    h.wallet.dispatchCurrent = false;
    await h.session.approveGrant({ globalStateAccepted: true });
    expect(h.last()).toMatchObject({ phase: "cancelled", code: "GRANT_CANCELLED" });
    expect(h.sent()).not.toContain("wallet-item-grant");
    expect(h.wallet.calls).not.toContain("consume");
  });
});
