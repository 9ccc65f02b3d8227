// The item-grant exchange between a game page and the wallet popup (launch fragment, grant
// context, six window messages, seven wire codes) and the trust the wallet gives games: a registry
// in the wallet's own configuration, pinned by the digest of its bytes, that names the one state
// service, the items and the games with their rules. A context is served only when it names
// exactly what the registry holds.
import { verifyGameContext, errorCode, type GameContext } from "./game-connect-protocol.ts";
import {
  canonicalItemJson,
  decodeFixedBase64Url,
  gameItemSchemas,
  itemRecordDigest,
  validateGameItemAdapter,
  validateItemDefinition,
  validateItemProfile,
  validateStateAuthority,
  type GameItemAdapter,
  type ItemDefinition,
  type ItemProfile,
  type StateAuthority,
} from "./game-item-records.ts";
import {
  DIGEST_FORM,
  SESSION_ID_FORM,
  deepFreeze,
  isAccount,
  isGameOrigin,
  isPlainObject,
  readExactRecord,
  sha256Hex,
  utf8Bytes,
  utf8Length,
} from "./record-rules.ts";

export type ItemGrantProtocolCode =
  | "INVALID_REQUEST"
  | "ITEM_GRANT_TRUST_REQUIRED"
  | "ITEM_GRANT_TRUST_INVALID"
  | "ITEM_GRANT_CONTEXT_UNTRUSTED";

export class ItemGrantProtocolError extends Error {
  override readonly name = "ItemGrantProtocolError";
  readonly code: ItemGrantProtocolCode;

  constructor(code: ItemGrantProtocolCode = "INVALID_REQUEST", message: string = code) {
    super(message);
    this.code = code;
  }
}

export const ITEM_GRANT_SCHEMA = "qor.game-item-grant-connect/v1";
export const ITEM_GRANT_CONTEXT_SCHEMA = "qor.game-item-grant-context/v1";
export const ITEM_GRANT_TRUST_SCHEMA = "qor.wallet-game-items-trust/v1";
export const GAME_ITEMS_REGISTRY_SCHEMA = "qor.game-items-registry/v1";
export const ITEM_GRANT_FRAGMENT_PREFIX = "#qor-game-item-grant=";
export const ITEM_GRANT_FRAGMENT_LIMIT = 2048;
export const REGISTRY_BYTES = 65_536;

export const itemGrantWireCodes = Object.freeze([
  "USER_REJECTED",
  "GRANT_EXPIRED",
  "NETWORK_MISMATCH",
  "INVALID_REQUEST",
  "GRANT_UNAVAILABLE",
  "GRANT_CANCELLED",
  "NATIVE_UNSUPPORTED",
] as const);
export type ItemGrantWireCode = (typeof itemGrantWireCodes)[number];

export interface ItemGrantLaunch {
  readonly schema: typeof ITEM_GRANT_SCHEMA;
  readonly channelId: string;
  readonly requestId: string;
  readonly gameOrigin: string;
}

export interface ItemGrantContext {
  readonly schema: typeof ITEM_GRANT_CONTEXT_SCHEMA;
  readonly origin: string;
  readonly gameId: string;
  readonly networkIdentity: GameContext["networkIdentity"];
  readonly networkIdentitySha256: string;
  readonly itemsAddress: string;
  readonly tokenId: string;
  readonly definitionSha256: string;
  readonly profileSha256: string;
  readonly stateAuthoritySha256: string;
  readonly stateAuthorityOrigin: string;
  readonly registrySha256: string;
}

export interface OwnerAuthorization {
  readonly schema: typeof gameItemSchemas.ownerAuthorization;
  readonly grant: Readonly<Record<string, unknown>>;
  readonly signature: string;
}

type Envelope<Type extends string, Members> = {
  readonly schema: typeof ITEM_GRANT_SCHEMA;
  readonly channelId: string;
  readonly requestId: string;
  readonly type: Type;
} & Members;

export type ItemGrantMessage =
  | Envelope<"wallet-ready", {}>
  | Envelope<"game-item-context", { readonly context: ItemGrantContext }>
  | Envelope<"wallet-account", { readonly account: string }>
  | Envelope<"game-item-grant", { readonly grant: Readonly<Record<string, unknown>> }>
  | Envelope<"wallet-item-grant", { readonly authorization: OwnerAuthorization }>
  | Envelope<"wallet-error", { readonly code: ItemGrantWireCode }>;

export interface ItemGrantTrust {
  readonly schema: typeof ITEM_GRANT_TRUST_SCHEMA;
  readonly registryJson: string;
  readonly registrySha256: string;
}

export interface LoadedItemRegistry {
  readonly registrySha256: string;
  readonly authority: StateAuthority;
  readonly authoritySha256: string;
  readonly definitions: readonly { readonly definition: ItemDefinition; readonly sha256: string }[];
  readonly games: readonly {
    readonly adapter: GameItemAdapter;
    readonly profiles: readonly { readonly profile: ItemProfile; readonly sha256: string; readonly tokenId: string }[];
  }[];
}

export interface ItemGrantSelection {
  readonly context: ItemGrantContext;
  readonly definition: ItemDefinition;
  readonly adapter: GameItemAdapter;
  readonly profile: ItemProfile;
  readonly stateAuthority: StateAuthority;
}

const LAUNCH_MEMBERS = ["schema", "channelId", "requestId", "gameOrigin"] as const;
const CONTEXT_MEMBERS = [
  "schema",
  "origin",
  "gameId",
  "networkIdentity",
  "networkIdentitySha256",
  "itemsAddress",
  "tokenId",
  "definitionSha256",
  "profileSha256",
  "stateAuthoritySha256",
  "stateAuthorityOrigin",
  "registrySha256",
] as const;
const ENVELOPE_MEMBERS = ["schema", "channelId", "requestId", "type"] as const;
const TYPE_MEMBERS: Readonly<Record<ItemGrantMessage["type"], readonly string[]>> = Object.freeze({
  "wallet-ready": [],
  "game-item-context": ["context"],
  "wallet-account": ["account"],
  "game-item-grant": ["grant"],
  "wallet-item-grant": ["authorization"],
  "wallet-error": ["code"],
});
const AUTHORIZATION_MEMBERS = ["schema", "grant", "signature"] as const;
const TRUST_MEMBERS = ["schema", "registryJson", "registrySha256"] as const;
const REGISTRY_MEMBERS = ["schema", "stateAuthority", "definitions", "games"] as const;
const TOKEN_FORM = /^[1-9][0-9]{0,77}$/;
const ANY_CASE_SIGNATURE = /^0x[0-9a-fA-F]{130}$/;
const UINT256_LIMIT = 1n << 256n;

const fail = (code: ItemGrantProtocolCode = "INVALID_REQUEST"): never => {
  throw new ItemGrantProtocolError(code);
};
const invalid = (): never => fail();
const untrusted = (): never => fail("ITEM_GRANT_TRUST_INVALID");

// ---- value rules

function isExchangeId(value: unknown): value is string {
  if (typeof value !== "string" || value.length !== 43) return false;
  try {
    return decodeFixedBase64Url(value, 32).some((byte) => byte !== 0);
  } catch {
    return false;
  }
}

function isDigest(value: unknown): value is string {
  return typeof value === "string" && DIGEST_FORM.test(value) && !/^0+$/.test(value);
}

function isTokenId(value: unknown): value is string {
  return typeof value === "string" && TOKEN_FORM.test(value) && BigInt(value) < UINT256_LIMIT;
}

function arrayOf(value: unknown, min: number, max: number, code: () => never): unknown[] {
  if (!Array.isArray(value) || value.length < min || value.length > max) code();
  return value as unknown[];
}

// ---- launch

export function validateItemGrantLaunch(record: unknown): ItemGrantLaunch {
  const copy = readExactRecord(record, LAUNCH_MEMBERS, invalid);
  if (copy.schema !== ITEM_GRANT_SCHEMA || !isExchangeId(copy.channelId) || !isExchangeId(copy.requestId)) invalid();
  if (!isGameOrigin(copy.gameOrigin)) invalid();
  return Object.freeze(copy) as unknown as ItemGrantLaunch;
}

export function encodeItemGrantLaunch(record: unknown): string {
  return ITEM_GRANT_FRAGMENT_PREFIX + encodeURIComponent(JSON.stringify(validateItemGrantLaunch(record)));
}

export function parseItemGrantLaunch(fragment: unknown): ItemGrantLaunch {
  if (typeof fragment !== "string" || !fragment.startsWith(ITEM_GRANT_FRAGMENT_PREFIX) || fragment.length > ITEM_GRANT_FRAGMENT_LIMIT) {
    invalid();
  }
  const text = fragment as string;
  let decoded: unknown;
  try {
    decoded = JSON.parse(decodeURIComponent(text.slice(ITEM_GRANT_FRAGMENT_PREFIX.length)));
  } catch {
    return invalid();
  }
  const launch = validateItemGrantLaunch(decoded);
  if (encodeItemGrantLaunch(launch) !== text) invalid();
  return launch;
}

// ---- context and messages

export async function verifyItemGrantContext(record: unknown): Promise<ItemGrantContext> {
  const copy = readExactRecord(record, CONTEXT_MEMBERS, invalid);
  if (copy.schema !== ITEM_GRANT_CONTEXT_SCHEMA || !isAccount(copy.itemsAddress) || !isTokenId(copy.tokenId)) invalid();
  for (const name of ["definitionSha256", "profileSha256", "stateAuthoritySha256", "registrySha256"] as const) {
    if (!isDigest(copy[name])) invalid();
  }
  if (!isGameOrigin(copy.stateAuthorityOrigin)) invalid();
  const game = await verifyGameContext({
    origin: copy.origin,
    gameId: copy.gameId,
    networkIdentity: copy.networkIdentity,
    networkIdentitySha256: copy.networkIdentitySha256,
  });
  return Object.freeze({ ...copy, ...game }) as unknown as ItemGrantContext;
}

export async function validateItemGrantMessage(value: unknown): Promise<ItemGrantMessage> {
  // The canonical copy is what gets checked: numbers, non-plain records, sparse arrays and values
  // beyond the bounds never reach the checks below.
  let data: unknown;
  try {
    data = JSON.parse(new TextDecoder().decode(canonicalItemJson(value)));
  } catch {
    return invalid();
  }
  if (!isPlainObject(data) || typeof data.type !== "string" || !Object.hasOwn(TYPE_MEMBERS, data.type)) invalid();
  const type = (data as { type: ItemGrantMessage["type"] }).type;
  const copy = readExactRecord(data, [...ENVELOPE_MEMBERS, ...TYPE_MEMBERS[type]], invalid);
  if (copy.schema !== ITEM_GRANT_SCHEMA || !isExchangeId(copy.channelId) || !isExchangeId(copy.requestId)) invalid();
  switch (type) {
    case "game-item-context":
      copy.context = await verifyItemGrantContext(copy.context);
      break;
    case "wallet-account":
      if (!isAccount(copy.account)) invalid();
      break;
    case "game-item-grant":
      if (!isPlainObject(copy.grant) || copy.grant.schema !== gameItemSchemas.ownerGrant) invalid();
      break;
    case "wallet-item-grant": {
      const authorization = readExactRecord(copy.authorization, AUTHORIZATION_MEMBERS, invalid);
      if (authorization.schema !== gameItemSchemas.ownerAuthorization) invalid();
      if (!isPlainObject(authorization.grant) || authorization.grant.schema !== gameItemSchemas.ownerGrant) invalid();
      if (typeof authorization.signature !== "string" || !ANY_CASE_SIGNATURE.test(authorization.signature)) invalid();
      copy.authorization = authorization;
      break;
    }
    case "wallet-error":
      if (!(itemGrantWireCodes as readonly unknown[]).includes(copy.code)) invalid();
      break;
  }
  return deepFreeze(copy) as unknown as ItemGrantMessage;
}

// ---- trust and registry

export function parseItemGrantTrust(record: unknown): ItemGrantTrust | null {
  if (record === null) return null;
  const copy = readExactRecord(record, TRUST_MEMBERS, invalid);
  if (copy.schema !== ITEM_GRANT_TRUST_SCHEMA) untrusted();
  if (typeof copy.registryJson !== "string" || utf8Length(copy.registryJson) > REGISTRY_BYTES) untrusted();
  if (!isDigest(copy.registrySha256)) untrusted();
  return Object.freeze(copy) as unknown as ItemGrantTrust;
}

export async function loadItemRegistry(record: unknown): Promise<LoadedItemRegistry> {
  const trust = parseItemGrantTrust(record);
  if (trust === null) return fail("ITEM_GRANT_TRUST_REQUIRED");
  // Pinned byte for byte: one changed space is another registry.
  if ((await sha256Hex(utf8Bytes(trust.registryJson))) !== trust.registrySha256) untrusted();
  let parsed: unknown;
  try {
    parsed = JSON.parse(trust.registryJson);
  } catch {
    return untrusted();
  }
  const registry = readExactRecord(parsed, REGISTRY_MEMBERS, invalid);
  if (registry.schema !== GAME_ITEMS_REGISTRY_SCHEMA) untrusted();
  const authority = await validateStateAuthority(registry.stateAuthority);

  const definitions: { definition: ItemDefinition; sha256: string }[] = [];
  for (const entry of arrayOf(registry.definitions, 1, 64, untrusted)) {
    const member = readExactRecord(entry, ["definition", "registrationOperationId"], invalid);
    const definition = await validateItemDefinition(member.definition);
    if (typeof member.registrationOperationId !== "string" || !SESSION_ID_FORM.test(member.registrationOperationId)) untrusted();
    const onAuthority =
      definition.networkIdentitySha256 === authority.networkIdentitySha256 && definition.itemsAddress === authority.itemsAddress;
    if (definition.itemKind !== "instance" || definition.maxSupply !== "1" || !onAuthority) untrusted();
    definitions.push({ definition, sha256: await itemRecordDigest(definition) });
  }
  if (new Set(definitions.map((entry) => entry.definition.tokenId)).size !== definitions.length) untrusted();

  const authorityKeys = new Set(authority.keys.map((key) => key.publicKeySpki));
  const games: { adapter: GameItemAdapter; profiles: { profile: ItemProfile; sha256: string; tokenId: string }[] }[] = [];
  for (const entry of arrayOf(registry.games, 1, 64, untrusted)) {
    const member = readExactRecord(entry, ["adapter", "profiles"], invalid);
    const adapter = await validateGameItemAdapter(member.adapter);
    const onAuthority = adapter.networkIdentitySha256 === authority.networkIdentitySha256 && adapter.itemsAddress === authority.itemsAddress;
    // A game key that is also the state service's would let the game speak for the service.
    if (!onAuthority || adapter.keys.some((key) => authorityKeys.has(key.publicKeySpki))) untrusted();
    const profiles: { profile: ItemProfile; sha256: string; tokenId: string }[] = [];
    for (const raw of arrayOf(member.profiles, 1, definitions.length, untrusted)) {
      const named = isPlainObject(raw) ? raw.definitionSha256 : undefined;
      const owner = definitions.find((one) => one.sha256 === named);
      if (owner === undefined) return untrusted();
      const profile = await validateItemProfile(raw, { adapter, definition: owner.definition });
      profiles.push({ profile, sha256: await itemRecordDigest(profile), tokenId: owner.definition.tokenId });
    }
    if (new Set(profiles.map((one) => one.tokenId)).size !== profiles.length) untrusted();
    games.push({ adapter, profiles });
  }
  if (new Set(games.map((game) => game.adapter.gameId)).size !== games.length) untrusted();

  return deepFreeze({
    registrySha256: trust.registrySha256,
    authority,
    authoritySha256: await itemRecordDigest(authority),
    definitions,
    games,
  });
}

export async function selectItemGrantContext(record: unknown, trust: unknown): Promise<ItemGrantSelection> {
  const context = await verifyItemGrantContext(record);
  const registry = await loadItemRegistry(trust);
  const definition = registry.definitions.find((entry) => entry.definition.tokenId === context.tokenId);
  const game = registry.games.find((entry) => entry.adapter.gameId === context.gameId);
  const profile = game?.profiles.find((entry) => entry.tokenId === context.tokenId);
  if (definition === undefined || game === undefined || profile === undefined) return fail("ITEM_GRANT_CONTEXT_UNTRUSTED");
  const agrees =
    context.registrySha256 === registry.registrySha256 &&
    context.origin === game.adapter.origin &&
    context.itemsAddress === definition.definition.itemsAddress &&
    context.networkIdentitySha256 === definition.definition.networkIdentitySha256 &&
    context.definitionSha256 === definition.sha256 &&
    context.profileSha256 === profile.sha256 &&
    context.stateAuthoritySha256 === registry.authoritySha256 &&
    context.stateAuthorityOrigin === registry.authority.origin;
  if (!agrees) fail("ITEM_GRANT_CONTEXT_UNTRUSTED");
  return Object.freeze({
    context,
    definition: definition.definition,
    adapter: game.adapter,
    profile: profile.profile,
    stateAuthority: registry.authority,
  });
}

// ---- wire codes

const AS_IS = new Set(["USER_REJECTED", "GRANT_EXPIRED", "NETWORK_MISMATCH", "GRANT_CANCELLED", "NATIVE_UNSUPPORTED"]);
const CANCELLING = new Set(["WALLET_SESSION_CHANGED", "INVALID_ITEM_GRANT_APPROVAL", "INVALID_ITEM_GRANT_DISPATCH"]);
const NETWORK = new Set(["RPC_CHANGED", "WRONG_CHAIN", "NETWORK_IDENTITY_REQUIRED"]);
// A wallet without a node cannot serve the request, as a login says; the request itself is sound.
const UNAVAILABLE = new Set([
  "ITEM_GRANT_TRUST_REQUIRED",
  "ITEM_GRANT_TRUST_INVALID",
  "ITEM_GRANT_CONTEXT_UNTRUSTED",
  "WALLET_LOCKED",
  "WALLET_BUSY",
  "RPC_NOT_CONFIGURED",
]);

export function toItemGrantWireCode(error: unknown): ItemGrantWireCode {
  const code = errorCode(error);
  if (code === null) return "INVALID_REQUEST";
  if (AS_IS.has(code)) return code as ItemGrantWireCode;
  // A grant issued ahead of the clock is not valid yet: to the game that is the same as expired.
  if (code === "OWNER_GRANT_EXPIRED" || code === "OWNER_GRANT_NOT_YET_VALID") return "GRANT_EXPIRED";
  if (CANCELLING.has(code)) return "GRANT_CANCELLED";
  if (NETWORK.has(code) || code.startsWith("NETWORK_")) return "NETWORK_MISMATCH";
  if (UNAVAILABLE.has(code)) return "GRANT_UNAVAILABLE";
  return "INVALID_REQUEST";
}
