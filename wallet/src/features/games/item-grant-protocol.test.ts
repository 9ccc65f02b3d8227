import { describe, expect, it } from "vitest";
import { exchangeId } from "../../../test/support/game-fixtures.ts";
import { identityRecord } from "../../../test/support/identity.ts";
import {
  ITEM_GAME_ORIGIN,
  adapterRecord,
  definitionRecord,
  grantContextRecord,
  itemRecords,
  profileRecord,
  registryRecord,
  trustRecord,
} from "../../../test/support/item-fixtures.ts";
import {
  encodeItemGrantLaunch,
  loadItemRegistry,
  parseItemGrantLaunch,
  parseItemGrantTrust,
  selectItemGrantContext,
  toItemGrantWireCode,
  validateItemGrantMessage,
  verifyItemGrantContext,
} from "./item-grant-protocol.ts";

async function codeOf(action: () => unknown): Promise<string> {
  try {
    await action();
  } catch (failure) {
    return (failure as { code?: string }).code ?? `uncoded: ${String(failure)}`;
  }
  return "accepted";
}

const launchOf = (overrides: Record<string, unknown> = {}) => ({
  schema: "qor.game-item-grant-connect/v1",
  channelId: exchangeId(),
  requestId: exchangeId(),
  gameOrigin: ITEM_GAME_ORIGIN,
  ...overrides,
});

describe("item-grant launch", () => {
  const launch = launchOf();
  const fragment = encodeItemGrantLaunch(launch);

  it("round-trips its one fragment", () => {
    expect(parseItemGrantLaunch(fragment)).toEqual(launch);
  });

  it.each([
    ["2,049 characters", `${fragment}${"x".repeat(2049 - fragment.length)}`],
    ["another member order", `#qor-game-item-grant=${encodeURIComponent(JSON.stringify({ channelId: launch.channelId, schema: launch.schema, requestId: launch.requestId, gameOrigin: launch.gameOrigin }))}`],
    ["white space", `#qor-game-item-grant=${encodeURIComponent(JSON.stringify(launch, null, 2))}`],
    ["a needless escape", fragment.replace("schema", "%73chema")],
    ["an id of 32 zero bytes", encodeURIComponent(JSON.stringify(launchOf({ channelId: "A".repeat(43) }))).replace(/^/, "#qor-game-item-grant=")],
    ["an id with stray bits", fragment.replace(launch.channelId, `${launch.channelId.slice(0, 42)}B`)],
    ["a login fragment", fragment.replace("#qor-game-item-grant=", "#qor-game-connect=")],
  ])("refuses %s", async (_case, text) => {
    expect(await codeOf(() => parseItemGrantLaunch(text))).toBe("INVALID_REQUEST");
  });

  it.each([
    ["http://127.0.0.1:9000", "accepted"],
    ["http://localhost:9000", "INVALID_REQUEST"],
    ["https://game.example/", "INVALID_REQUEST"],
    ["https://game.example/play", "INVALID_REQUEST"],
  ])("gameOrigin %s: %s", async (origin, code) => {
    expect(await codeOf(() => encodeItemGrantLaunch(launchOf({ gameOrigin: origin })))).toBe(code);
  });
});

describe("grant context", () => {
  const records = itemRecords();
  it.each([
    ["the registered context", {}, "accepted"],
    ["token 0", { tokenId: "0" }, "INVALID_REQUEST"],
    ["token 01", { tokenId: "01" }, "INVALID_REQUEST"],
    ["token 2^256", { tokenId: (1n << 256n).toString() }, "INVALID_REQUEST"],
    ["token 2^256 - 1", { tokenId: ((1n << 256n) - 1n).toString() }, "accepted"],
    ["an all-zero digest", { profileSha256: "0".repeat(64) }, "INVALID_REQUEST"],
    ["an identity digest that does not match", { networkIdentitySha256: "1".repeat(64) }, "NETWORK_MISMATCH"],
  ])("%s: %s", async (_case, overrides, code) => {
    expect(await codeOf(() => verifyItemGrantContext(grantContextRecord(records, "2".repeat(64), overrides)))).toBe(code);
  });
});

describe("window messages", () => {
  const envelope = (type: string, members: Record<string, unknown>) => ({
    schema: "qor.game-item-grant-connect/v1",
    channelId: exchangeId(),
    requestId: exchangeId(),
    type,
    ...members,
  });
  it.each([
    ["a grant with its schema", envelope("game-item-grant", { grant: { schema: "qor.game-item-owner-grant/v1" } }), "accepted"],
    ["a grant holding a number", envelope("game-item-grant", { grant: { schema: "qor.game-item-owner-grant/v1", issuedAt: 1 } }), "INVALID_REQUEST"],
    ["an authorization with an upper-case signature", envelope("wallet-item-grant", { authorization: { schema: "qor.game-item-owner-authorization/v1", grant: { schema: "qor.game-item-owner-grant/v1" }, signature: `0x${"AB".repeat(65)}` } }), "accepted"],
    ["an error with a login code", envelope("wallet-error", { code: "LOGIN_CANCELLED" }), "INVALID_REQUEST"],
    ["a message over 16,384 bytes", envelope("game-item-grant", { grant: { schema: "qor.game-item-owner-grant/v1", a: "x".repeat(4096), b: "x".repeat(4096), c: "x".repeat(4096), d: "x".repeat(4096) } }), "INVALID_REQUEST"],
  ])("%s: %s", async (_case, message, code) => {
    expect(await codeOf(() => validateItemGrantMessage(message))).toBe(code);
  });
});

describe("trust and registry", () => {
  const records = itemRecords();
  const registryJson = JSON.stringify(registryRecord(records));

  it("accepts 65,536 UTF-8 bytes of registry text and refuses 65,537, whatever the characters", async () => {
    const spaced = `${registryJson}${" ".repeat(65_536 - registryJson.length)}`;
    expect(Buffer.byteLength(spaced)).toBe(65_536);
    expect((await loadItemRegistry(trustRecord(spaced))).definitions).toHaveLength(1);
    // Fewer characters than the limit, one byte more than it.
    const wide = `${registryJson}${" ".repeat(65_537 - registryJson.length - 2000)}${"ä".repeat(1000)}`;
    expect(wide.length).toBeLessThan(65_536);
    expect(await codeOf(() => parseItemGrantTrust(trustRecord(wide)))).toBe("ITEM_GRANT_TRUST_INVALID");
  });

  it.each([
    ["no trust record", null, "ITEM_GRANT_TRUST_REQUIRED"],
    ["one changed space", { ...trustRecord(registryJson), registryJson: registryJson.replace(",", " ,") }, "ITEM_GRANT_TRUST_INVALID"],
    ["an extra trust member", { ...trustRecord(registryJson), extra: 1 }, "INVALID_REQUEST"],
    ["another schema", trustRecord(registryJson, { schema: "qor.wallet-game-items-trust/v2" }), "ITEM_GRANT_TRUST_INVALID"],
    ["text that is no JSON", trustRecord("{"), "ITEM_GRANT_TRUST_INVALID"],
  ])("%s: %s", async (_case, trust, code) => {
    expect(await codeOf(() => loadItemRegistry(trust))).toBe(code);
  });

  const second = definitionRecord({ itemId: "2", tokenId: ((1n << 128n) + 2n).toString() });
  const entry = (definition: unknown) => ({ definition, registrationOperationId: "3b241101-e2bb-4255-8caf-4136c566a962" });
  it.each<[string, Record<string, unknown>, string]>([
    ["a stack definition", { definitions: [entry(definitionRecord({ itemKind: "stack", maxSupply: "5", maximumDurability: null }))] }, "ITEM_GRANT_TRUST_INVALID"],
    ["65 definitions", { definitions: Array.from({ length: 65 }, () => entry(records.definition)) }, "ITEM_GRANT_TRUST_INVALID"],
    ["two definitions of one token", { definitions: [entry(records.definition), entry(records.definition)] }, "ITEM_GRANT_TRUST_INVALID"],
    ["an extra member in a definition entry", { definitions: [{ ...entry(records.definition), note: "x" }] }, "INVALID_REQUEST"],
    ["a registration id that is no UUID v4", { definitions: [{ ...entry(records.definition), registrationOperationId: "3b241101-e2bb-1255-8caf-4136c566a962" }] }, "ITEM_GRANT_TRUST_INVALID"],
    ["a game sharing a key with the state service", { games: [{ adapter: adapterRecord({ keys: [{ keyId: "g", publicKeySpki: (records.stateAuthority.keys as { publicKeySpki: string }[])[0]!.publicKeySpki, purposes: ["action"] }] }), profiles: [records.profile] }] }, "ITEM_GRANT_TRUST_INVALID"],
    ["more profiles than definitions", { games: [{ adapter: records.adapter, profiles: [records.profile, records.profile] }] }, "ITEM_GRANT_TRUST_INVALID"],
    ["two profiles of one game for one token", { definitions: [entry(records.definition), entry(second)], games: [{ adapter: records.adapter, profiles: [records.profile, profileRecord(records.definition, { revision: "2" })] }] }, "ITEM_GRANT_TRUST_INVALID"],
    ["a profile of an unregistered definition", { games: [{ adapter: records.adapter, profiles: [profileRecord(second)] }] }, "ITEM_GRANT_TRUST_INVALID"],
    ["two games of one id", { games: [{ adapter: records.adapter, profiles: [records.profile] }, { adapter: adapterRecord(), profiles: [records.profile] }] }, "ITEM_GRANT_TRUST_INVALID"],
    ["a definition on another network", { definitions: [entry(definitionRecord({ networkIdentity: identityRecord({ evmChainId: "7" }) }))] }, "NETWORK_MISMATCH"],
    ["another registry schema", { schema: "qor.game-items-registry/v2" }, "ITEM_GRANT_TRUST_INVALID"],
  ])("a registry with %s: %s", async (_case, overrides, code) => {
    expect(await codeOf(() => loadItemRegistry(trustRecord(JSON.stringify(registryRecord(records, overrides)))))).toBe(code);
  });

  it("selects the registered game, item and profile for a context that names them exactly", async () => {
    const trust = trustRecord(registryJson);
    const context = grantContextRecord(records, trust.registrySha256 as string);
    const selection = await selectItemGrantContext(context, trust);
    expect(selection.profile.templateId).toBe("sword");
    expect(selection.adapter.origin).toBe(ITEM_GAME_ORIGIN);
    for (const overrides of [
      { registrySha256: "3".repeat(64) },
      { stateAuthorityOrigin: "https://other-state.example" },
      { tokenId: ((1n << 128n) + 2n).toString() },
      { origin: "https://other.example" },
    ]) {
      expect(await codeOf(() => selectItemGrantContext({ ...context, ...overrides }, trust))).toBe("ITEM_GRANT_CONTEXT_UNTRUSTED");
    }
  });
});

describe("toItemGrantWireCode", () => {
  const withCode = (code: unknown) => Object.assign(new Error("x"), { code });
  it.each([
    ["NATIVE_UNSUPPORTED", "NATIVE_UNSUPPORTED"],
    ["OWNER_GRANT_EXPIRED", "GRANT_EXPIRED"],
    ["OWNER_GRANT_NOT_YET_VALID", "GRANT_EXPIRED"],
    ["INVALID_ITEM_GRANT_DISPATCH", "GRANT_CANCELLED"],
    ["NETWORK_ANCHOR_MISMATCH", "NETWORK_MISMATCH"],
    ["WRONG_CHAIN", "NETWORK_MISMATCH"],
    ["ITEM_GRANT_CONTEXT_UNTRUSTED", "GRANT_UNAVAILABLE"],
    ["WALLET_BUSY", "GRANT_UNAVAILABLE"],
    ["RPC_NOT_CONFIGURED", "GRANT_UNAVAILABLE"],
    ["ITEM_GRANT_REPLAY", "INVALID_REQUEST"],
    ["INVALID_CLOCK", "INVALID_REQUEST"],
    [22, "INVALID_REQUEST"],
    ["", "INVALID_REQUEST"],
  ])("%s maps to %s", (code, wire) => {
    expect(toItemGrantWireCode(withCode(code))).toBe(wire);
  });
});
