// The game-login exchange between a game page and the wallet popup: the launch fragment, the game
// context bound to the approved network by digest, the ten-line challenge and the six window
// messages. Every record is checked for its exact members and forms and comes back frozen.
import { validateNetworkIdentity, type NetworkIdentity } from "../../base/network-identity.ts";
import {
  DIGEST_FORM,
  GAME_ID_FORM,
  ID_FORM,
  SESSION_ID_FORM,
  isAccount,
  isClockReading,
  isGameOrigin,
  isPlainObject,
  isTextWithin,
  ownDataValue,
  parseExpiry,
  readExactRecord,
  sha256Hex,
  utf8Bytes,
  utf8Length,
} from "./record-rules.ts";

export type GameConnectErrorCode = "INVALID_REQUEST" | "NETWORK_MISMATCH" | "LOGIN_EXPIRED" | "WALLET_UNAVAILABLE";

export class GameConnectError extends Error {
  override readonly name = "GameConnectError";
  readonly code: GameConnectErrorCode;

  constructor(code: GameConnectErrorCode = "INVALID_REQUEST", message: string = code) {
    super(message);
    this.code = code;
  }
}

export const gameConnectLimits = Object.freeze({
  contextBytes: 2048,
  messageBytes: 8192,
  envelopeBytes: 16384,
  launchBytes: 2048,
  loginTtlMs: 300_000,
  futureExpirySkewMs: 5000,
});

export const GAME_CONNECT_SCHEMA = "qor.game-connect/v1";
export const GAME_CONNECT_FRAGMENT_PREFIX = "#qor-game-connect=";
// Every launch byte may need three characters of percent-encoding.
const FRAGMENT_BYTES = 3 * gameConnectLimits.launchBytes + GAME_CONNECT_FRAGMENT_PREFIX.length;

export const gameLoginWireCodes = Object.freeze([
  "USER_REJECTED",
  "LOGIN_EXPIRED",
  "NETWORK_MISMATCH",
  "INVALID_REQUEST",
  "WALLET_UNAVAILABLE",
  "LOGIN_CANCELLED",
] as const);
export type GameLoginWireCode = (typeof gameLoginWireCodes)[number];

export interface GameConnectLaunch {
  readonly schema: typeof GAME_CONNECT_SCHEMA;
  readonly channelId: string;
  readonly requestId: string;
  readonly gameOrigin: string;
}

export interface GameContext {
  readonly origin: string;
  readonly gameId: string;
  readonly networkIdentity: NetworkIdentity;
  readonly networkIdentitySha256: string;
}

export interface LoginChallenge {
  readonly message: string;
  readonly account: string;
  readonly sessionId: string;
  readonly nonce: string;
  readonly expiresAt: string;
}

export type GameConnectMessage =
  | GameConnectEnvelope<"wallet-ready", {}>
  | GameConnectEnvelope<"game-context", { readonly context: GameContext }>
  | GameConnectEnvelope<"wallet-account", { readonly account: string }>
  | GameConnectEnvelope<"game-challenge", { readonly message: string }>
  | GameConnectEnvelope<"wallet-signature", { readonly account: string; readonly signature: string }>
  | GameConnectEnvelope<"wallet-error", { readonly code: GameLoginWireCode }>;

type GameConnectEnvelope<Type extends string, Members> = {
  readonly schema: typeof GAME_CONNECT_SCHEMA;
  readonly type: Type;
  readonly channelId: string;
  readonly requestId: string;
} & Members;

const LAUNCH_MEMBERS = ["schema", "channelId", "requestId", "gameOrigin"] as const;
const CONTEXT_MEMBERS = ["origin", "gameId", "networkIdentity", "networkIdentitySha256"] as const;
const CHALLENGE_OPTION_NAMES = new Set(["account", "now"]);
const ENVELOPE_MEMBERS = ["schema", "type", "channelId", "requestId"] as const;
const TYPE_MEMBERS: Readonly<Record<GameConnectMessage["type"], readonly string[]>> = Object.freeze({
  "wallet-ready": [],
  "game-context": ["context"],
  "wallet-account": ["account"],
  "game-challenge": ["message"],
  "wallet-signature": ["account", "signature"],
  "wallet-error": ["code"],
});
const SIGNATURE_FORM = /^0x[0-9a-f]{130}$/;
const PRINTABLE_LINES = /^[\x20-\x7e\n]*$/;
const CHALLENGE_TITLE = "QOR Reference Game login";
const CHALLENGE_NOTICE = "This signature authenticates one game session; it does not send a transaction.";

const invalid = (): never => {
  throw new GameConnectError("INVALID_REQUEST");
};

/**
 * Sorted members (UTF-16 code units), no whitespace. Only applied to checked records, which hold
 * texts, booleans, nulls and objects.
 */
export function canonicalConnectJson(value: unknown): string {
  if (value === null || typeof value === "string" || typeof value === "boolean") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map(canonicalConnectJson).join(",")}]`;
  if (isPlainObject(value)) {
    const names = Object.keys(value).sort();
    return `{${names.map((name) => `${JSON.stringify(name)}:${canonicalConnectJson(value[name])}`).join(",")}}`;
  }
  return invalid();
}

export function validateGameConnectLaunch(record: unknown): GameConnectLaunch {
  const copy = readExactRecord(record, LAUNCH_MEMBERS, invalid);
  if (copy.schema !== GAME_CONNECT_SCHEMA) invalid();
  if (!isId(copy.channelId) || !isId(copy.requestId) || !isGameOrigin(copy.gameOrigin)) invalid();
  const launch = Object.freeze(copy) as unknown as GameConnectLaunch;
  if (utf8Length(JSON.stringify(launch)) > gameConnectLimits.launchBytes) invalid();
  return launch;
}

export function encodeGameConnectLaunch(record: unknown): string {
  const launch = validateGameConnectLaunch(record);
  return GAME_CONNECT_FRAGMENT_PREFIX + encodeURIComponent(JSON.stringify(launch));
}

export function parseGameConnectLaunch(fragment: unknown): GameConnectLaunch {
  if (!isTextWithin(fragment, FRAGMENT_BYTES) || !fragment.startsWith(GAME_CONNECT_FRAGMENT_PREFIX)) invalid();
  const text = fragment as string;
  let decoded: unknown;
  try {
    decoded = JSON.parse(decodeURIComponent(text.slice(GAME_CONNECT_FRAGMENT_PREFIX.length)));
  } catch {
    return invalid();
  }
  const launch = validateGameConnectLaunch(decoded);
  // One launch has one fragment: member order, whitespace, escapes and hex case are all fixed.
  if (encodeGameConnectLaunch(launch) !== text) invalid();
  return launch;
}

export function validateGameContext(context: unknown): GameContext {
  const copy = readExactRecord(context, CONTEXT_MEMBERS, invalid);
  if (!isGameOrigin(copy.origin)) invalid();
  if (typeof copy.gameId !== "string" || !GAME_ID_FORM.test(copy.gameId)) invalid();
  if (typeof copy.networkIdentitySha256 !== "string" || !DIGEST_FORM.test(copy.networkIdentitySha256)) invalid();
  try {
    copy.networkIdentity = validateNetworkIdentity(copy.networkIdentity);
  } catch {
    invalid();
  }
  const checked = Object.freeze(copy) as unknown as GameContext;
  if (utf8Length(canonicalConnectJson(checked)) > gameConnectLimits.contextBytes) invalid();
  return checked;
}

/** The lowercase hex SHA-256 of the identity's canonical JSON. */
export async function networkIdentityDigest(identity: NetworkIdentity): Promise<string> {
  const digest = await sha256Hex(utf8Bytes(canonicalConnectJson(identity)));
  if (digest === null) throw new GameConnectError("WALLET_UNAVAILABLE");
  return digest;
}

export async function verifyGameContext(context: unknown): Promise<GameContext> {
  const checked = validateGameContext(context);
  if ((await networkIdentityDigest(checked.networkIdentity)) !== checked.networkIdentitySha256) {
    throw new GameConnectError("NETWORK_MISMATCH");
  }
  return checked;
}

export async function verifyLoginChallenge(message: unknown, context: unknown, options: unknown): Promise<LoginChallenge> {
  if (!isPlainObject(options)) invalid();
  const given = options as Record<string, unknown>;
  const optionKeys = Reflect.ownKeys(given);
  if (!optionKeys.every((key) => typeof key === "string" && CHALLENGE_OPTION_NAMES.has(key))) invalid();
  const accountMember = ownDataValue(given, "account");
  const nowMember = optionKeys.includes("now") ? ownDataValue(given, "now") : { value: Date.now() };
  if (accountMember === undefined || nowMember === undefined) invalid();
  const account = accountMember!.value;
  const now = nowMember!.value;
  if (!isAccount(account) || !isClockReading(now)) invalid();

  if (!isTextWithin(message, gameConnectLimits.messageBytes) || !PRINTABLE_LINES.test(message)) invalid();
  const lines = (message as string).split("\n");
  if (lines.length !== 10 || lines[0] !== CHALLENGE_TITLE || lines[1] !== CHALLENGE_NOTICE) invalid();

  const checked = validateGameContext(context);
  if (lines[2] !== `Origin: ${checked.origin}` || lines[3] !== `Game: ${checked.gameId}` || lines[4] !== `Account: ${account}`) {
    invalid();
  }
  const sessionId = afterPrefix(lines[5]!, "Session: ");
  const nonce = afterPrefix(lines[6]!, "Nonce: ");
  const expiresAt = afterPrefix(lines[7]!, "Expires: ");
  if (!SESSION_ID_FORM.test(sessionId) || !isId(nonce)) invalid();
  const expiry = parseExpiry(expiresAt);
  if (expiry === null) invalid();
  const latest = (now as number) + gameConnectLimits.loginTtlMs + gameConnectLimits.futureExpirySkewMs;
  if (expiry! <= (now as number) || expiry! > latest) throw new GameConnectError("LOGIN_EXPIRED");

  if (
    lines[8] !== `Network SHA256: ${checked.networkIdentitySha256}` ||
    lines[9] !== `Network: ${canonicalConnectJson(checked.networkIdentity)}`
  ) {
    throw new GameConnectError("NETWORK_MISMATCH");
  }
  await verifyGameContext(checked);
  return Object.freeze({ message: message as string, account: account as string, sessionId, nonce, expiresAt });
}

export async function validateGameConnectMessage(data: unknown): Promise<GameConnectMessage> {
  if (!isPlainObject(data)) invalid();
  const typeMember = ownDataValue(data as object, "type");
  const type = typeMember?.value;
  if (typeof type !== "string" || type.length > 32 || !Object.hasOwn(TYPE_MEMBERS, type)) invalid();
  const own = TYPE_MEMBERS[type as GameConnectMessage["type"]];
  const copy = readExactRecord(data, [...ENVELOPE_MEMBERS, ...own], invalid);
  if (copy.schema !== GAME_CONNECT_SCHEMA || !isId(copy.channelId) || !isId(copy.requestId)) invalid();
  switch (type) {
    case "game-context":
      copy.context = await verifyGameContext(copy.context);
      break;
    case "wallet-account":
      if (!isAccount(copy.account)) invalid();
      break;
    case "game-challenge":
      if (!isTextWithin(copy.message, gameConnectLimits.messageBytes)) invalid();
      break;
    case "wallet-signature":
      if (!isAccount(copy.account) || typeof copy.signature !== "string" || !SIGNATURE_FORM.test(copy.signature)) invalid();
      break;
    case "wallet-error":
      if (!(gameLoginWireCodes as readonly unknown[]).includes(copy.code)) invalid();
      break;
  }
  const message = Object.freeze(copy) as unknown as GameConnectMessage;
  if (utf8Length(canonicalConnectJson(message)) > gameConnectLimits.envelopeBytes) invalid();
  return message;
}

const NETWORK_CODES = new Set(["RPC_CHANGED", "WRONG_CHAIN"]);
const CANCELLING_CODES = new Set(["WALLET_SESSION_CHANGED", "INVALID_GAME_APPROVAL"]);

/** The one wire code a game may learn for a failure; only a non-empty text `code` counts. */
export function toGameLoginWireCode(error: unknown): GameLoginWireCode {
  const code = errorCode(error);
  if (code === null) return "WALLET_UNAVAILABLE";
  if ((gameLoginWireCodes as readonly string[]).includes(code)) return code as GameLoginWireCode;
  if (code.startsWith("NETWORK_") || NETWORK_CODES.has(code)) return "NETWORK_MISMATCH";
  if (CANCELLING_CODES.has(code)) return "LOGIN_CANCELLED";
  return "WALLET_UNAVAILABLE";
}

/** The error's `code` when it is a non-empty text; platform errors carry numeric codes. */
export function errorCode(error: unknown): string | null {
  if (error === null || (typeof error !== "object" && typeof error !== "function")) return null;
  let code: unknown;
  try {
    code = (error as { code?: unknown }).code;
  } catch {
    return null;
  }
  return typeof code === "string" && code !== "" ? code : null;
}

function isId(value: unknown): value is string {
  return typeof value === "string" && ID_FORM.test(value);
}

function afterPrefix(line: string, prefix: string): string {
  return line.startsWith(prefix) ? line.slice(prefix.length) : invalid();
}
