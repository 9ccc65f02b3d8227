// Helpers for records that services sign with Ed25519 over canonical JSON: the canonical text, strict
// base64url, key fingerprints, signature checks and the one accepted time form. Shared by the computing
// jobs and the reward feed; every failure is a ContributorProtocolError with the code the caller passes.

import { ed25519 } from "@noble/curves/ed25519";

export class ContributorProtocolError extends Error {
  override readonly name = "ContributorProtocolError";
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.code = code;
  }
}

export const NON_CANONICAL_JSON = "NON_CANONICAL_JSON";
export const INVALID_BASE64URL = "INVALID_BASE64URL";
export const INVALID_CONTRIBUTOR_PUBLIC_KEY = "INVALID_CONTRIBUTOR_PUBLIC_KEY";

/** A JSON object: not null, not an array, and no instance of some other class. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

/**
 * The RFC 8785 text of a JSON value. JSON.stringify already writes strings (lone surrogates as
 * lower-case \u escapes) and finite numbers (ECMAScript shortest form, -0 as 0) exactly so.
 */
export function canonicalJson(value: unknown): string {
  const open = new Set<object>();
  const write = (item: unknown): string => {
    if (item === null || typeof item === "boolean" || typeof item === "string") return JSON.stringify(item);
    if (typeof item === "number") {
      if (!Number.isFinite(item)) throw new ContributorProtocolError(NON_CANONICAL_JSON);
      return JSON.stringify(item);
    }
    const isArray = Array.isArray(item);
    if (!isArray && !isPlainObject(item)) throw new ContributorProtocolError(NON_CANONICAL_JSON);
    // A cycle has no JSON text; JSON.parse never makes one.
    if (open.has(item)) throw new ContributorProtocolError(NON_CANONICAL_JSON);
    open.add(item);
    let text: string;
    if (isArray) {
      const parts: string[] = [];
      for (let index = 0; index < item.length; index += 1) parts.push(write(item[index]));
      text = `[${parts.join(",")}]`;
    } else {
      // The default sort compares UTF-16 code units, which is the order the scheme asks for.
      const names = Object.keys(item).sort();
      text = `{${names.map((name) => `${JSON.stringify(name)}:${write(item[name])}`).join(",")}}`;
    }
    open.delete(item);
    return text;
  };
  return write(value);
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const DECODE_TABLE = (() => {
  const table = new Int16Array(128).fill(-1);
  for (let index = 0; index < ALPHABET.length; index += 1) table[ALPHABET.charCodeAt(index)] = index;
  return table;
})();

/** RFC 4648 base64url without padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let text = "";
  let index = 0;
  for (; index + 2 < bytes.length; index += 3) {
    const n = (bytes[index]! << 16) | (bytes[index + 1]! << 8) | bytes[index + 2]!;
    text += ALPHABET[n >>> 18]! + ALPHABET[(n >>> 12) & 63]! + ALPHABET[(n >>> 6) & 63]! + ALPHABET[n & 63]!;
  }
  const rest = bytes.length - index;
  if (rest === 1) {
    const n = bytes[index]! << 16;
    text += ALPHABET[n >>> 18]! + ALPHABET[(n >>> 12) & 63]!;
  } else if (rest === 2) {
    const n = (bytes[index]! << 16) | (bytes[index + 1]! << 8);
    text += ALPHABET[n >>> 18]! + ALPHABET[(n >>> 12) & 63]! + ALPHABET[(n >>> 6) & 63]!;
  }
  return text;
}

/** Strict base64url: only the alphabet, no padding, and the unused low bits of the last character zero. */
export function base64UrlDecode(text: unknown, code: string = INVALID_BASE64URL): Uint8Array {
  if (typeof text !== "string" || text.length % 4 === 1) throw new ContributorProtocolError(code);
  const bytes = new Uint8Array(Math.floor((text.length * 3) / 4));
  let buffer = 0;
  let bits = 0;
  let out = 0;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    const digit = unit < 128 ? DECODE_TABLE[unit]! : -1;
    if (digit < 0) throw new ContributorProtocolError(code);
    buffer = ((buffer << 6) | digit) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[out++] = (buffer >>> bits) & 0xff;
    }
  }
  // What is left over must be zero bits, else a second text would name the same bytes.
  if ((buffer & ((1 << bits) - 1)) !== 0) throw new ContributorProtocolError(code);
  return bytes;
}

function keyBytes(publicKey: unknown): Uint8Array {
  return publicKey instanceof Uint8Array ? publicKey : base64UrlDecode(publicKey, INVALID_CONTRIBUTOR_PUBLIC_KEY);
}

async function sha256(bytes: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
}

/** "sha256:" and the base64url SHA-256 of the key's SubjectPublicKeyInfo bytes; the key is not parsed. */
export async function keyFingerprint(publicKey: Uint8Array | string): Promise<string> {
  return `sha256:${base64UrlEncode(await sha256(keyBytes(publicKey)))}`;
}

// The DER SubjectPublicKeyInfo of an Ed25519 key (RFC 8410) is this fixed prefix and the 32 key bytes.
const ED25519_SPKI_PREFIX = Uint8Array.of(0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00);
type Point = InstanceType<typeof ed25519.ExtendedPoint>;

function rawEd25519Key(spki: Uint8Array): Uint8Array {
  if (spki.length !== ED25519_SPKI_PREFIX.length + 32 || ED25519_SPKI_PREFIX.some((byte, index) => spki[index] !== byte)) {
    throw new ContributorProtocolError(INVALID_CONTRIBUTOR_PUBLIC_KEY);
  }
  return spki.slice(ED25519_SPKI_PREFIX.length);
}

/** A canonically encoded point of the prime-order group, or null. */
function strictPoint(encoded: Uint8Array): Point | null {
  try {
    // Without its second argument the decoding is the strict one: y below p, no negative zero.
    const point = ed25519.ExtendedPoint.fromHex(encoded);
    return point.isSmallOrder() || !point.isTorsionFree() ? null : point;
  } catch {
    return null;
  }
}

function littleEndian(bytes: Uint8Array): bigint {
  let value = 0n;
  for (let index = bytes.length - 1; index >= 0; index -= 1) value = (value << 8n) | BigInt(bytes[index]!);
  return value;
}

// Engines answer the odd encodings differently (cofactored or not, small-order keys or not), so those
// are refused here first; what remains verifies alike under every RFC 8032 verifier.
let platformEd25519: Promise<boolean> | null = null;
const PROBE_KEY = Uint8Array.of(
  ...ED25519_SPKI_PREFIX,
  ...[0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a],
  ...[0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a],
);

function hasPlatformEd25519(): Promise<boolean> {
  platformEd25519 ??= (async () => {
    try {
      await crypto.subtle.importKey("spki", PROBE_KEY, { name: "Ed25519" }, false, ["verify"]);
      return true;
    } catch {
      return false;
    }
  })();
  return platformEd25519;
}

async function platformKey(spki: Uint8Array): Promise<CryptoKey | null> {
  if (!(await hasPlatformEd25519())) return null;
  try {
    return await crypto.subtle.importKey("spki", spki as Uint8Array<ArrayBuffer>, { name: "Ed25519" }, false, ["verify"]);
  } catch {
    // The key is already known to be a sound point; WebKitGTK still refuses one whose first byte is
    // zero (about one key in 256), so the library verifies those.
    return null;
  }
}

async function verifyCanonical(spki: Uint8Array, raw: Uint8Array, signature: Uint8Array, message: Uint8Array, code: string) {
  const key = await platformKey(spki);
  if (key !== null) {
    let good = false;
    try {
      good = await crypto.subtle.verify({ name: "Ed25519" }, key, signature as Uint8Array<ArrayBuffer>, message as Uint8Array<ArrayBuffer>);
    } catch {
      good = false;
    }
    if (!good) throw new ContributorProtocolError(code);
    return;
  }
  if (!ed25519.verify(signature, message, raw, { zip215: false })) throw new ContributorProtocolError(code);
}

/** Checks the Ed25519 signature (base64url) of the record's canonical JSON under the SPKI key. */
export async function verifyEd25519Signature(record: unknown, signature: unknown, publicKey: Uint8Array | string, code: string): Promise<void> {
  const spki = keyBytes(publicKey);
  const raw = rawEd25519Key(spki);
  if (strictPoint(raw) === null) throw new ContributorProtocolError(INVALID_CONTRIBUTOR_PUBLIC_KEY);
  const signatureBytes = base64UrlDecode(signature, code);
  if (signatureBytes.length !== 64) throw new ContributorProtocolError(code);
  if (strictPoint(signatureBytes.subarray(0, 32)) === null || littleEndian(signatureBytes.subarray(32)) >= ed25519.CURVE.n) {
    throw new ContributorProtocolError(code);
  }
  const message = new TextEncoder().encode(canonicalJson(record));
  await verifyCanonical(spki, raw, signatureBytes, message, code);
}

/** Milliseconds of a time written exactly as toISOString writes it (UTC, milliseconds, Z). */
export function parseIsoTime(value: unknown, code: string): number {
  if (typeof value !== "string") throw new ContributorProtocolError(code);
  const ms = Date.parse(value);
  if (!Number.isFinite(ms)) throw new ContributorProtocolError(code);
  let written: string;
  try {
    written = new Date(ms).toISOString();
  } catch {
    throw new ContributorProtocolError(code);
  }
  if (written !== value) throw new ContributorProtocolError(code);
  return ms;
}
