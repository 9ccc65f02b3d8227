// scrypt (RFC 7914) that derives in slices of a few milliseconds and yields to the event loop
// between them, so timers and rendering keep running while a keystore is encrypted or decrypted.
// The library's own derivation yields to microtasks only and holds the page for its whole run.
import { getBytes, pbkdf2, type ProgressCallback } from "ethers";
import { createMacrotaskTurn, now } from "./event-loop-turn.ts";

export interface ScryptOptions {
  progress?: ProgressCallback;
  /** Largest working memory (the 128·r·(n + p) bytes of the derivation) accepted. */
  maxMemoryBytes?: number;
  /** Work done before handing the thread back; a turn of the loop is one slice apart at most. */
  sliceMs?: number;
}

export const SCRYPT_DEFAULT_MAX_MEMORY = 2 ** 30;
export const SCRYPT_SLICE_MS = 8;

const PARAMETERS_INVALID = "scrypt parameters are invalid";
export const MEMORY_EXCEEDED = "scrypt parameters exceed the memory limit";
// Mixes between two clock readings; a mix of r 8 takes a few microseconds.
const MIXES_PER_CLOCK_READ = 64;
const WIPE_WORDS = 2 ** 18;

/**
 * Derives `dkLen` bytes from password and salt. Resolves after several turns of the event loop;
 * `progress` receives the fraction done, 0 first and 1 last.
 */
export async function scryptYielding(
  password: Uint8Array,
  salt: Uint8Array,
  n: number,
  r: number,
  p: number,
  dkLen: number,
  options: ScryptOptions = {},
): Promise<Uint8Array> {
  const maxMemory = options.maxMemoryBytes ?? SCRYPT_DEFAULT_MAX_MEMORY;
  if (
    !Number.isSafeInteger(n) || n < 2 || (n & (n - 1)) !== 0 || n > 2 ** 30 ||
    !Number.isSafeInteger(r) || r < 1 || !Number.isSafeInteger(p) || p < 1 || r * p >= 2 ** 30 ||
    !Number.isSafeInteger(dkLen) || dkLen < 1 || dkLen > (2 ** 32 - 1) * 32
  ) {
    throw new RangeError(PARAMETERS_INVALID);
  }
  if (128 * r * (n + p) > maxMemory) throw new RangeError(MEMORY_EXCEEDED);
  const progress = options.progress;
  const sliceMs = options.sliceMs ?? SCRYPT_SLICE_MS;

  const blockWords = 32 * r;
  const blocks = getBytes(pbkdf2(password, salt, 1, 128 * r * p, "sha256"));
  const b = wordsFromBytes(blocks);
  const v = new Uint32Array(n * blockWords);
  const x = new Uint32Array(blockWords);
  const y = new Uint32Array(blockWords);
  const totalMixes = 2 * n * p;
  let mixesDone = 0;
  let wiped = false;
  const turn = createMacrotaskTurn();
  try {
    progress?.(0);
    let sliceStart = now();
    for (let block = 0; block < p; block += 1) {
      const offset = block * blockWords;
      v.set(b.subarray(offset, offset + blockWords), 0);
      // Phase 1: V[i] = BlockMix^i(B); the last mix lands in x.
      let i = 0;
      while (i < n) {
        const stop = Math.min(n, i + MIXES_PER_CLOCK_READ);
        mixesDone += stop - i;
        for (; i < stop; i += 1) {
          if (i + 1 < n) blockMix(v, i * blockWords, v, (i + 1) * blockWords, r);
          else blockMix(v, i * blockWords, x, 0, r);
        }
        if (now() - sliceStart >= sliceMs) {
          progress?.(mixesDone / totalMixes);
          await turn.next();
          sliceStart = now();
        }
      }
      // Phase 2: X = BlockMix(X xor V[Integerify(X) mod n]), through y and back (n is even).
      const mask = n - 1;
      const last = blockWords - 16;
      i = 0;
      while (i < n) {
        const stop = Math.min(n, i + MIXES_PER_CLOCK_READ);
        mixesDone += stop - i;
        for (; i < stop; i += 2) {
          xorBlock(x, v, (x[last]! & mask) * blockWords, blockWords);
          blockMix(x, 0, y, 0, r);
          xorBlock(y, v, (y[last]! & mask) * blockWords, blockWords);
          blockMix(y, 0, x, 0, r);
        }
        if (now() - sliceStart >= sliceMs) {
          progress?.(mixesDone / totalMixes);
          await turn.next();
          sliceStart = now();
        }
      }
      b.set(x, offset);
    }
    const key = getBytes(pbkdf2(password, bytesFromWords(b), 1, dkLen, "sha256"));
    // V gives the key again; wiping its hundred MiB at once would hold the page for tens of ms.
    for (let start = 0; start < v.length; start += WIPE_WORDS) {
      v.fill(0, start, start + WIPE_WORDS);
      if (now() - sliceStart >= sliceMs) {
        await turn.next();
        sliceStart = now();
      }
    }
    wiped = true;
    progress?.(1);
    return key;
  } finally {
    turn.close();
    if (!wiped) v.fill(0);
    x.fill(0);
    y.fill(0);
    b.fill(0);
    blocks.fill(0);
  }
}

// scrypt's words are little-endian whatever the platform's byte order.
function wordsFromBytes(bytes: Uint8Array): Uint32Array {
  const words = new Uint32Array(bytes.length / 4);
  for (let i = 0, j = 0; i < words.length; i += 1, j += 4) {
    words[i] = (bytes[j]! | (bytes[j + 1]! << 8) | (bytes[j + 2]! << 16) | (bytes[j + 3]! << 24)) >>> 0;
  }
  return words;
}

function bytesFromWords(words: Uint32Array): Uint8Array {
  const bytes = new Uint8Array(words.length * 4);
  for (let i = 0, j = 0; i < words.length; i += 1, j += 4) {
    const word = words[i]!;
    bytes[j] = word;
    bytes[j + 1] = word >>> 8;
    bytes[j + 2] = word >>> 16;
    bytes[j + 3] = word >>> 24;
  }
  return bytes;
}

// BlockMix of the 2r 64-byte blocks at `input[inOff]` into `out[outOff]`: X starts as the last
// block, and the results of the even steps fill the first half of `out`, the odd ones the second.
// `input` and `out` must not overlap.
function blockMix(input: Uint32Array, inOff: number, out: Uint32Array, outOff: number, r: number): void {
  const half = outOff + 16 * r;
  salsaXor(input, inOff + (2 * r - 1) * 16, input, inOff, out, outOff);
  let previous = outOff;
  for (let i = 1; i < 2 * r; i += 1) {
    const target = (i & 1) === 0 ? outOff + i * 8 : half + (i - 1) * 8;
    salsaXor(out, previous, input, inOff + i * 16, out, target);
    previous = target;
  }
}

function xorBlock(target: Uint32Array, source: Uint32Array, sourceOff: number, words: number): void {
  for (let i = 0; i < words; i += 1) target[i]! ^= source[sourceOff + i]!;
}

// out[o..o+16] = Salsa20/8(a[ao..ao+16] xor b[bo..bo+16]), all on local variables.
function salsaXor(a: Uint32Array, ao: number, b: Uint32Array, bo: number, out: Uint32Array, o: number): void {
  const y00 = a[ao]! ^ b[bo]!;
  const y01 = a[ao + 1]! ^ b[bo + 1]!;
  const y02 = a[ao + 2]! ^ b[bo + 2]!;
  const y03 = a[ao + 3]! ^ b[bo + 3]!;
  const y04 = a[ao + 4]! ^ b[bo + 4]!;
  const y05 = a[ao + 5]! ^ b[bo + 5]!;
  const y06 = a[ao + 6]! ^ b[bo + 6]!;
  const y07 = a[ao + 7]! ^ b[bo + 7]!;
  const y08 = a[ao + 8]! ^ b[bo + 8]!;
  const y09 = a[ao + 9]! ^ b[bo + 9]!;
  const y10 = a[ao + 10]! ^ b[bo + 10]!;
  const y11 = a[ao + 11]! ^ b[bo + 11]!;
  const y12 = a[ao + 12]! ^ b[bo + 12]!;
  const y13 = a[ao + 13]! ^ b[bo + 13]!;
  const y14 = a[ao + 14]! ^ b[bo + 14]!;
  const y15 = a[ao + 15]! ^ b[bo + 15]!;
  let x00 = y00, x01 = y01, x02 = y02, x03 = y03, x04 = y04, x05 = y05, x06 = y06, x07 = y07, x08 = y08, x09 = y09, x10 = y10, x11 = y11, x12 = y12, x13 = y13, x14 = y14, x15 = y15;
  let t = 0;
  for (let round = 0; round < 8; round += 2) {
    x04 ^= ((t = (x00 + x12) | 0) << 7) | (t >>> 25);
    x08 ^= ((t = (x04 + x00) | 0) << 9) | (t >>> 23);
    x12 ^= ((t = (x08 + x04) | 0) << 13) | (t >>> 19);
    x00 ^= ((t = (x12 + x08) | 0) << 18) | (t >>> 14);
    x09 ^= ((t = (x05 + x01) | 0) << 7) | (t >>> 25);
    x13 ^= ((t = (x09 + x05) | 0) << 9) | (t >>> 23);
    x01 ^= ((t = (x13 + x09) | 0) << 13) | (t >>> 19);
    x05 ^= ((t = (x01 + x13) | 0) << 18) | (t >>> 14);
    x14 ^= ((t = (x10 + x06) | 0) << 7) | (t >>> 25);
    x02 ^= ((t = (x14 + x10) | 0) << 9) | (t >>> 23);
    x06 ^= ((t = (x02 + x14) | 0) << 13) | (t >>> 19);
    x10 ^= ((t = (x06 + x02) | 0) << 18) | (t >>> 14);
    x03 ^= ((t = (x15 + x11) | 0) << 7) | (t >>> 25);
    x07 ^= ((t = (x03 + x15) | 0) << 9) | (t >>> 23);
    x11 ^= ((t = (x07 + x03) | 0) << 13) | (t >>> 19);
    x15 ^= ((t = (x11 + x07) | 0) << 18) | (t >>> 14);
    x01 ^= ((t = (x00 + x03) | 0) << 7) | (t >>> 25);
    x02 ^= ((t = (x01 + x00) | 0) << 9) | (t >>> 23);
    x03 ^= ((t = (x02 + x01) | 0) << 13) | (t >>> 19);
    x00 ^= ((t = (x03 + x02) | 0) << 18) | (t >>> 14);
    x06 ^= ((t = (x05 + x04) | 0) << 7) | (t >>> 25);
    x07 ^= ((t = (x06 + x05) | 0) << 9) | (t >>> 23);
    x04 ^= ((t = (x07 + x06) | 0) << 13) | (t >>> 19);
    x05 ^= ((t = (x04 + x07) | 0) << 18) | (t >>> 14);
    x11 ^= ((t = (x10 + x09) | 0) << 7) | (t >>> 25);
    x08 ^= ((t = (x11 + x10) | 0) << 9) | (t >>> 23);
    x09 ^= ((t = (x08 + x11) | 0) << 13) | (t >>> 19);
    x10 ^= ((t = (x09 + x08) | 0) << 18) | (t >>> 14);
    x12 ^= ((t = (x15 + x14) | 0) << 7) | (t >>> 25);
    x13 ^= ((t = (x12 + x15) | 0) << 9) | (t >>> 23);
    x14 ^= ((t = (x13 + x12) | 0) << 13) | (t >>> 19);
    x15 ^= ((t = (x14 + x13) | 0) << 18) | (t >>> 14);
  }
  out[o] = (x00 + y00) | 0;
  out[o + 1] = (x01 + y01) | 0;
  out[o + 2] = (x02 + y02) | 0;
  out[o + 3] = (x03 + y03) | 0;
  out[o + 4] = (x04 + y04) | 0;
  out[o + 5] = (x05 + y05) | 0;
  out[o + 6] = (x06 + y06) | 0;
  out[o + 7] = (x07 + y07) | 0;
  out[o + 8] = (x08 + y08) | 0;
  out[o + 9] = (x09 + y09) | 0;
  out[o + 10] = (x10 + y10) | 0;
  out[o + 11] = (x11 + y11) | 0;
  out[o + 12] = (x12 + y12) | 0;
  out[o + 13] = (x13 + y13) | 0;
  out[o + 14] = (x14 + y14) | 0;
  out[o + 15] = (x15 + y15) | 0;
}
