// The records that describe game items and the games allowed to use them (state authority, item
// definition, game adapter, game profile) and the owner's short-lived grant, each bound to one
// network and to the others by SHA-256 digests of a bounded canonical JSON; and the EIP-712 typed
// data of an owner grant that passed.
import { validateNetworkIdentity, type NetworkIdentity } from "../../base/network-identity.ts";
import { base64UrlDecode } from "../../base/signed-records.ts";
import {
  DIGEST_FORM,
  GAME_ID_FORM,
  IDENTIFIER_FORM,
  deepFreeze,
  isAccount,
  isGameOrigin,
  isPlainObject,
  ownDataValue,
  readExactRecord,
  sha256Hex,
  utf8Bytes,
} from "./record-rules.ts";

export type GameItemErrorCode =
  | "INVALID_GAME_ITEM"
  | "GAME_ITEM_LIMIT"
  | "CRYPTO_UNAVAILABLE"
  | "NETWORK_MISMATCH"
  | "UNSUPPORTED_GAME_RULE"
  | "ITEM_ID_MISMATCH"
  | "INSTANCE_REQUIRES_LIFETIME_CAP_ONE"
  | "STACK_INSTANCE_STATE_UNSUPPORTED"
  | "UNSUPPORTED_GAME_ASSET"
  | "PROFILE_BINDING_MISMATCH"
  | "OWNER_GRANT_EXPIRED"
  | "OWNER_GRANT_NOT_YET_VALID"
  | "OWNER_GRANT_BINDING_MISMATCH"
  | "EMPTY_OWNER_GRANT";

export class GameItemError extends Error {
  override readonly name = "GameItemError";
  readonly code: GameItemErrorCode;

  constructor(code: GameItemErrorCode = "INVALID_GAME_ITEM", message: string = code) {
    super(message);
    this.code = code;
  }
}

export const gameItemSchemas = Object.freeze({
  adapter: "qor.game-item-adapter/v1",
  definition: "qor.game-item-definition/v1",
  profile: "qor.game-item-profile/v1",
  state: "qor.game-item-state/v1",
  action: "qor.game-item-action/v1",
  stateAuthority: "qor.game-item-state-authority/v1",
  ownerGrant: "qor.game-item-owner-grant/v1",
  ownerAuthorization: "qor.game-item-owner-authorization/v1",
  snapshot: "qor.game-item-snapshot/v1",
  attestation: "qor.game-item-attestation/v1",
  signing: "qor.game-item-signature/v1",
});

export const ownerGrantTypes = deepFreeze({
  OwnerGrant: [
    { name: "networkIdentitySha256", type: "bytes32" },
    { name: "definitionSha256", type: "bytes32" },
    { name: "profileSha256", type: "bytes32" },
    { name: "itemsAddress", type: "address" },
    { name: "tokenId", type: "uint256" },
    { name: "stateAuthoritySha256", type: "bytes32" },
    { name: "stateAuthorityOrigin", type: "string" },
    { name: "gameId", type: "string" },
    { name: "gameOrigin", type: "string" },
    { name: "owner", type: "address" },
    { name: "nonce", type: "bytes32" },
    { name: "issuedAt", type: "uint64" },
    { name: "expiresAt", type: "uint64" },
    { name: "maximumDamage", type: "uint64" },
    { name: "canConsume", type: "bool" },
  ],
});

export const OWNER_GRANT_WINDOW_SECONDS = 300;
/** A game's clock may run this far ahead of the wallet's, as the reward feed allows. */
export const OWNER_GRANT_CLOCK_SKEW_SECONDS = 30;

const MAX_DEPTH = 16;
const MAX_VALUES = 2048;
const MAX_TEXT = 4096;
const MAX_ELEMENTS = 64;
const MAX_KEYS = 64;
const MAX_BYTES = 16384;
const ED25519_SPKI_PREFIX = [0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00];
const MAX_BASE64URL = 128;
const DECIMAL_FORM = /^(?:0|[1-9][0-9]{0,77})$/;
const NONCE_FORM = /^0x[0-9a-f]{64}$/;
const TWO_128 = 1n << 128n;

// ---- bounded canonical JSON and digests

const fail = (code: GameItemErrorCode = "INVALID_GAME_ITEM"): never => {
  throw new GameItemError(code);
};
const invalid = (): never => fail();

export function canonicalItemJson(value: unknown): Uint8Array<ArrayBuffer> {
  let values = 0;
  const write = (item: unknown, depth: number): string => {
    values += 1;
    if (depth > MAX_DEPTH || values > MAX_VALUES) fail("GAME_ITEM_LIMIT");
    if (item === null || item === true || item === false) return JSON.stringify(item);
    if (typeof item === "string") {
      if (item.length > MAX_TEXT) invalid();
      // JSON.stringify writes control characters and lone surrogates as lower-case \u escapes.
      return JSON.stringify(item);
    }
    if (Array.isArray(item)) {
      const elements = readDenseArray(item, 0, MAX_ELEMENTS);
      return `[${elements.map((element) => write(element, depth + 1)).join(",")}]`;
    }
    if (isPlainObject(item)) {
      const keys = Reflect.ownKeys(item);
      if (keys.length > MAX_KEYS || keys.some((key) => typeof key !== "string")) invalid();
      // The default sort compares UTF-16 code units.
      const names = (keys as string[]).sort();
      const members = names.map((name) => {
        const member = ownDataValue(item, name);
        if (member === undefined) invalid();
        return `${JSON.stringify(name)}:${write(member!.value, depth + 1)}`;
      });
      return `{${members.join(",")}}`;
    }
    return invalid();
  };
  const bytes = utf8Bytes(write(value, 0));
  if (bytes.length > MAX_BYTES) fail("GAME_ITEM_LIMIT");
  return bytes;
}

export async function itemRecordDigest(value: unknown): Promise<string> {
  const bytes = canonicalItemJson(value);
  const digest = await sha256Hex(bytes);
  if (digest === null) fail("CRYPTO_UNAVAILABLE");
  return digest!;
}

export function decodeFixedBase64Url(text: unknown, length: number): Uint8Array {
  if (typeof text !== "string" || text.length === 0 || text.length > MAX_BASE64URL) invalid();
  let bytes: Uint8Array;
  try {
    bytes = base64UrlDecode(text);
  } catch {
    return invalid();
  }
  if (bytes.length !== length) invalid();
  return bytes;
}

export function validateEd25519Spki(text: unknown): string {
  const bytes = decodeFixedBase64Url(text, 44);
  if (!ED25519_SPKI_PREFIX.every((byte, index) => bytes[index] === byte)) invalid();
  return text as string;
}

// ---- record types

export interface NetworkBinding {
  readonly networkIdentity: NetworkIdentity;
  readonly networkIdentitySha256: string;
  readonly itemsAddress: string;
}

export interface AdapterKey {
  readonly keyId: string;
  readonly publicKeySpki: string;
  readonly purposes: readonly ("profile" | "action")[];
}

export interface ModifierPolicy {
  readonly stat: string;
  readonly base: string;
  readonly operation: "add-base-bps";
  readonly rounding: "floor";
  readonly stacking: "single-per-slot";
  readonly slot: string;
  readonly allowedValueBps: readonly string[];
}

export interface ActionPolicy {
  readonly type: "wear" | "consume";
  readonly maximumDamage: string | null;
}

export interface GameItemAdapter extends NetworkBinding {
  readonly schema: typeof gameItemSchemas.adapter;
  readonly gameId: string;
  readonly origin: string;
  readonly collectionIds: readonly string[];
  readonly keys: readonly AdapterKey[];
  readonly modifierPolicies: readonly ModifierPolicy[];
  readonly actionPolicies: readonly ActionPolicy[];
}

export interface StateAuthority extends NetworkBinding {
  readonly schema: typeof gameItemSchemas.stateAuthority;
  readonly origin: string;
  readonly keys: readonly { readonly keyId: string; readonly publicKeySpki: string }[];
}

export interface ItemDefinition extends NetworkBinding {
  readonly schema: typeof gameItemSchemas.definition;
  readonly collectionId: string;
  readonly itemId: string;
  readonly tokenId: string;
  readonly itemKind: "instance" | "stack" | "consumable-stack";
  readonly maxSupply: string;
  readonly maximumDurability: string | null;
  readonly consumable: boolean;
}

export interface ProfileModifier {
  readonly stat: string;
  readonly base: string;
  readonly operation: string;
  readonly valueBps: string;
  readonly rounding: string;
  readonly stacking: string;
  readonly slot: string;
}

export interface ItemProfile {
  readonly schema: typeof gameItemSchemas.profile;
  readonly gameId: string;
  readonly definitionSha256: string;
  readonly revision: string;
  readonly templateId: string;
  readonly modifiers: readonly ProfileModifier[];
  readonly onBroken: "disable-modifiers";
  readonly onConsumed: "disable-modifiers";
}

export interface OwnerGrant {
  readonly schema: typeof gameItemSchemas.ownerGrant;
  readonly networkIdentitySha256: string;
  readonly itemsAddress: string;
  readonly tokenId: string;
  readonly definitionSha256: string;
  readonly profileSha256: string;
  readonly stateAuthoritySha256: string;
  readonly stateAuthorityOrigin: string;
  readonly gameId: string;
  readonly gameOrigin: string;
  readonly owner: string;
  readonly nonce: string;
  readonly issuedAt: string;
  readonly expiresAt: string;
  readonly maximumDamage: string;
  readonly canConsume: boolean;
}

export interface OwnerGrantRecords {
  adapter: unknown;
  definition: unknown;
  profile: unknown;
  stateAuthority: unknown;
  nowSeconds: unknown;
}

export interface OwnerGrantTypedData {
  readonly grant: OwnerGrant;
  readonly networkIdentity: NetworkIdentity;
  readonly domain: { readonly name: string; readonly version: string; readonly chainId: string };
  readonly types: typeof ownerGrantTypes;
  readonly value: Readonly<Record<string, string | boolean>>;
}

// ---- member forms

function readDenseArray(value: unknown, min: number, max: number): unknown[] {
  if (!Array.isArray(value)) return invalid();
  // The length first: a huge array is refused before its keys are listed.
  if (value.length < min || value.length > max) invalid();
  // Exactly its indices and "length": no holes, no extra members.
  if (Reflect.ownKeys(value).length !== value.length + 1) invalid();
  const copy: unknown[] = [];
  for (let index = 0; index < value.length; index += 1) {
    const element = ownDataValue(value, String(index));
    if (element === undefined) invalid();
    copy.push(element!.value);
  }
  return copy;
}

function decimal(value: unknown, bits: number, nonZero: boolean): string {
  if (typeof value !== "string" || !DECIMAL_FORM.test(value) || BigInt(value) >= 1n << BigInt(bits)) invalid();
  if (nonZero && value === "0") invalid();
  return value as string;
}

function text(value: unknown, max: number): string {
  return typeof value === "string" && value.length <= max ? value : invalid();
}

function matching(value: unknown, form: RegExp): string {
  return typeof value === "string" && form.test(value) ? value : invalid();
}

function digest(value: unknown): string {
  return matching(value, DIGEST_FORM);
}

function address(value: unknown): string {
  return isAccount(value) ? value : invalid();
}

function origin(value: unknown): string {
  return isGameOrigin(value) ? value : invalid();
}

function oneOf<T extends string>(value: unknown, words: readonly T[]): T {
  return (words as readonly unknown[]).includes(value) ? (value as T) : invalid();
}

function distinct(values: readonly unknown[]): void {
  if (new Set(values).size !== values.length) invalid();
}

function readBinding(copy: Record<string, unknown>): void {
  try {
    copy.networkIdentity = validateNetworkIdentity(copy.networkIdentity);
  } catch {
    fail("NETWORK_MISMATCH");
  }
  digest(copy.networkIdentitySha256);
  address(copy.itemsAddress);
}

async function checkIdentityDigest(record: NetworkBinding): Promise<void> {
  if ((await itemRecordDigest(record.networkIdentity)) !== record.networkIdentitySha256) fail("NETWORK_MISMATCH");
}

function readSchema(copy: Record<string, unknown>, schema: string): void {
  if (copy.schema !== schema) invalid();
}

// ---- validators

const ADAPTER_MEMBERS = [
  "schema",
  "gameId",
  "origin",
  "networkIdentity",
  "networkIdentitySha256",
  "itemsAddress",
  "collectionIds",
  "keys",
  "modifierPolicies",
  "actionPolicies",
] as const;
const ADAPTER_KEY_MEMBERS = ["keyId", "publicKeySpki", "purposes"] as const;
const POLICY_MEMBERS = ["stat", "base", "operation", "rounding", "stacking", "slot", "allowedValueBps"] as const;
const ACTION_MEMBERS = ["type", "maximumDamage"] as const;

export async function validateGameItemAdapter(record: unknown): Promise<GameItemAdapter> {
  const copy = readExactRecord(record, ADAPTER_MEMBERS, invalid);
  readSchema(copy, gameItemSchemas.adapter);
  const gameId = matching(copy.gameId, GAME_ID_FORM);
  origin(copy.origin);
  readBinding(copy);
  const collectionIds = readDenseArray(copy.collectionIds, 1, 64).map((id) => decimal(id, 128, true));
  distinct(collectionIds);
  copy.collectionIds = collectionIds;
  const keys = readDenseArray(copy.keys, 1, 8).map((key) => {
    const member = readExactRecord(key, ADAPTER_KEY_MEMBERS, invalid);
    matching(member.keyId, IDENTIFIER_FORM);
    validateEd25519Spki(member.publicKeySpki);
    const purposes = readDenseArray(member.purposes, 1, 2).map((purpose) => oneOf(purpose, ["profile", "action"] as const));
    distinct(purposes);
    member.purposes = purposes;
    return member;
  });
  distinct(keys.map((key) => key.keyId));
  copy.keys = keys;
  const policies = readDenseArray(copy.modifierPolicies, 1, 16).map((policy) => {
    const member = readExactRecord(policy, POLICY_MEMBERS, invalid);
    text(member.stat, 130);
    text(member.base, 130);
    oneOf(member.operation, ["add-base-bps"]);
    oneOf(member.rounding, ["floor"]);
    oneOf(member.stacking, ["single-per-slot"]);
    matching(member.slot, IDENTIFIER_FORM);
    const allowed = readDenseArray(member.allowedValueBps, 1, 16).map((bps) => decimal(bps, 32, false));
    distinct(allowed);
    member.allowedValueBps = allowed;
    return member;
  });
  distinct(policies.map((policy) => policy.stat));
  copy.modifierPolicies = policies;
  for (const policy of policies) {
    if (!inGameNamespace(policy.stat, gameId) || !inGameNamespace(policy.base, gameId)) fail("UNSUPPORTED_GAME_RULE");
  }
  const actions = readDenseArray(copy.actionPolicies, 0, 2).map((action) => {
    const member = readExactRecord(action, ACTION_MEMBERS, invalid);
    const type = oneOf(member.type, ["wear", "consume"] as const);
    if (type === "wear") decimal(member.maximumDamage, 64, true);
    else if (member.maximumDamage !== null) invalid();
    return member;
  });
  distinct(actions.map((action) => action.type));
  copy.actionPolicies = actions;
  const adapter = deepFreeze(copy) as unknown as GameItemAdapter;
  await checkIdentityDigest(adapter);
  return adapter;
}

function inGameNamespace(name: unknown, gameId: string): boolean {
  return typeof name === "string" && name.startsWith(`${gameId}.`) && IDENTIFIER_FORM.test(name.slice(gameId.length + 1));
}

const AUTHORITY_MEMBERS = ["schema", "origin", "networkIdentity", "networkIdentitySha256", "itemsAddress", "keys"] as const;
const AUTHORITY_KEY_MEMBERS = ["keyId", "publicKeySpki"] as const;

export async function validateStateAuthority(record: unknown): Promise<StateAuthority> {
  const copy = readExactRecord(record, AUTHORITY_MEMBERS, invalid);
  readSchema(copy, gameItemSchemas.stateAuthority);
  origin(copy.origin);
  readBinding(copy);
  const keys = readDenseArray(copy.keys, 1, 8).map((key) => {
    const member = readExactRecord(key, AUTHORITY_KEY_MEMBERS, invalid);
    matching(member.keyId, IDENTIFIER_FORM);
    validateEd25519Spki(member.publicKeySpki);
    return member;
  });
  distinct(keys.map((key) => key.keyId));
  copy.keys = keys;
  const authority = deepFreeze(copy) as unknown as StateAuthority;
  await checkIdentityDigest(authority);
  return authority;
}

const DEFINITION_MEMBERS = [
  "schema",
  "networkIdentity",
  "networkIdentitySha256",
  "itemsAddress",
  "collectionId",
  "itemId",
  "tokenId",
  "itemKind",
  "maxSupply",
  "maximumDurability",
  "consumable",
] as const;

export async function validateItemDefinition(record: unknown): Promise<ItemDefinition> {
  const copy = readExactRecord(record, DEFINITION_MEMBERS, invalid);
  readSchema(copy, gameItemSchemas.definition);
  readBinding(copy);
  const collectionId = BigInt(decimal(copy.collectionId, 128, true));
  const itemId = BigInt(decimal(copy.itemId, 128, true));
  const tokenId = BigInt(decimal(copy.tokenId, 256, true));
  const maxSupply = BigInt(decimal(copy.maxSupply, 256, true));
  if (tokenId !== collectionId * TWO_128 + itemId) fail("ITEM_ID_MISMATCH");
  const kind = oneOf(copy.itemKind, ["instance", "stack", "consumable-stack"] as const);
  if (kind === "instance" && maxSupply !== 1n) fail("INSTANCE_REQUIRES_LIFETIME_CAP_ONE");
  if (kind !== "instance" && maxSupply <= 1n) invalid();
  if (typeof copy.consumable !== "boolean") invalid();
  if (copy.maximumDurability !== null) {
    decimal(copy.maximumDurability, 64, true);
    if (kind !== "instance") fail("STACK_INSTANCE_STATE_UNSUPPORTED");
  }
  const definition = deepFreeze(copy) as unknown as ItemDefinition;
  await checkIdentityDigest(definition);
  return definition;
}

const PROFILE_MEMBERS = ["schema", "gameId", "definitionSha256", "revision", "templateId", "modifiers", "onBroken", "onConsumed"] as const;
const MODIFIER_MEMBERS = ["stat", "base", "operation", "valueBps", "rounding", "stacking", "slot"] as const;

export async function validateItemProfile(record: unknown, options: { adapter: unknown; definition: unknown }): Promise<ItemProfile> {
  const copy = readExactRecord(record, PROFILE_MEMBERS, invalid);
  readSchema(copy, gameItemSchemas.profile);
  matching(copy.gameId, GAME_ID_FORM);
  digest(copy.definitionSha256);
  decimal(copy.revision, 64, true);
  matching(copy.templateId, IDENTIFIER_FORM);
  const modifiers = readDenseArray(copy.modifiers, 1, 8).map((modifier) => {
    const member = readExactRecord(modifier, MODIFIER_MEMBERS, invalid);
    for (const name of MODIFIER_MEMBERS) {
      if (name === "valueBps") decimal(member.valueBps, 32, false);
      else text(member[name], 130);
    }
    return member;
  });
  distinct(modifiers.map((modifier) => modifier.stat));
  copy.modifiers = modifiers;
  oneOf(copy.onBroken, ["disable-modifiers"]);
  oneOf(copy.onConsumed, ["disable-modifiers"]);
  const profile = deepFreeze(copy) as unknown as ItemProfile;

  const { adapter, definition } = readOptions(options, ["adapter", "definition"]);
  const checkedAdapter = await validateGameItemAdapter(adapter);
  const checkedDefinition = await validateItemDefinition(definition);
  if (
    checkedAdapter.networkIdentitySha256 !== checkedDefinition.networkIdentitySha256 ||
    checkedAdapter.itemsAddress !== checkedDefinition.itemsAddress ||
    !checkedAdapter.collectionIds.includes(checkedDefinition.collectionId)
  ) {
    fail("UNSUPPORTED_GAME_ASSET");
  }
  if (profile.gameId !== checkedAdapter.gameId || profile.definitionSha256 !== (await itemRecordDigest(checkedDefinition))) {
    fail("PROFILE_BINDING_MISMATCH");
  }
  for (const modifier of profile.modifiers) {
    const policy = checkedAdapter.modifierPolicies.find((one) => one.stat === modifier.stat);
    const allowed =
      policy !== undefined &&
      policy.base === modifier.base &&
      policy.operation === modifier.operation &&
      policy.rounding === modifier.rounding &&
      policy.stacking === modifier.stacking &&
      policy.slot === modifier.slot &&
      policy.allowedValueBps.includes(modifier.valueBps);
    if (!allowed) fail("UNSUPPORTED_GAME_RULE");
  }
  return profile;
}

const GRANT_MEMBERS = [
  "schema",
  "networkIdentitySha256",
  "itemsAddress",
  "tokenId",
  "definitionSha256",
  "profileSha256",
  "stateAuthoritySha256",
  "stateAuthorityOrigin",
  "gameId",
  "gameOrigin",
  "owner",
  "nonce",
  "issuedAt",
  "expiresAt",
  "maximumDamage",
  "canConsume",
] as const;

export async function validateOwnerGrant(record: unknown, options: OwnerGrantRecords): Promise<OwnerGrant> {
  const copy = readExactRecord(record, GRANT_MEMBERS, invalid);
  readSchema(copy, gameItemSchemas.ownerGrant);
  digest(copy.networkIdentitySha256);
  address(copy.itemsAddress);
  decimal(copy.tokenId, 256, true);
  digest(copy.definitionSha256);
  digest(copy.profileSha256);
  digest(copy.stateAuthoritySha256);
  origin(copy.stateAuthorityOrigin);
  matching(copy.gameId, GAME_ID_FORM);
  origin(copy.gameOrigin);
  address(copy.owner);
  if (matching(copy.nonce, NONCE_FORM) === `0x${"0".repeat(64)}`) invalid();
  const issuedAt = BigInt(decimal(copy.issuedAt, 64, false));
  const expiresAt = BigInt(decimal(copy.expiresAt, 64, true));
  decimal(copy.maximumDamage, 64, false);
  if (typeof copy.canConsume !== "boolean") invalid();

  const given = readOptions(options, ["adapter", "definition", "profile", "stateAuthority", "nowSeconds"]);
  const nowSeconds = given.nowSeconds;
  if (typeof nowSeconds !== "number" || !Number.isSafeInteger(nowSeconds) || nowSeconds < 0) invalid();
  const now = BigInt(nowSeconds as number);
  // A game whose clock runs a little ahead issues grants that are valid a moment later; one further
  // ahead is not yet valid, which is not the same as expired.
  if (issuedAt > now + BigInt(OWNER_GRANT_CLOCK_SKEW_SECONDS)) fail("OWNER_GRANT_NOT_YET_VALID");
  if (expiresAt <= now || expiresAt <= issuedAt || expiresAt - issuedAt > BigInt(OWNER_GRANT_WINDOW_SECONDS)) {
    fail("OWNER_GRANT_EXPIRED");
  }
  const grant = deepFreeze(copy) as unknown as OwnerGrant;

  const adapter = await validateGameItemAdapter(given.adapter);
  const definition = await validateItemDefinition(given.definition);
  const profile = await validateItemProfile(given.profile, { adapter, definition });
  const authority = await validateStateAuthority(given.stateAuthority);
  if (definition.itemKind !== "instance") fail("STACK_INSTANCE_STATE_UNSUPPORTED");
  const bound =
    grant.gameId === adapter.gameId &&
    grant.gameOrigin === adapter.origin &&
    grant.networkIdentitySha256 === definition.networkIdentitySha256 &&
    grant.itemsAddress === definition.itemsAddress &&
    grant.tokenId === definition.tokenId &&
    grant.definitionSha256 === (await itemRecordDigest(definition)) &&
    grant.profileSha256 === (await itemRecordDigest(profile)) &&
    grant.stateAuthoritySha256 === (await itemRecordDigest(authority)) &&
    grant.stateAuthorityOrigin === authority.origin &&
    authority.networkIdentitySha256 === definition.networkIdentitySha256 &&
    authority.itemsAddress === definition.itemsAddress;
  if (!bound) fail("OWNER_GRANT_BINDING_MISMATCH");
  const damage = BigInt(grant.maximumDamage);
  if (definition.maximumDurability === null ? damage !== 0n : damage > BigInt(definition.maximumDurability)) invalid();
  if (grant.canConsume && !definition.consumable) invalid();
  if (damage === 0n && !grant.canConsume) fail("EMPTY_OWNER_GRANT");
  return grant;
}

export async function buildOwnerGrantTypedData(record: unknown, options: OwnerGrantRecords): Promise<OwnerGrantTypedData> {
  const grant = await validateOwnerGrant(record, options);
  const definition = await validateItemDefinition(options.definition);
  const bytes32 = (hex: string) => `0x${hex}`;
  return deepFreeze({
    grant,
    networkIdentity: definition.networkIdentity,
    domain: { name: "QOR Game Item Owner Grant", version: "1", chainId: definition.networkIdentity.evmChainId },
    types: ownerGrantTypes,
    value: {
      networkIdentitySha256: bytes32(grant.networkIdentitySha256),
      definitionSha256: bytes32(grant.definitionSha256),
      profileSha256: bytes32(grant.profileSha256),
      itemsAddress: grant.itemsAddress,
      tokenId: grant.tokenId,
      stateAuthoritySha256: bytes32(grant.stateAuthoritySha256),
      stateAuthorityOrigin: grant.stateAuthorityOrigin,
      gameId: grant.gameId,
      gameOrigin: grant.gameOrigin,
      owner: grant.owner,
      nonce: grant.nonce,
      issuedAt: grant.issuedAt,
      expiresAt: grant.expiresAt,
      maximumDamage: grant.maximumDamage,
      canConsume: grant.canConsume,
    },
  });
}

// The options record of a validator: read as data members only, so a getter cannot hand in one
// record for the check and another for the binding.
function readOptions<Name extends string>(options: unknown, names: readonly Name[]): Record<Name, unknown> {
  if (options === null || typeof options !== "object") invalid();
  const values = {} as Record<Name, unknown>;
  for (const name of names) values[name] = ownDataValue(options as object, name)?.value;
  return values;
}
