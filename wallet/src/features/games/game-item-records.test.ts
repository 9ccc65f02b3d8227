import { createHash } from "node:crypto";
import { TypedDataEncoder, Wallet, verifyTypedData } from "ethers";
import { describe, expect, it } from "vitest";
import {
  TOKEN_1_1,
  adapterRecord,
  authorityRecord,
  definitionRecord,
  grantRecord,
  itemRecords,
  profileRecord,
  spkiKey,
} from "../../../test/support/item-fixtures.ts";
import {
  GameItemError,
  buildOwnerGrantTypedData,
  canonicalItemJson,
  decodeFixedBase64Url,
  itemRecordDigest,
  validateEd25519Spki,
  validateGameItemAdapter,
  validateItemDefinition,
  validateItemProfile,
  validateOwnerGrant,
  validateStateAuthority,
} from "./game-item-records.ts";

const OWNER = `0x${"ab".repeat(20)}`;
const NOW = 1_800_000_000;

async function codeOf(action: () => unknown): Promise<string> {
  try {
    await action();
  } catch (failure) {
    expect(failure).toBeInstanceOf(GameItemError);
    return (failure as GameItemError).code;
  }
  return "accepted";
}

const text = (value: unknown) => new TextDecoder().decode(canonicalItemJson(value));
const nested = (levels: number): unknown => (levels === 0 ? null : [nested(levels - 1)]);

describe("canonicalItemJson", () => {
  it("sorts keys by code units and escapes as standard JSON", () => {
    expect(text({ a: 1 === 1, B: null, "10": "x", "9": "\u0001\u2028\ud800\"\\" })).toBe(
      '{"10":"x","9":"\\u0001\u2028\\ud800\\"\\\\","B":null,"a":true}',
    );
  });

  it.each([
    ["64 keys", Object.fromEntries(Array.from({ length: 64 }, (_, i) => [`k${i}`, null])), "accepted"],
    ["65 keys", Object.fromEntries(Array.from({ length: 65 }, (_, i) => [`k${i}`, null])), "INVALID_GAME_ITEM"],
    ["a text of 4,096 characters", "x".repeat(4096), "accepted"],
    ["a text of 4,097 characters", "x".repeat(4097), "INVALID_GAME_ITEM"],
    ["a value 16 levels below the root", nested(16), "accepted"],
    ["a value 17 levels below the root", nested(17), "GAME_ITEM_LIMIT"],
    ["2,048 values", Array.from({ length: 32 }, (_, i) => Array.from({ length: i === 0 ? 62 : 63 }, () => null)), "accepted"],
    ["the 2,049th value", Array.from({ length: 32 }, () => Array.from({ length: 63 }, () => null)), "GAME_ITEM_LIMIT"],
    ["16,384 bytes", ["x".repeat(4096), "x".repeat(4096), "x".repeat(4096), "x".repeat(4096 - 13)], "accepted"],
    ["16,385 bytes", ["x".repeat(4096), "x".repeat(4096), "x".repeat(4096), "x".repeat(4096 - 12)], "GAME_ITEM_LIMIT"],
    ["a number", { revision: 1 }, "INVALID_GAME_ITEM"],
    ["a sparse array", [null, , null], "INVALID_GAME_ITEM"],
    ["65 elements", Array.from({ length: 65 }, () => null), "INVALID_GAME_ITEM"],
    ["a symbol key", { [Symbol("s")]: null }, "INVALID_GAME_ITEM"],
    ["an accessor", Object.defineProperty({}, "a", { get: () => null, enumerable: true }), "INVALID_GAME_ITEM"],
    ["a class instance", new Date(0), "INVALID_GAME_ITEM"],
  ])("%s", async (_case, value, code) => {
    expect(await codeOf(() => canonicalItemJson(value))).toBe(code);
  });

  it("digests the canonical bytes with SHA-256", async () => {
    const record = { b: "ä", a: [true] };
    expect(await itemRecordDigest(record)).toBe(createHash("sha256").update('{"a":[true],"b":"ä"}').digest("hex"));
  });
});

describe("fixed base64url and Ed25519 keys", () => {
  const x25519Prefix = Buffer.from("302a300506032b656e032100", "hex");
  it.each([
    ["an Ed25519 key", spkiKey(), "accepted"],
    ["with = padding", `${spkiKey()}=`, "INVALID_GAME_ITEM"],
    ["of 43 bytes", Buffer.from(spkiKey(), "base64url").subarray(0, 43).toString("base64url"), "INVALID_GAME_ITEM"],
    ["with the X25519 prefix", Buffer.concat([x25519Prefix, Buffer.alloc(32, 7)]).toString("base64url"), "INVALID_GAME_ITEM"],
  ])("a key %s", async (_case, key, code) => {
    expect(await codeOf(() => validateEd25519Spki(key))).toBe(code);
  });

  it("refuses stray bits, a length leaving 1, and texts over 128 characters", async () => {
    expect(decodeFixedBase64Url("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 32)).toEqual(new Uint8Array(32));
    expect(await codeOf(() => decodeFixedBase64Url("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", 32))).toBe("INVALID_GAME_ITEM");
    expect(await codeOf(() => decodeFixedBase64Url("AAAAA", 3))).toBe("INVALID_GAME_ITEM");
    expect(await codeOf(() => decodeFixedBase64Url("A".repeat(128), 96))).toBe("accepted");
    expect(await codeOf(() => decodeFixedBase64Url("A".repeat(132), 99))).toBe("INVALID_GAME_ITEM");
  });
});

describe("item definitions", () => {
  it.each([
    ["collection 1 with item 1 and token 2^128 + 1", {}, "accepted"],
    ["another token for that pair", { tokenId: (1n << 128n).toString() }, "ITEM_ID_MISMATCH"],
    ["an instance with a supply of 2", { maxSupply: "2" }, "INSTANCE_REQUIRES_LIFETIME_CAP_ONE"],
    ["a stack with a supply of 1", { itemKind: "stack", maximumDurability: null }, "INVALID_GAME_ITEM"],
    ["a stack with a supply of 2", { itemKind: "stack", maxSupply: "2", maximumDurability: null }, "accepted"],
    ["a stack with a durability", { itemKind: "stack", maxSupply: "2" }, "STACK_INSTANCE_STATE_UNSUPPORTED"],
    ["a durability of 2^64 - 1", { maximumDurability: "18446744073709551615" }, "accepted"],
    ["a durability of 2^64", { maximumDurability: "18446744073709551616" }, "INVALID_GAME_ITEM"],
    ["a collection of 01", { collectionId: "01" }, "INVALID_GAME_ITEM"],
    ["a 79-digit supply", { maxSupply: "1".repeat(79) }, "INVALID_GAME_ITEM"],
    ["a number", { maxSupply: 1 }, "INVALID_GAME_ITEM"],
    ["another identity digest", { networkIdentitySha256: "0".repeat(64) }, "NETWORK_MISMATCH"],
    ["an invalid identity", { networkIdentity: {} }, "NETWORK_MISMATCH"],
    ["one more member", { extra: null }, "INVALID_GAME_ITEM"],
  ])("%s", async (_case, overrides, code) => {
    expect(await codeOf(() => validateItemDefinition(definitionRecord(overrides)))).toBe(code);
  });

  it("gives a deep-frozen copy", async () => {
    const definition = await validateItemDefinition(definitionRecord());
    expect(definition.tokenId).toBe(TOKEN_1_1);
    expect(TOKEN_1_1).toHaveLength(39);
    expect(Object.isFrozen(definition) && Object.isFrozen(definition.networkIdentity.evmAnchor)).toBe(true);
  });
});

describe("adapters, authorities and profiles", () => {
  const policy = (adapterRecord().modifierPolicies as Record<string, unknown>[])[0]!;
  it.each([
    ["as registered", {}, "accepted"],
    ["a policy outside the game's namespace", { modifierPolicies: [{ ...policy, stat: "other-game.attack" }] }, "UNSUPPORTED_GAME_RULE"],
    ["two policies for one stat", { modifierPolicies: [policy, policy] }, "INVALID_GAME_ITEM"],
    ["a duplicate collection", { collectionIds: ["1", "1"] }, "INVALID_GAME_ITEM"],
    ["a wear policy without damage", { actionPolicies: [{ type: "wear", maximumDamage: "0" }] }, "INVALID_GAME_ITEM"],
    ["a key with a third purpose", { keys: [{ keyId: "k", publicKeySpki: spkiKey(), purposes: ["profile", "action", "profile"] }] }, "INVALID_GAME_ITEM"],
  ])("adapter %s", async (_case, overrides, code) => {
    expect(await codeOf(() => validateGameItemAdapter(adapterRecord(overrides)))).toBe(code);
  });

  it("state authority keys need distinct ids", async () => {
    const key = { keyId: "k", publicKeySpki: spkiKey() };
    expect(await codeOf(() => validateStateAuthority(authorityRecord()))).toBe("accepted");
    expect(await codeOf(() => validateStateAuthority(authorityRecord({ keys: [key, key] })))).toBe("INVALID_GAME_ITEM");
  });

  const modifier = (profileRecord(definitionRecord()).modifiers as Record<string, unknown>[])[0]!;
  it.each<[string, (definition: Record<string, unknown>) => Record<string, unknown>, Record<string, unknown>, string]>([
    ["as registered", (d) => profileRecord(d), adapterRecord(), "accepted"],
    ["a value the policy does not allow", (d) => profileRecord(d, { modifiers: [{ ...modifier, valueBps: "750" }] }), adapterRecord(), "UNSUPPORTED_GAME_RULE"],
    ["another game", (d) => profileRecord(d, { gameId: "other-game" }), adapterRecord(), "PROFILE_BINDING_MISMATCH"],
    ["another definition digest", (d) => profileRecord(d, { definitionSha256: "1".repeat(64) }), adapterRecord(), "PROFILE_BINDING_MISMATCH"],
    ["a collection the adapter does not handle", (d) => profileRecord(d), adapterRecord({ collectionIds: ["2"] }), "UNSUPPORTED_GAME_ASSET"],
    ["an adapter on another items contract", (d) => profileRecord(d), adapterRecord({ itemsAddress: `0x${"43".repeat(20)}` }), "UNSUPPORTED_GAME_ASSET"],
    ["a revision as a number", (d) => profileRecord(d, { revision: 1 }), adapterRecord(), "INVALID_GAME_ITEM"],
  ])("profile %s", async (_case, build, adapter, code) => {
    const definition = definitionRecord();
    expect(await codeOf(() => validateItemProfile(build(definition), { adapter, definition }))).toBe(code);
  });
});

describe("owner grants", () => {
  const records = itemRecords();
  const grant = (overrides: Record<string, unknown> = {}, base = records) => grantRecord(base, OWNER, NOW, overrides);
  const check = (record: unknown, base = records, nowSeconds: unknown = NOW) => validateOwnerGrant(record, { ...base, nowSeconds });

  it.each([
    ["a window of 300 s from now", { expiresAt: String(NOW + 300) }, "accepted"],
    ["a window of 301 s", { expiresAt: String(NOW + 301) }, "OWNER_GRANT_EXPIRED"],
    ["an expiry at now", { issuedAt: String(NOW - 10), expiresAt: String(NOW) }, "OWNER_GRANT_EXPIRED"],
    ["issued 30 s ahead of the wallet's clock", { issuedAt: String(NOW + 30), expiresAt: String(NOW + 330) }, "accepted"],
    ["issued 31 s ahead", { issuedAt: String(NOW + 31), expiresAt: String(NOW + 331) }, "OWNER_GRANT_NOT_YET_VALID"],
    ["expiring before it is issued", { issuedAt: String(NOW + 20), expiresAt: String(NOW + 10) }, "OWNER_GRANT_EXPIRED"],
    ["another game origin", { gameOrigin: "https://other.example" }, "OWNER_GRANT_BINDING_MISMATCH"],
    ["another profile digest", { profileSha256: "1".repeat(64) }, "OWNER_GRANT_BINDING_MISMATCH"],
    ["damage beyond the durability", { maximumDamage: "101" }, "INVALID_GAME_ITEM"],
    ["no damage and no consumption", { maximumDamage: "0" }, "EMPTY_OWNER_GRANT"],
    ["consumption only", { maximumDamage: "0", canConsume: true }, "accepted"],
    ["a zero nonce", { nonce: `0x${"0".repeat(64)}` }, "INVALID_GAME_ITEM"],
    ["an issue time as a number", { issuedAt: NOW }, "INVALID_GAME_ITEM"],
  ])("%s", async (_case, overrides, code) => {
    expect(await codeOf(() => check(grant(overrides)))).toBe(code);
  });

  it("a grant for an item without durability must allow consumption and no damage", async () => {
    const base = itemRecords({ definition: { maximumDurability: null } });
    expect(await codeOf(() => check(grant({}, base), base))).toBe("INVALID_GAME_ITEM");
    expect(await codeOf(() => check(grant({ maximumDamage: "0" }, base), base))).toBe("EMPTY_OWNER_GRANT");
    expect(await codeOf(() => check(grant({ maximumDamage: "0", canConsume: true }, base), base))).toBe("accepted");
    const lasting = itemRecords({ definition: { consumable: false } });
    expect(await codeOf(() => check(grant({ canConsume: true }, lasting), lasting))).toBe("INVALID_GAME_ITEM");
  });

  it("refuses a clock that is no whole number of seconds", async () => {
    expect(await codeOf(() => check(grant(), records, NOW + 0.5))).toBe("INVALID_GAME_ITEM");
  });

  it("builds typed data whose EIP-712 signature recovers the owner", async () => {
    const signer = Wallet.createRandom();
    const owned = grantRecord(records, signer.address.toLowerCase(), NOW);
    const typed = await buildOwnerGrantTypedData(owned, { ...records, nowSeconds: NOW });
    expect(typed.domain).toEqual({ name: "QOR Game Item Owner Grant", version: "1", chainId: "42801" });
    expect(typed.value.definitionSha256).toBe(`0x${owned.definitionSha256}`);
    expect(Object.keys(typed.value)).toEqual(typed.types.OwnerGrant.map((field) => field.name));
    const types = { OwnerGrant: [...typed.types.OwnerGrant] };
    const signature = await signer.signTypedData(typed.domain, types, typed.value);
    expect(verifyTypedData(typed.domain, types, typed.value, signature)).toBe(signer.address);
    expect(TypedDataEncoder.hash(typed.domain, types, typed.value)).toMatch(/^0x[0-9a-f]{64}$/);
  });
});
