// PBKDF2 (RFC 8018, HMAC-SHA-256 or HMAC-SHA-512) that derives in slices of a few milliseconds and
// yields to the event loop between them, the platform's own where a caller allows it, and the
// hand-over of such a derivation to the library: the library's recovery-phrase seed and PBKDF2
// keystores otherwise derive in one blocking call.
import { hmac } from "@noble/hashes/hmac";
import { sha256 } from "@noble/hashes/sha256";
import { sha512 } from "@noble/hashes/sha512";
import { pbkdf2 as libraryPbkdf2, type BytesLike, type ProgressCallback } from "ethers";
import { createMacrotaskTurn, now } from "./event-loop-turn.ts";

export type Pbkdf2Algorithm = "sha256" | "sha512";

export interface Pbkdf2Options {
  progress?: ProgressCallback;
  /** Work done before handing the thread back. */
  sliceMs?: number;
}

export interface SlicedPbkdf2Options extends Pbkdf2Options {
  /** Lets the platform's own PBKDF2 derive where it offers one; it reports no progress. */
  platform?: boolean;
}

/** One derivation the library asked for. */
export interface Pbkdf2Request {
  readonly password: Uint8Array;
  readonly salt: Uint8Array;
  readonly iterations: number;
  readonly keylen: number;
  readonly algorithm: Pbkdf2Algorithm;
}

export const PBKDF2_SLICE_MS = 8;
const PARAMETERS_INVALID = "pbkdf2 parameters are invalid";
const HANDOVER_LOOPING = "pbkdf2 hand-over did not settle";
// Iterations between two clock readings; one takes a few microseconds (tens for SHA-512).
const ITERATIONS_PER_CLOCK_READ = 16;
const HASHES = { sha256, sha512 } as const;

/**
 * Derives `keylen` bytes. Resolves after several turns of the event loop; `progress` receives the
 * fraction done, 0 first and 1 last.
 */
export async function pbkdf2Yielding(
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  keylen: number,
  algorithm: Pbkdf2Algorithm,
  options: Pbkdf2Options = {},
): Promise<Uint8Array> {
  const hash = (HASHES as Record<string, typeof sha256 | typeof sha512>)[algorithm];
  if (
    hash === undefined || !Number.isSafeInteger(iterations) || iterations < 1 ||
    !Number.isSafeInteger(keylen) || keylen < 1 || keylen > 2 ** 32 - 1
  ) {
    throw new RangeError(PARAMETERS_INVALID);
  }
  const progress = options.progress;
  const sliceMs = options.sliceMs ?? PBKDF2_SLICE_MS;
  const prf = hmac.create(hash, password);
  const prfSalt = prf._cloneInto().update(salt);
  const outputLen = prf.outputLen;
  const blocks = Math.ceil(keylen / outputLen);
  const key = new Uint8Array(keylen);
  const u = new Uint8Array(outputLen);
  const counter = new Uint8Array(4);
  const total = blocks * iterations;
  let done = 0;
  let scratch: typeof prf | undefined;
  const turn = createMacrotaskTurn();
  try {
    progress?.(0);
    // The caller's own work ran in this task up to here (the phrase, the path, the set-up): the
    // first slice gets a task of its own, or the two together make one long task.
    await turn.next();
    let sliceStart = now();
    for (let block = 1, pos = 0; pos < keylen; block += 1, pos += outputLen) {
      const t = key.subarray(pos, pos + outputLen);
      new DataView(counter.buffer).setUint32(0, block, false);
      (scratch = prfSalt._cloneInto(scratch)).update(counter).digestInto(u);
      t.set(u.subarray(0, t.length));
      let i = 1;
      done += 1;
      while (i < iterations) {
        const stop = Math.min(iterations, i + ITERATIONS_PER_CLOCK_READ);
        done += stop - i;
        for (; i < stop; i += 1) {
          prf._cloneInto(scratch).update(u).digestInto(u);
          for (let k = 0; k < t.length; k += 1) t[k]! ^= u[k]!;
        }
        if (now() - sliceStart >= sliceMs) {
          progress?.(done / total);
          await turn.next();
          sliceStart = now();
        }
      }
    }
    progress?.(1);
    return key;
  } finally {
    turn.close();
    u.fill(0);
    prf.destroy();
    prfSalt.destroy();
    scratch?.destroy();
  }
}

// Web Crypto's iteration count and bit length are 32-bit numbers; larger requests stay with ours.
const PLATFORM_MAX_ITERATIONS = 2 ** 32 - 1;
const PLATFORM_MAX_KEYLEN = 2 ** 16;
const PLATFORM_HASHES = { sha256: "SHA-256", sha512: "SHA-512" } as const;

/**
 * The same key from the platform's Web Crypto, derived in native code off the page's thread (the
 * recovery phrase's seed: a few ms there, ten or more in slices here); null where the platform
 * has none (outside secure contexts) or refuses these parameters.
 */
export async function platformPbkdf2(
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  keylen: number,
  algorithm: Pbkdf2Algorithm,
): Promise<Uint8Array | null> {
  const subtle = globalThis.crypto?.subtle;
  const hash = (PLATFORM_HASHES as Record<string, string>)[algorithm];
  if (
    subtle === undefined || hash === undefined ||
    !Number.isSafeInteger(iterations) || iterations < 1 || iterations > PLATFORM_MAX_ITERATIONS ||
    !Number.isSafeInteger(keylen) || keylen < 1 || keylen > PLATFORM_MAX_KEYLEN
  ) {
    return null;
  }
  try {
    const key = await subtle.importKey("raw", password.slice(), "PBKDF2", false, ["deriveBits"]);
    const bits = await subtle.deriveBits({ name: "PBKDF2", hash, salt: salt.slice(), iterations }, key, keylen * 8);
    return new Uint8Array(bits);
  } catch {
    // An engine that refuses these parameters (an empty password, say) leaves them to ours.
    return null;
  }
}

// The derivations handed to the library for the synchronous call now running, and whether that
// call asks for others (it then stops, so they can be derived in slices first).
let handover: { derived: Array<{ request: Pbkdf2Request; key: Uint8Array }>; missing: Pbkdf2Request | null } | null = null;

class DerivationNeeded extends Error {}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; i += 1) difference |= a[i]! ^ b[i]!;
  return difference === 0;
}

function sameRequest(a: Pbkdf2Request, b: Pbkdf2Request): boolean {
  return (
    a.iterations === b.iterations && a.keylen === b.keylen && a.algorithm === b.algorithm &&
    sameBytes(a.password, b.password) && sameBytes(a.salt, b.salt)
  );
}

/**
 * The library's PBKDF2 while the wallet's derivation is registered: a derivation handed over for
 * the running call, else a stop that asks for it; outside a hand-over the library's own.
 */
export function handOverPbkdf2(
  password: Uint8Array,
  salt: Uint8Array,
  iterations: number,
  keylen: number,
  algorithm: Pbkdf2Algorithm,
): BytesLike {
  if (handover === null) return libraryPbkdf2._(password, salt, iterations, keylen, algorithm);
  const request: Pbkdf2Request = { password: password.slice(), salt: salt.slice(), iterations, keylen, algorithm };
  const found = handover.derived.find((entry) => sameRequest(entry.request, request));
  if (found !== undefined) return found.key.slice();
  handover.missing = request;
  throw new DerivationNeeded();
}

/**
 * Runs `work`, a synchronous library call, with every PBKDF2 it asks for derived in slices before
 * (by the platform, with `platform`, where it can). The call runs again once per derivation, so it
 * must ask for the same ones each time (no fresh randomness inside). Without the registration the
 * library derives itself, blocking, with the same result.
 */
export async function withSlicedPbkdf2<T>(work: () => T, options: SlicedPbkdf2Options = {}): Promise<T> {
  const derived: Array<{ request: Pbkdf2Request; key: Uint8Array }> = [];
  try {
    for (let attempt = 0; attempt < 4; attempt += 1) {
      const state = { derived, missing: null as Pbkdf2Request | null };
      handover = state;
      try {
        return work();
      } catch (failure) {
        if (!(failure instanceof DerivationNeeded) || state.missing === null) throw failure;
      } finally {
        handover = null;
      }
      const request = state.missing;
      const { password, salt, iterations, keylen, algorithm } = request;
      const key =
        (options.platform === true ? await platformPbkdf2(password, salt, iterations, keylen, algorithm) : null) ??
        (await pbkdf2Yielding(password, salt, iterations, keylen, algorithm, options));
      derived.push({ request, key });
    }
    throw new Error(HANDOVER_LOOPING);
  } finally {
    for (const entry of derived) {
      entry.key.fill(0);
      entry.request.password.fill(0);
    }
  }
}
