// The web side's mining rules: the service address, the run's identity, the template check with its
// work bytes, the 36-byte proof and the double-SHA-256 digest. The worker and the controller share them.

import { getAddress, sha256, toUtf8Bytes, ZeroAddress } from "ethers";
import { SHA256_INITIAL_STATE, sha256Compress } from "../../base/sha256-compress";

export const MINING_API_URL_TEXT = "Mining API requires HTTPS or loopback HTTP without credentials, query or path";
export const INVALID_CHAIN_ID_TEXT = "Invalid mining chain ID";
export const GENESIS_REQUIRED_TEXT = "Expected genesis fingerprint is required";
export const ZERO_PAYOUT_TEXT = "Mining payout cannot be zero";
export const UNSUPPORTED_TEMPLATE_TEXT = "Unsupported mining template";
export const IDENTITY_MISMATCH_TEXT = "Mining network identity mismatch";
export const INVALID_HEIGHT_TEXT = "Invalid mining height";
export const INVALID_MEMBER_PREFIX = "Invalid mining ";
export const ZERO_TARGET_TEXT = "Mining target cannot be zero";
export const DIGEST_MISMATCH_TEXT = "Mining template digest mismatch";
export const INVALID_PROOF_TEXT = "Invalid mining proof payout or nonce";

export const TEMPLATE_SCHEMA = "qor-mining-template/v1";
export const TEMPLATE_ALGORITHM = "sha256d/v1";
export const PROOF_LENGTH = 36;
export const PROOF_NONCE_OFFSET = 28;

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);
const HASH_TEXT = /^0x[0-9a-f]{64}$/;
const ZERO_HASH = `0x${"0".repeat(64)}`;
const HEIGHT_TEXT = /^[1-9][0-9]{0,18}$/;
const MAX_HEIGHT = (1n << 63n) - 1n;
const MAX_NONCE = (1n << 64n) - 1n;
const WORK_TAG = new TextEncoder().encode("QOR-BLOCK-WORK/v1\0");
const PROOF_MAGIC = Uint8Array.of(0x51, 0x4f, 0x52, 0x50, 0x4f, 0x57, 0x01, 0x00); // "QORPOW", 1, 0
const utf8 = new TextEncoder();

export interface MiningIdentity {
  readonly chainId: string;
  readonly genesisHash: string;
  readonly payout: string;
}

/** The nine members of a template that are checked; others are not looked at. */
export interface MiningTemplate {
  readonly schema: string;
  readonly algorithm: string;
  readonly id: string;
  readonly chainId: string;
  readonly genesisHash: string;
  readonly height: string;
  readonly parentHash: string;
  readonly transactionsHash: string;
  readonly target: string;
}

export const isHashText = (value: unknown): value is string => typeof value === "string" && HASH_TEXT.test(value);

/** The service's origin, for https anywhere or plain http on a loopback host only. */
export function validateMiningApiUrl(value: string): string {
  const url = new URL(value);
  const allowed = url.protocol === "https:" || (url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname));
  if (!allowed || url.username || url.password || url.search || url.hash || url.pathname !== "/") {
    throw new Error(MINING_API_URL_TEXT);
  }
  return url.origin;
}

export function validateMiningIdentity(value: { chainId?: unknown; genesisHash?: unknown; payout?: unknown }): MiningIdentity {
  // The library refuses a value that is no text and a broken surrogate pair.
  const chain = toUtf8Bytes((value.chainId ?? "") as string);
  if (chain.length === 0 || chain.length > 50) throw new Error(INVALID_CHAIN_ID_TEXT);
  const { genesisHash } = value;
  if (!isHashText(genesisHash) || genesisHash === ZERO_HASH) throw new Error(GENESIS_REQUIRED_TEXT);
  const payout = getAddress(value.payout as string);
  if (payout === ZeroAddress) throw new Error(ZERO_PAYOUT_TEXT);
  return Object.freeze({ chainId: value.chainId as string, genesisHash, payout });
}

// A hex digit's value by character code, -1 for any other character.
const HEX_VALUE = new Int8Array(128).fill(-1);
for (let i = 0; i < 16; i++) {
  HEX_VALUE["0123456789abcdef".charCodeAt(i)] = i;
  HEX_VALUE["0123456789ABCDEF".charCodeAt(i)] = i;
}
const hexValue = (text: string, at: number) => {
  const code = text.charCodeAt(at);
  return code < 128 ? HEX_VALUE[code]! : -1;
};

/** The bytes of a "0x"-prefixed hex text, two digits a byte. */
export function hexToBytes(hex: string): Uint8Array {
  const bytes = new Uint8Array((hex.length - 2) / 2);
  for (let i = 0; i < bytes.length; i++) {
    const high = hexValue(hex, 2 + i * 2), low = hexValue(hex, 3 + i * 2);
    // The parser's reading of anything but two hex digits.
    bytes[i] = high >= 0 && low >= 0 ? (high << 4) | low : Number.parseInt(hex.slice(2 + i * 2, 4 + i * 2), 16);
  }
  return bytes;
}

// Scratch of the template check: it runs before every batch, in a worker that has just woken from a rest.
const digestState = new Int32Array(8);
const digestBlock = new Int32Array(64);

/** SHA-256 of `bytes` as eight big-endian words in `digestState`. */
function sha256Words(bytes: Uint8Array): Int32Array {
  const blocks = Math.ceil((bytes.length + 9) / 64);
  const padded = new Uint8Array(blocks * 64);
  padded.set(bytes);
  padded[bytes.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 4, bytes.length * 8);
  digestState.set(SHA256_INITIAL_STATE);
  for (let block = 0; block < blocks; block++) {
    for (let i = 0; i < 16; i++) digestBlock[i] = view.getInt32(block * 64 + i * 4);
    sha256Compress(digestState, digestBlock);
  }
  return digestState;
}

/** Whether a hash text (checked: "0x" and 64 lowercase hex digits) holds these eight words. */
function hashTextIs(text: string, words: Int32Array): boolean {
  for (let i = 0; i < 8; i++) {
    let word = 0;
    for (let j = 0; j < 8; j++) word = (word << 4) | hexValue(text, 2 + i * 8 + j);
    if (word !== words[i]) return false;
  }
  return true;
}

export function bytesToHex(bytes: Uint8Array): string {
  let text = "0x";
  for (const byte of bytes) text += byte.toString(16).padStart(2, "0");
  return text;
}

/** Checks a template against the run's network; gives the work bytes that every attempt hashes. */
export function verifyMiningTemplate(template: unknown, identity: { chainId: string; genesisHash: string }): Uint8Array {
  if (typeof template !== "object" || template === null) throw new Error(UNSUPPORTED_TEMPLATE_TEXT);
  const t = template as Partial<Record<keyof MiningTemplate, unknown>>;
  if (t.schema !== TEMPLATE_SCHEMA || t.algorithm !== TEMPLATE_ALGORITHM) throw new Error(UNSUPPORTED_TEMPLATE_TEXT);
  if (t.chainId !== identity.chainId || t.genesisHash !== identity.genesisHash) throw new Error(IDENTITY_MISMATCH_TEXT);
  if (typeof t.height !== "string" || !HEIGHT_TEXT.test(t.height) || BigInt(t.height) > MAX_HEIGHT) {
    throw new Error(INVALID_HEIGHT_TEXT);
  }
  for (const member of ["id", "genesisHash", "parentHash", "transactionsHash", "target"] as const) {
    if (!isHashText(t[member])) throw new Error(INVALID_MEMBER_PREFIX + member);
  }
  if (t.target === ZERO_HASH) throw new Error(ZERO_TARGET_TEXT);
  const chain = utf8.encode(identity.chainId);
  const work = new Uint8Array(156 + chain.length);
  const view = new DataView(work.buffer);
  work.set(WORK_TAG, 0);
  view.setUint16(18, chain.length);
  work.set(chain, 20);
  work.set(hexToBytes(t.genesisHash as string), 20 + chain.length);
  view.setBigUint64(52 + chain.length, BigInt(t.height));
  work.set(hexToBytes(t.parentHash as string), 60 + chain.length);
  work.set(hexToBytes(t.transactionsHash as string), 92 + chain.length);
  work.set(hexToBytes(t.target as string), 124 + chain.length);
  // The id is lowercase hex (checked above), so comparing its words is comparing the digest's text.
  if (!hashTextIs(t.id as string, sha256Words(work))) throw new Error(DIGEST_MISMATCH_TEXT);
  return work;
}

// The last payout normalised for a proof: every batch builds one for the same payout, and the
// checksum's Keccak hash would be computed again each time.
let lastPayout: { readonly given: string; readonly address: string } | null = null;

export function buildMiningProof(payout: string, nonce: bigint): Uint8Array {
  let address: string;
  if (lastPayout !== null && lastPayout.given === payout) {
    address = lastPayout.address;
  } else {
    try {
      address = getAddress(payout);
    } catch {
      throw new Error(INVALID_PROOF_TEXT);
    }
    lastPayout = { given: payout, address };
  }
  if (address === ZeroAddress || typeof nonce !== "bigint" || nonce < 0n || nonce > MAX_NONCE) throw new Error(INVALID_PROOF_TEXT);
  const proof = new Uint8Array(PROOF_LENGTH);
  proof.set(PROOF_MAGIC, 0);
  proof.set(hexToBytes(address.toLowerCase()), 8);
  new DataView(proof.buffer).setBigUint64(PROOF_NONCE_OFFSET, nonce);
  return proof;
}

/** SHA-256(SHA-256(work || proof)) as a hash text. */
export function miningPowDigest(work: Uint8Array, proof: Uint8Array): string {
  const message = new Uint8Array(work.length + proof.length);
  message.set(work, 0);
  message.set(proof, work.length);
  return sha256(hexToBytes(sha256(message)));
}
