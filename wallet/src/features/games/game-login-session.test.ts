import { afterEach, describe, expect, it } from "vitest";
import { GAME_ORIGIN, challengeText, exchangeId, gameContext, launchRecord } from "../../../test/support/game-fixtures.ts";
import { FakeOpener, FakePopup, settle } from "../../../test/support/popup-window.ts";
import { encodeGameConnectLaunch, type GameContext } from "./game-connect-protocol.ts";
import {
  createGameLoginSession,
  readGameConnectLaunch,
  type GameLoginSession,
  type GameLoginState,
  type GameLoginWallet,
} from "./game-login-session.ts";

const ACCOUNT = `0x${"ab".repeat(20)}`;
const SIGNATURE = `0x${"1b".repeat(65)}`;
const START = Date.parse("2026-12-19T06:00:00.000Z");

class ScriptedWallet implements GameLoginWallet {
  isUnlocked = true;
  cancels = 0;
  signFailure: Error | null = null;
  signHold: Promise<void> | null = null;
  signedAccount = ACCOUNT;

  async prepareGameLogin(_context: GameContext) {
    return { approvalId: "a".repeat(64), account: ACCOUNT, expiresAt: new Date(START + 300_000).toISOString() };
  }

  async signGameLogin() {
    if (this.signHold) await this.signHold;
    if (this.signFailure) throw this.signFailure;
    return { account: this.signedAccount, signature: SIGNATURE };
  }

  cancelGameLogin() {
    this.cancels += 1;
  }
}

interface Harness {
  popup: FakePopup;
  opener: FakeOpener;
  wallet: ScriptedWallet;
  session: GameLoginSession;
  states: GameLoginState[];
  launch: Record<string, unknown>;
  closed: () => boolean;
  send: (type: string, members?: Record<string, unknown>, options?: { origin?: string; source?: unknown; ids?: Record<string, string> }) => Promise<void>;
  last: () => GameLoginState;
  setClock: (ms: number) => void;
}

const sessions: GameLoginSession[] = [];
afterEach(() => {
  for (const session of sessions.splice(0)) session.dispose();
});

function start(overrides: { popup?: FakePopup; isNative?: boolean } = {}): Harness {
  const popup = overrides.popup ?? new FakePopup();
  const opener = popup.opener ?? new FakeOpener();
  const wallet = new ScriptedWallet();
  const states: GameLoginState[] = [];
  const launch = launchRecord();
  let clock = START;
  let closed = false;
  const session = createGameLoginSession({
    window: popup.asWindow(),
    launch,
    wallet,
    onState: (state) => states.push(state),
    now: () => clock,
    isNative: overrides.isNative ?? false,
    closeWindow: () => (closed = true),
  });
  sessions.push(session);
  return {
    popup,
    opener,
    wallet,
    session,
    states,
    launch,
    closed: () => closed,
    send: async (type, members = {}, options = {}) => {
      popup.receive(
        { schema: "qor.game-connect/v1", type, channelId: launch.channelId, requestId: launch.requestId, ...options.ids, ...members },
        { origin: options.origin ?? GAME_ORIGIN, source: options.source },
      );
      await settle();
    },
    last: () => states[states.length - 1]!,
    setClock: (ms) => (clock = ms),
  };
}

const challenge = (ttl = 60_000) => challengeText({ account: ACCOUNT, expiresAt: new Date(START + ttl).toISOString() });

async function toSignPhase(harness: Harness): Promise<void> {
  await harness.send("game-context", { context: gameContext() });
  await harness.session.shareAccount();
  await harness.send("game-challenge", { message: challenge() });
  expect(harness.last().phase).toBe("sign");
}

describe("reading the launch", () => {
  it("takes the fragment out of the address, valid or not", () => {
    const fragment = encodeGameConnectLaunch(launchRecord());
    const replaced: string[] = [];
    const history = { state: null, replaceState: (_s: unknown, _t: string, url: string) => replaced.push(url) };
    expect(readGameConnectLaunch({ location: { hash: fragment, pathname: "/index.html", search: "?a=1" }, history })).toHaveProperty("launch");
    expect(readGameConnectLaunch({ location: { hash: `${fragment}x`, pathname: "/index.html", search: "" }, history })).toEqual({ error: "INVALID_REQUEST" });
    expect(readGameConnectLaunch({ location: { hash: "#wallet-transfer", pathname: "/", search: "" }, history })).toBeNull();
    expect(replaced).toEqual(["/index.html?a=1", "/index.html"]);
  });
});

describe("game login session", () => {
  it("shares the account, then signs the one reviewed challenge and closes the popup", async () => {
    const h = start();
    expect(h.opener.types()).toEqual(["wallet-ready"]);
    expect(h.opener.posted[0]!.targetOrigin).toBe(GAME_ORIGIN);
    expect(Object.keys(h.opener.posted[0]!.data)).toEqual(["schema", "type", "channelId", "requestId"]);
    await h.send("game-context", { context: gameContext() });
    expect(h.last().phase).toBe("share");
    await h.session.shareAccount();
    expect(h.last()).toMatchObject({ phase: "challenge", account: ACCOUNT });
    expect(h.opener.posted[1]!.data).toMatchObject({ type: "wallet-account", account: ACCOUNT });
    const text = challenge();
    await h.send("game-challenge", { message: text });
    expect(h.last()).toMatchObject({ phase: "sign", message: text, expiresAt: new Date(START + 60_000).toISOString() });
    await h.session.approveSignature();
    expect(h.last()).toMatchObject({ phase: "complete", message: null });
    expect(h.opener.types()).toEqual(["wallet-ready", "wallet-account", "wallet-signature"]);
    expect(h.opener.posted[2]!.data).toMatchObject({ account: ACCOUNT, signature: SIGNATURE });
    expect(h.closed()).toBe(true);
    expect(h.wallet.cancels).toBe(1);
  });

  it.each([
    ["the desktop shell", () => new FakePopup(), true],
    ["a framed page", () => Object.assign(new FakePopup(), { top: {} }), false],
    ["no opener", () => new FakePopup(null), false],
    ["a closed opener", () => Object.assign(new FakePopup(), { opener: Object.assign(new FakeOpener(), { closed: true }) }), false],
    ["a hidden page", () => {
      const popup = new FakePopup();
      popup.document.hidden = true;
      return popup;
    }, false],
  ])("in %s it is unavailable and posts nothing", (_case, popup, isNative) => {
    const h = start({ popup: popup(), isNative });
    expect(h.states).toEqual([{ phase: "unavailable", code: "WALLET_UNAVAILABLE" }]);
    expect(h.opener.posted).toEqual([]);
  });

  it("ignores messages from another window, another origin or other ids, and a context with a wrong digest", async () => {
    const h = start();
    const context = { context: gameContext() };
    await h.send("game-context", context, { source: new FakeOpener() });
    await h.send("game-context", context, { origin: "https://other.example" });
    await h.send("game-context", context, { ids: { channelId: exchangeId() } });
    await h.send("game-context", { context: gameContext({ networkIdentitySha256: "0".repeat(64) }) });
    await h.send("game-context", { context: gameContext(), extra: 1 });
    expect(h.last().phase).toBe("waiting");
    expect(h.opener.types()).toEqual(["wallet-ready"]);
    await h.send("game-context", context);
    expect(h.last().phase).toBe("share");
  });

  it("a context naming another origin ends the login with INVALID_REQUEST", async () => {
    const h = start();
    await h.send("game-context", { context: gameContext({ origin: "https://other.example" }) });
    expect(h.last()).toMatchObject({ phase: "cancelled", code: "INVALID_REQUEST" });
    expect(h.opener.posted[1]!.data).toMatchObject({ type: "wallet-error", code: "INVALID_REQUEST" });
  });

  it("ignores an eleven-line challenge and takes the corrected one", async () => {
    const h = start();
    await h.send("game-context", { context: gameContext() });
    await h.session.shareAccount();
    await h.send("game-challenge", { message: `${challenge()}\n` });
    expect(h.last().phase).toBe("challenge");
    await h.send("game-challenge", { message: challenge() });
    expect(h.last().phase).toBe("sign");
  });

  it.each([
    ["a challenge expiring 305,001 ms ahead", 305_001, "LOGIN_EXPIRED"],
    ["a challenge on another network", -1, "NETWORK_MISMATCH"],
  ])("%s ends the login with %s", async (_case, ttl, code) => {
    const h = start();
    await h.send("game-context", { context: gameContext() });
    await h.session.shareAccount();
    const message =
      ttl > 0 ? challenge(ttl) : challengeText({ account: ACCOUNT, digest: "1".repeat(64), expiresAt: new Date(START + 1000).toISOString() });
    await h.send("game-challenge", { message });
    expect(h.last()).toMatchObject({ phase: "cancelled", code });
    expect(h.opener.posted.at(-1)!.data).toMatchObject({ type: "wallet-error", code });
  });

  it("a replayed nonce reaches the game as WALLET_UNAVAILABLE", async () => {
    const h = start();
    await toSignPhase(h);
    h.wallet.signFailure = Object.assign(new Error("This game challenge was already reviewed"), { code: "GAME_LOGIN_REPLAY" });
    await h.session.approveSignature();
    expect(h.last()).toMatchObject({ phase: "cancelled", code: "WALLET_UNAVAILABLE" });
    expect(h.opener.types()).toEqual(["wallet-ready", "wallet-account", "wallet-error"]);
  });

  it("a signature for another account is not handed over", async () => {
    const h = start();
    await toSignPhase(h);
    h.wallet.signedAccount = `0x${"cd".repeat(20)}`;
    await h.session.approveSignature();
    expect(h.last()).toMatchObject({ phase: "cancelled", code: "WALLET_UNAVAILABLE" });
    expect(h.opener.types()).not.toContain("wallet-signature");
  });

  it("a signature that completes after a cancel never reaches the game", async () => {
    const h = start();
    await toSignPhase(h);
    let release!: () => void;
    h.wallet.signHold = new Promise((resolve) => (release = resolve));
    const signing = h.session.approveSignature();
    h.session.cancel();
    release();
    await signing;
    expect(h.last()).toMatchObject({ phase: "cancelled", code: "LOGIN_CANCELLED" });
    expect(h.opener.types()).toEqual(["wallet-ready", "wallet-account", "wallet-error"]);
  });

  it.each<[string, string, (h: Harness) => void | Promise<void>]>([
    ["the lock button (panel cancel)", "LOGIN_CANCELLED", (h) => h.session.cancel()],
    ["a saved node address", "NETWORK_MISMATCH", (h) => h.session.cancel("NETWORK_MISMATCH")],
    ["the user", "USER_REJECTED", (h) => h.session.deny()],
    ["page hide", "LOGIN_CANCELLED", (h) => void h.popup.dispatchEvent(new Event("pagehide"))],
    ["a hidden page", "LOGIN_CANCELLED", (h) => h.popup.document.hide()],
    ["a refresh while locked after sharing", "LOGIN_CANCELLED", (h) => {
      h.wallet.isUnlocked = false;
      h.session.refresh();
    }],
    ["the deadline, met by the next message", "LOGIN_EXPIRED", async (h) => {
      h.setClock(START + 300_000);
      await h.send("game-challenge", { message: challenge() });
    }],
    ["the game window closing (polled every 250 ms)", "LOGIN_CANCELLED", async (h) => {
      h.opener.closed = true;
      await new Promise((resolve) => setTimeout(resolve, 260));
    }],
])("%s ends a shared login with %s, once", async (_case, code, act) => {
    const h = start();
    await h.send("game-context", { context: gameContext() });
    await h.session.shareAccount();
    await act(h);
    expect(h.last()).toMatchObject({ phase: "cancelled", code });
    expect(h.opener.posted.filter((message) => message.data.type === "wallet-error")).toHaveLength(1);
    expect(h.opener.posted.at(-1)!.data.code).toBe(code);
    h.session.cancel();
    h.session.deny();
    expect(h.opener.posted.filter((message) => message.data.type === "wallet-error")).toHaveLength(1);
  });

  it("a refresh while locked before sharing changes nothing", async () => {
    const h = start();
    await h.send("game-context", { context: gameContext() });
    h.wallet.isUnlocked = false;
    h.session.refresh();
    expect(h.last().phase).toBe("share");
  });

  it("refuses a launch that is not valid", () => {
    expect(() =>
      createGameLoginSession({ window: new FakePopup().asWindow(), launch: launchRecord({ gameOrigin: "http://localhost:1" }), wallet: new ScriptedWallet() }),
    ).toThrow("INVALID_REQUEST");
  });
});
