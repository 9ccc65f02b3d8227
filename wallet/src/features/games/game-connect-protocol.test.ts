import { describe, expect, it } from "vitest";
import { identityRecord } from "../../../test/support/identity.ts";
import {
  GAME_ORIGIN,
  challengeText,
  exchangeId,
  gameContext,
  identityDigest,
  launchRecord,
} from "../../../test/support/game-fixtures.ts";
import {
  GameConnectError,
  encodeGameConnectLaunch,
  parseGameConnectLaunch,
  toGameLoginWireCode,
  validateGameConnectLaunch,
  validateGameConnectMessage,
  verifyGameContext,
  verifyLoginChallenge,
} from "./game-connect-protocol.ts";

const ACCOUNT = `0x${"ab".repeat(20)}`;
const NOW = Date.parse("2026-12-19T06:00:00.000Z");

async function codeOf(action: () => unknown): Promise<string> {
  try {
    await action();
  } catch (failure) {
    expect(failure).toBeInstanceOf(GameConnectError);
    expect((failure as Error).message).toBe((failure as GameConnectError).code);
    return (failure as GameConnectError).code;
  }
  return "accepted";
}

describe("launch fragment", () => {
  const launch = launchRecord();
  const fragment = encodeGameConnectLaunch(launch);

  it("round-trips the one canonical fragment", () => {
    expect(fragment.startsWith("#qor-game-connect=%7B%22schema%22")).toBe(true);
    expect(parseGameConnectLaunch(fragment)).toEqual(launch);
    expect(Object.isFrozen(parseGameConnectLaunch(fragment))).toBe(true);
  });

  const reordered = JSON.stringify({ channelId: launch.channelId, schema: launch.schema, requestId: launch.requestId, gameOrigin: launch.gameOrigin });
  it.each([
    ["members in another order", `#qor-game-connect=${encodeURIComponent(reordered)}`],
    ["whitespace", `#qor-game-connect=${encodeURIComponent(JSON.stringify(launch, null, 1))}`],
    ["lower-case escapes", fragment.replace("%7B", "%7b")],
    ["a needless escape", fragment.replace("schema", "%73chema")],
    ["anything appended", `${fragment}&x=1`],
    ["no JSON", "#qor-game-connect=%7B"],
    ["an extra member", `#qor-game-connect=${encodeURIComponent(JSON.stringify({ ...launch, extra: "1" }))}`],
    ["another prefix", fragment.replace("#qor-game-connect=", "#qor-game-item-grant=")],
    ["over 6,162 bytes, before decoding", `#qor-game-connect=${"%7B".repeat(2049)}`],
    ["an id with stray bits", encodeGameConnectLaunch(launch).replace(launch.channelId as string, `${(launch.channelId as string).slice(0, 42)}B`)],
  ])("refuses %s", async (_case, text) => {
    expect(await codeOf(() => parseGameConnectLaunch(text))).toBe("INVALID_REQUEST");
  });

  it.each([
    ["http://127.0.0.1:4173", true],
    ["http://[::1]:9", true],
    ["http://127.0.0.1", true],
    ["https://game.example", true],
    ["http://localhost:4173", false],
    ["https://game.example/", false],
    ["https://game.example/path", false],
    ["https://user:pw@game.example", false],
    ["https://GAME.example", false],
    ["https://game.example:443", false],
    ["http://game.example", false],
    [`https://${"a".repeat(500)}.example`, false],
  ])("gameOrigin %s accepted: %s", async (origin, accepted) => {
    const result = await codeOf(() => validateGameConnectLaunch(launchRecord({ gameOrigin: origin })));
    expect(result).toBe(accepted ? "accepted" : "INVALID_REQUEST");
  });

  it("refuses accessors and instances of other classes", async () => {
    const accessor = launchRecord();
    Object.defineProperty(accessor, "gameOrigin", { get: () => GAME_ORIGIN, enumerable: true });
    expect(await codeOf(() => validateGameConnectLaunch(accessor))).toBe("INVALID_REQUEST");
    expect(await codeOf(() => validateGameConnectLaunch(Object.assign(new (class Launch {})(), launchRecord())))).toBe("INVALID_REQUEST");
  });
});

describe("game context", () => {
  it("verifies the identity digest and normalises the identity", async () => {
    const context = await verifyGameContext(gameContext());
    expect(context.networkIdentity).toEqual(identityRecord());
    expect(Object.isFrozen(context.networkIdentity)).toBe(true);
  });

  it.each([
    ["a wrong digest", gameContext({ networkIdentitySha256: "0".repeat(64) }), "NETWORK_MISMATCH"],
    ["an invalid identity", gameContext({ networkIdentity: identityRecord({ evmChainId: "01" }) }), "INVALID_REQUEST"],
    ["an upper-case game id", gameContext({ gameId: "Reference" }), "INVALID_REQUEST"],
    ["a two-letter game id", gameContext({ gameId: "ab" }), "INVALID_REQUEST"],
    ["a localhost origin", gameContext({ origin: "http://localhost:1" }), "INVALID_REQUEST"],
    ["an extra member", { ...gameContext(), extra: null }, "INVALID_REQUEST"],
  ])("%s gives %s", async (_case, context, code) => {
    expect(await codeOf(() => verifyGameContext(context))).toBe(code);
  });
});

describe("login challenge", () => {
  const expiresIn = (ms: number) => new Date(NOW + ms).toISOString();
  const verify = (text: string, options: unknown = { account: ACCOUNT, now: NOW }) => verifyLoginChallenge(text, gameContext(), options);

  it("gives the challenge's parts", async () => {
    const nonce = exchangeId();
    const text = challengeText({ account: ACCOUNT, nonce, expiresAt: expiresIn(60_000) });
    expect(await verify(text)).toEqual({
      message: text,
      account: ACCOUNT,
      sessionId: "3b241101-e2bb-4255-8caf-4136c566a962",
      nonce,
      expiresAt: expiresIn(60_000),
    });
  });

  it.each([
    ["expiry exactly 305,000 ms ahead", challengeText({ account: ACCOUNT, expiresAt: expiresIn(305_000) }), "accepted"],
    ["expiry 305,001 ms ahead", challengeText({ account: ACCOUNT, expiresAt: expiresIn(305_001) }), "LOGIN_EXPIRED"],
    ["expiry at the clock", challengeText({ account: ACCOUNT, expiresAt: expiresIn(0) }), "LOGIN_EXPIRED"],
    ["30 February", challengeText({ account: ACCOUNT, expiresAt: "2026-02-30T06:00:00.000Z" }), "INVALID_REQUEST"],
    ["an expiry without milliseconds", challengeText({ account: ACCOUNT, expiresAt: "2026-12-19T06:01:00Z" }), "INVALID_REQUEST"],
    ["a trailing line feed (eleven lines)", `${challengeText({ account: ACCOUNT, expiresAt: expiresIn(1000) })}\n`, "INVALID_REQUEST"],
    ["a carriage return", challengeText({ account: ACCOUNT, expiresAt: expiresIn(1000) }).replace("\n", "\r\n"), "INVALID_REQUEST"],
    ["another account", challengeText({ account: `0x${"cd".repeat(20)}`, expiresAt: expiresIn(1000) }), "INVALID_REQUEST"],
    ["another origin", challengeText({ account: ACCOUNT, origin: "https://other.example", expiresAt: expiresIn(1000) }), "INVALID_REQUEST"],
    ["a version-1 session id", challengeText({ account: ACCOUNT, sessionId: "3b241101-e2bb-1255-8caf-4136c566a962", expiresAt: expiresIn(1000) }), "INVALID_REQUEST"],
    ["a nonce of 31 bytes", challengeText({ account: ACCOUNT, nonce: "A".repeat(42), expiresAt: expiresIn(1000) }), "INVALID_REQUEST"],
    ["another network digest", challengeText({ account: ACCOUNT, digest: "1".repeat(64), expiresAt: expiresIn(1000) }), "NETWORK_MISMATCH"],
    ["another network line", challengeText({ account: ACCOUNT, network: "{}", expiresAt: expiresIn(1000) }), "NETWORK_MISMATCH"],
  ])("%s: %s", async (_case, text, code) => {
    expect(await codeOf(() => verify(text))).toBe(code);
  });

  it("takes only account and now as options", async () => {
    const text = challengeText({ account: ACCOUNT, expiresAt: expiresIn(1000) });
    expect(await codeOf(() => verify(text, { account: ACCOUNT, now: NOW, extra: 1 }))).toBe("INVALID_REQUEST");
    expect(await codeOf(() => verify(text, { account: ACCOUNT, now: -1 }))).toBe("INVALID_REQUEST");
    expect(await codeOf(() => verify(text, { now: NOW }))).toBe("INVALID_REQUEST");
  });

  it("a context whose digest does not match fails on the network", async () => {
    const context = gameContext({ networkIdentitySha256: "1".repeat(64) });
    const text = challengeText({ account: ACCOUNT, digest: "1".repeat(64), expiresAt: expiresIn(1000) });
    expect(await codeOf(() => verifyLoginChallenge(text, context, { account: ACCOUNT, now: NOW }))).toBe("NETWORK_MISMATCH");
  });
});

describe("window messages", () => {
  const envelope = (type: string, members: Record<string, unknown> = {}) => ({
    schema: "qor.game-connect/v1",
    type,
    channelId: exchangeId(),
    requestId: exchangeId(),
    ...members,
  });

  it("replaces a game context by its verified copy", async () => {
    const message = await validateGameConnectMessage(envelope("game-context", { context: gameContext() }));
    expect(message.type === "game-context" && Object.isFrozen(message.context)).toBe(true);
  });

  it.each([
    ["wallet-ready", {}, "accepted"],
    ["wallet-ready", { extra: 1 }, "INVALID_REQUEST"],
    ["wallet-account", { account: ACCOUNT }, "accepted"],
    ["wallet-account", { account: `0x${"AB".repeat(20)}` }, "INVALID_REQUEST"],
    ["wallet-account", { account: `0x${"0".repeat(40)}` }, "INVALID_REQUEST"],
    ["game-challenge", { message: "x".repeat(8192) }, "accepted"],
    ["game-challenge", { message: "ä".repeat(4097) }, "INVALID_REQUEST"],
    ["wallet-signature", { account: ACCOUNT, signature: `0x${"1b".repeat(65)}` }, "accepted"],
    ["wallet-signature", { account: ACCOUNT, signature: `0x${"1B".repeat(65)}` }, "INVALID_REQUEST"],
    ["wallet-error", { code: "LOGIN_CANCELLED" }, "accepted"],
    ["wallet-error", { code: "WALLET_LOCKED" }, "INVALID_REQUEST"],
    ["game-context", { context: gameContext({ networkIdentitySha256: identityDigest({}) }) }, "NETWORK_MISMATCH"],
    ["unknown", {}, "INVALID_REQUEST"],
  ])("%s with %j: %s", async (type, members, code) => {
    expect(await codeOf(() => validateGameConnectMessage(envelope(type, members)))).toBe(code);
  });

  it("refuses a message whose envelope exceeds 16,384 bytes", async () => {
    // A challenge within its own limit, inside an envelope the game padded past the envelope's.
    const message = envelope("game-challenge", { message: "x".repeat(8192) });
    expect(await codeOf(() => validateGameConnectMessage(message))).toBe("accepted");
    expect(await codeOf(() => validateGameConnectMessage({ ...message, type: "x".repeat(33) }))).toBe("INVALID_REQUEST");
  });
});

describe("toGameLoginWireCode", () => {
  const withCode = (code: unknown) => Object.assign(new Error("x"), { code });
  it.each([
    [withCode("USER_REJECTED"), "USER_REJECTED"],
    [withCode("LOGIN_CANCELLED"), "LOGIN_CANCELLED"],
    [withCode("NETWORK_IDENTITY_REQUIRED"), "NETWORK_MISMATCH"],
    [withCode("NETWORK_TIMEOUT"), "NETWORK_MISMATCH"],
    [withCode("RPC_CHANGED"), "NETWORK_MISMATCH"],
    [withCode("WRONG_CHAIN"), "NETWORK_MISMATCH"],
    [withCode("WALLET_SESSION_CHANGED"), "LOGIN_CANCELLED"],
    [withCode("INVALID_GAME_APPROVAL"), "LOGIN_CANCELLED"],
    [withCode("GAME_LOGIN_REPLAY"), "WALLET_UNAVAILABLE"],
    [withCode("RPC_NOT_CONFIGURED"), "WALLET_UNAVAILABLE"],
    // Platform errors carry numeric codes (a DOMException's 22); an empty code is no code.
    [withCode(22), "WALLET_UNAVAILABLE"],
    [withCode(""), "WALLET_UNAVAILABLE"],
    [new DOMException("quota", "QuotaExceededError"), "WALLET_UNAVAILABLE"],
    [null, "WALLET_UNAVAILABLE"],
    ["USER_REJECTED", "WALLET_UNAVAILABLE"],
  ])("%s maps to %s", (error, wire) => {
    expect(toGameLoginWireCode(error)).toBe(wire);
  });
});
