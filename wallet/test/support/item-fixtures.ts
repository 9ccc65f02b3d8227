// A consistent set of game item records on the test identity: state authority, an instance item,
// the game's adapter and profile, and an owner grant, each with members overridable. Digests are
// the node's own SHA-256 of the wallet's canonical form.
import { createHash, generateKeyPairSync, randomBytes } from "node:crypto";
import { canonicalItemJson } from "../../src/features/games/game-item-records.ts";
import { identityRecord } from "./identity.ts";

export const ITEMS_ADDRESS = `0x${"42".repeat(20)}`;
export const ITEM_GAME_ORIGIN = "https://game.example";
export const STATE_ORIGIN = "https://state.example";
export const TOKEN_1_1 = ((1n << 128n) + 1n).toString();

export function spkiKey(): string {
  return generateKeyPairSync("ed25519").publicKey.export({ type: "spki", format: "der" }).toString("base64url");
}

export function digestOf(value: unknown): string {
  return createHash("sha256").update(canonicalItemJson(value)).digest("hex");
}

const binding = () => ({
  networkIdentity: identityRecord(),
  networkIdentitySha256: digestOf(identityRecord()),
  itemsAddress: ITEMS_ADDRESS,
});

export function authorityRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-item-state-authority/v1",
    origin: STATE_ORIGIN,
    ...binding(),
    keys: [{ keyId: "state-1", publicKeySpki: spkiKey() }],
    ...overrides,
  };
}

export function definitionRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-item-definition/v1",
    ...binding(),
    collectionId: "1",
    itemId: "1",
    tokenId: TOKEN_1_1,
    itemKind: "instance",
    maxSupply: "1",
    maximumDurability: "100",
    consumable: true,
    ...overrides,
  };
}

export function adapterRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-item-adapter/v1",
    gameId: "reference-game",
    origin: ITEM_GAME_ORIGIN,
    ...binding(),
    collectionIds: ["1"],
    keys: [{ keyId: "game-1", publicKeySpki: spkiKey(), purposes: ["profile", "action"] }],
    modifierPolicies: [
      {
        stat: "reference-game.attack",
        base: "reference-game.base-attack",
        operation: "add-base-bps",
        rounding: "floor",
        stacking: "single-per-slot",
        slot: "weapon",
        allowedValueBps: ["500", "1000"],
      },
    ],
    actionPolicies: [
      { type: "wear", maximumDamage: "10" },
      { type: "consume", maximumDamage: null },
    ],
    ...overrides,
  };
}

export function profileRecord(definition: unknown, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-item-profile/v1",
    gameId: "reference-game",
    definitionSha256: digestOf(definition),
    revision: "1",
    templateId: "sword",
    modifiers: [
      {
        stat: "reference-game.attack",
        base: "reference-game.base-attack",
        operation: "add-base-bps",
        valueBps: "500",
        rounding: "floor",
        stacking: "single-per-slot",
        slot: "weapon",
      },
    ],
    onBroken: "disable-modifiers",
    onConsumed: "disable-modifiers",
    ...overrides,
  };
}

export interface ItemRecords {
  adapter: Record<string, unknown>;
  definition: Record<string, unknown>;
  profile: Record<string, unknown>;
  stateAuthority: Record<string, unknown>;
}

export function itemRecords(overrides: { definition?: Record<string, unknown> } = {}): ItemRecords {
  const definition = definitionRecord(overrides.definition);
  return { adapter: adapterRecord(), definition, profile: profileRecord(definition), stateAuthority: authorityRecord() };
}

export function grantRecord(records: ItemRecords, owner: string, nowSeconds: number, overrides: Record<string, unknown> = {}) {
  return {
    schema: "qor.game-item-owner-grant/v1",
    networkIdentitySha256: records.definition.networkIdentitySha256,
    itemsAddress: ITEMS_ADDRESS,
    tokenId: records.definition.tokenId,
    definitionSha256: digestOf(records.definition),
    profileSha256: digestOf(records.profile),
    stateAuthoritySha256: digestOf(records.stateAuthority),
    stateAuthorityOrigin: STATE_ORIGIN,
    gameId: "reference-game",
    gameOrigin: ITEM_GAME_ORIGIN,
    owner,
    nonce: `0x${randomBytes(32).toString("hex")}`,
    issuedAt: String(nowSeconds),
    expiresAt: String(nowSeconds + 120),
    maximumDamage: "5",
    canConsume: false,
    ...overrides,
  } as Record<string, unknown>;
}

export function registryRecord(records: ItemRecords, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-items-registry/v1",
    stateAuthority: records.stateAuthority,
    definitions: [{ definition: records.definition, registrationOperationId: "3b241101-e2bb-4255-8caf-4136c566a962" }],
    games: [{ adapter: records.adapter, profiles: [records.profile] }],
    ...overrides,
  };
}

export function trustRecord(registryJson: string, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.wallet-game-items-trust/v1",
    registryJson,
    registrySha256: createHash("sha256").update(registryJson, "utf8").digest("hex"),
    ...overrides,
  };
}

/** The context a registered game sends for its registered item. */
export function grantContextRecord(records: ItemRecords, registrySha256: string, overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor.game-item-grant-context/v1",
    origin: ITEM_GAME_ORIGIN,
    gameId: "reference-game",
    networkIdentity: records.definition.networkIdentity,
    networkIdentitySha256: records.definition.networkIdentitySha256,
    itemsAddress: ITEMS_ADDRESS,
    tokenId: records.definition.tokenId,
    definitionSha256: digestOf(records.definition),
    profileSha256: digestOf(records.profile),
    stateAuthoritySha256: digestOf(records.stateAuthority),
    stateAuthorityOrigin: STATE_ORIGIN,
    registrySha256,
    ...overrides,
  };
}
