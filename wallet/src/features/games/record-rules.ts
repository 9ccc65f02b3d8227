// The value forms that game pages' records share (origins, ids, digests, plain records) and the
// UTF-8 byte count the limits are measured in. Each check takes the caller's failure so every
// module keeps its own error class.
import { isPlainObject } from "../../base/signed-records.ts";

export { isPlainObject };

export type Fail = () => never;

const utf8 = new TextEncoder();

export function utf8Length(text: string): number {
  return utf8.encode(text).length;
}

/** A text within `limit` UTF-8 bytes; its character count is then within the limit too. */
export function isTextWithin(value: unknown, limit: number): value is string {
  return typeof value === "string" && value.length <= limit && utf8Length(value) <= limit;
}


/** An own, enumerable data member, or undefined when the member is missing or an accessor. */
export function ownDataValue(value: object, name: string): { value: unknown } | undefined {
  const descriptor = Object.getOwnPropertyDescriptor(value, name);
  if (descriptor === undefined || !("value" in descriptor) || !descriptor.enumerable) return undefined;
  return { value: descriptor.value };
}

/**
 * A plain record whose own keys (symbols and non-enumerable ones included) are exactly `names`,
 * each an enumerable data member; copied with the members in the listed order, so later changes
 * of the caller's object cannot reach the checked values.
 */
export function readExactRecord(value: unknown, names: readonly string[], fail: Fail): Record<string, unknown> {
  if (!isPlainObject(value)) fail();
  const keys = Reflect.ownKeys(value);
  if (keys.length !== names.length || !names.every((name) => keys.includes(name))) fail();
  const copy: Record<string, unknown> = {};
  for (const name of names) {
    const member = ownDataValue(value, name);
    if (member === undefined) fail();
    copy[name] = member.value;
  }
  return copy;
}

const HTTP_LOOPBACK_HOSTS = new Set(["127.0.0.1", "[::1]"]);

/**
 * A web origin as a game names it: exactly a URL's origin, no credentials, HTTPS, or plain HTTP on
 * the loopback addresses only ("localhost" can be answered by any host the resolver picks).
 */
export function isGameOrigin(value: unknown): value is string {
  if (typeof value !== "string" || value.length > 512) return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.origin !== value || url.href !== `${value}/` || url.username !== "" || url.password !== "") return false;
  return url.protocol === "https:" || (url.protocol === "http:" && HTTP_LOOPBACK_HOSTS.has(url.hostname));
}

/** Canonical unpadded base64url of exactly 32 bytes: the last character carries no stray bits. */
export const ID_FORM = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;
export const ACCOUNT_FORM = /^0x[0-9a-f]{40}$/;
export const DIGEST_FORM = /^[0-9a-f]{64}$/;
export const GAME_ID_FORM = /^[a-z0-9][a-z0-9._-]{2,63}$/;
export const IDENTIFIER_FORM = /^[a-z0-9][a-z0-9._-]{0,63}$/;
export const SESSION_ID_FORM = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const EXPIRY_FORM = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;

export function isAccount(value: unknown): value is string {
  return typeof value === "string" && ACCOUNT_FORM.test(value) && !/^0x0{40}$/.test(value);
}

/** An ISO time in UTC with milliseconds that names a real instant (no 30 February); its time in ms. */
export function parseExpiry(value: unknown): number | null {
  if (typeof value !== "string" || !EXPIRY_FORM.test(value)) return null;
  const time = Date.parse(value);
  if (!Number.isFinite(time)) return null;
  return new Date(time).toISOString() === value ? time : null;
}

export function isClockReading(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

export function toHex(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += byte.toString(16).padStart(2, "0");
  return text;
}

/** WebCrypto's SHA-256 of the UTF-8 text as lowercase hex, or null when the page offers none. */
export async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string | null> {
  const subtle = globalThis.crypto?.subtle;
  if (subtle === undefined || typeof subtle.digest !== "function") return null;
  return toHex(new Uint8Array(await subtle.digest("SHA-256", bytes)));
}

export function utf8Bytes(text: string): Uint8Array<ArrayBuffer> {
  return utf8.encode(text);
}

export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === "object") {
    for (const key of Object.keys(value)) deepFreeze((value as Record<string, unknown>)[key]);
    Object.freeze(value);
  }
  return value;
}
