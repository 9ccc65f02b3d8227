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
// Mixes between two clock readings: a mix of r 8 takes microseconds once compiled, a millisecond
// or more in the first, interpreted ones.
const MIXES_PER_CLOCK_READ = 4;
// Progress is reported at the first slice end 80 ms or more after the last report, so reports stay
// under a tenth of a second apart with one slice and one turn of the loop added, also where a loaded
// machine stretches those turns (eleven slices counted instead read 119 ms apart there). A page that
// shows progress draws a frame for each new value, ~1.5 ms in Chromium and ~5 ms in the desktop
// window, where a report every four slices cost a derivation ~65 ms.
const PROGRESS_MS = 80;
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
  // Signed words: JavaScriptCore reads an unsigned word above 2^31 as a wider number and converts
  // it back for every bit operation.
  const v = new Int32Array(n * blockWords);
  const x = new Int32Array(blockWords);
  const y = new Int32Array(blockWords);
  const totalMixes = 2 * n * p;
  let mixesDone = 0;
  let wiped = false;
  const turn = createMacrotaskTurn();
  try {
    progress?.(0);
    let lastReport = now();
    // The caller's own work ran in this task up to here (the phrase, the path, the set-up): the
    // first slice gets a task of its own, or the two together make one long task.
    await turn.next();
    let sliceStart = now();
    const endSlice = async (at: number): Promise<void> => {
      if (progress && at - lastReport >= PROGRESS_MS) {
        progress(mixesDone / totalMixes);
        lastReport = at;
      }
      await turn.next();
      sliceStart = now();
    };
    for (let block = 0; block < p; block += 1) {
      const offset = block * blockWords;
      v.set(b.subarray(offset, offset + blockWords), 0);
      // Phase 1: V[i] = BlockMix^i(B); the last mix lands in x.
      let i = 0;
      while (i < n) {
        const stop = Math.min(n, i + MIXES_PER_CLOCK_READ);
        mixesDone += stop - i;
        for (; i < stop; i += 1) {
          if (i + 1 < n) blockMix(v, i * blockWords, v, 0, false, v, (i + 1) * blockWords, r);
          else blockMix(v, i * blockWords, v, 0, false, x, 0, r);
        }
        const at = now();
        if (at - sliceStart >= sliceMs) await endSlice(at);
      }
      // Phase 2: X = BlockMix(X xor V[Integerify(X) mod n]), through y and back (n is even).
      const mask = n - 1;
      const last = blockWords - 16;
      i = 0;
      while (i < n) {
        const stop = Math.min(n, i + MIXES_PER_CLOCK_READ);
        mixesDone += stop - i;
        for (; i < stop; i += 2) {
          blockMix(x, 0, v, (x[last]! & mask) * blockWords, true, y, 0, r);
          blockMix(y, 0, v, (y[last]! & mask) * blockWords, true, x, 0, r);
        }
        const at = now();
        if (at - sliceStart >= sliceMs) await endSlice(at);
      }
      b.set(x, offset);
    }
    const mixed = bytesFromWords(b);
    const key = getBytes(pbkdf2(password, mixed, 1, dkLen, "sha256"));
    mixed.fill(0);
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

// scrypt's words are little-endian whatever the platform's byte order; on a little-endian
// platform (every one the wallet runs on) they are a plain copy of the bytes.
const LITTLE_ENDIAN = new Uint8Array(Uint32Array.of(1).buffer)[0] === 1;

function wordsFromBytes(bytes: Uint8Array): Int32Array {
  if (LITTLE_ENDIAN) return new Int32Array(bytes.slice().buffer);
  const words = new Int32Array(bytes.length / 4);
  for (let i = 0, j = 0; i < words.length; i += 1, j += 4) {
    words[i] = bytes[j]! | (bytes[j + 1]! << 8) | (bytes[j + 2]! << 16) | (bytes[j + 3]! << 24);
  }
  return words;
}

function bytesFromWords(words: Int32Array): Uint8Array {
  if (LITTLE_ENDIAN) return new Uint8Array(words.slice().buffer);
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

// Keeps the early reads of blockMix from being dropped as unused.
let touched = 0;

// BlockMix of the 2r 64-byte blocks B at `input[inOff]` (xor the blocks at `extra[extraOff]` when
// `fused`, the second phase's X xor V[j]) into `out[outOff]`. X starts as the last block and
// stays in locals from one Salsa20/8 to the next; the results of the even steps fill the first
// half of `out`, the odd ones the second. `out` must not overlap the inputs.
function blockMix(
  input: Int32Array,
  inOff: number,
  extra: Int32Array,
  extraOff: number,
  fused: boolean,
  out: Int32Array,
  outOff: number,
  r: number,
): void {
  const last = inOff + (2 * r - 1) * 16;
  const extraLast = extraOff + (2 * r - 1) * 16;
  if (fused) {
    // V[j] is one read from a hundred MiB that the caches mostly miss. One word of each of its
    // cache lines, read here together, loads the lines in parallel; read along the mix they
    // would be waited for one after another.
    let lines = 0;
    for (let k = extraOff; k <= extraLast; k += 16) lines ^= extra[k]!;
    touched = lines;
  }
  let s00 = 0, s01 = 0, s02 = 0, s03 = 0, s04 = 0, s05 = 0, s06 = 0, s07 = 0, s08 = 0, s09 = 0, s10 = 0, s11 = 0, s12 = 0, s13 = 0, s14 = 0, s15 = 0;
  if (fused) {
    s00 = input[last]! ^ extra[extraLast]!;
    s01 = input[last + 1]! ^ extra[extraLast + 1]!;
    s02 = input[last + 2]! ^ extra[extraLast + 2]!;
    s03 = input[last + 3]! ^ extra[extraLast + 3]!;
    s04 = input[last + 4]! ^ extra[extraLast + 4]!;
    s05 = input[last + 5]! ^ extra[extraLast + 5]!;
    s06 = input[last + 6]! ^ extra[extraLast + 6]!;
    s07 = input[last + 7]! ^ extra[extraLast + 7]!;
    s08 = input[last + 8]! ^ extra[extraLast + 8]!;
    s09 = input[last + 9]! ^ extra[extraLast + 9]!;
    s10 = input[last + 10]! ^ extra[extraLast + 10]!;
    s11 = input[last + 11]! ^ extra[extraLast + 11]!;
    s12 = input[last + 12]! ^ extra[extraLast + 12]!;
    s13 = input[last + 13]! ^ extra[extraLast + 13]!;
    s14 = input[last + 14]! ^ extra[extraLast + 14]!;
    s15 = input[last + 15]! ^ extra[extraLast + 15]!;
  } else {
    s00 = input[last]!;
    s01 = input[last + 1]!;
    s02 = input[last + 2]!;
    s03 = input[last + 3]!;
    s04 = input[last + 4]!;
    s05 = input[last + 5]!;
    s06 = input[last + 6]!;
    s07 = input[last + 7]!;
    s08 = input[last + 8]!;
    s09 = input[last + 9]!;
    s10 = input[last + 10]!;
    s11 = input[last + 11]!;
    s12 = input[last + 12]!;
    s13 = input[last + 13]!;
    s14 = input[last + 14]!;
    s15 = input[last + 15]!;
  }
  let y00 = 0, y01 = 0, y02 = 0, y03 = 0, y04 = 0, y05 = 0, y06 = 0, y07 = 0, y08 = 0, y09 = 0, y10 = 0, y11 = 0, y12 = 0, y13 = 0, y14 = 0, y15 = 0;
  let t = 0;
  for (let i = 0; i < 2 * r; i += 1) {
    const at = inOff + i * 16;
    if (fused) {
      const xat = extraOff + i * 16;
      y00 = s00 ^ input[at]! ^ extra[xat]!;
      y01 = s01 ^ input[at + 1]! ^ extra[xat + 1]!;
      y02 = s02 ^ input[at + 2]! ^ extra[xat + 2]!;
      y03 = s03 ^ input[at + 3]! ^ extra[xat + 3]!;
      y04 = s04 ^ input[at + 4]! ^ extra[xat + 4]!;
      y05 = s05 ^ input[at + 5]! ^ extra[xat + 5]!;
      y06 = s06 ^ input[at + 6]! ^ extra[xat + 6]!;
      y07 = s07 ^ input[at + 7]! ^ extra[xat + 7]!;
      y08 = s08 ^ input[at + 8]! ^ extra[xat + 8]!;
      y09 = s09 ^ input[at + 9]! ^ extra[xat + 9]!;
      y10 = s10 ^ input[at + 10]! ^ extra[xat + 10]!;
      y11 = s11 ^ input[at + 11]! ^ extra[xat + 11]!;
      y12 = s12 ^ input[at + 12]! ^ extra[xat + 12]!;
      y13 = s13 ^ input[at + 13]! ^ extra[xat + 13]!;
      y14 = s14 ^ input[at + 14]! ^ extra[xat + 14]!;
      y15 = s15 ^ input[at + 15]! ^ extra[xat + 15]!;
    } else {
      y00 = s00 ^ input[at]!;
      y01 = s01 ^ input[at + 1]!;
      y02 = s02 ^ input[at + 2]!;
      y03 = s03 ^ input[at + 3]!;
      y04 = s04 ^ input[at + 4]!;
      y05 = s05 ^ input[at + 5]!;
      y06 = s06 ^ input[at + 6]!;
      y07 = s07 ^ input[at + 7]!;
      y08 = s08 ^ input[at + 8]!;
      y09 = s09 ^ input[at + 9]!;
      y10 = s10 ^ input[at + 10]!;
      y11 = s11 ^ input[at + 11]!;
      y12 = s12 ^ input[at + 12]!;
      y13 = s13 ^ input[at + 13]!;
      y14 = s14 ^ input[at + 14]!;
      y15 = s15 ^ input[at + 15]!;
    }
    let x00 = y00, x01 = y01, x02 = y02, x03 = y03, x04 = y04, x05 = y05, x06 = y06, x07 = y07, x08 = y08, x09 = y09, x10 = y10, x11 = y11, x12 = y12, x13 = y13, x14 = y14, x15 = y15;
    // The eight rounds, unrolled.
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

    const o = (i & 1) === 0 ? outOff + i * 8 : outOff + (r + (i >> 1)) * 16;
    out[o] = s00 = (x00 + y00) | 0;
    out[o + 1] = s01 = (x01 + y01) | 0;
    out[o + 2] = s02 = (x02 + y02) | 0;
    out[o + 3] = s03 = (x03 + y03) | 0;
    out[o + 4] = s04 = (x04 + y04) | 0;
    out[o + 5] = s05 = (x05 + y05) | 0;
    out[o + 6] = s06 = (x06 + y06) | 0;
    out[o + 7] = s07 = (x07 + y07) | 0;
    out[o + 8] = s08 = (x08 + y08) | 0;
    out[o + 9] = s09 = (x09 + y09) | 0;
    out[o + 10] = s10 = (x10 + y10) | 0;
    out[o + 11] = s11 = (x11 + y11) | 0;
    out[o + 12] = s12 = (x12 + y12) | 0;
    out[o + 13] = s13 = (x13 + y13) | 0;
    out[o + 14] = s14 = (x14 + y14) | 0;
    out[o + 15] = s15 = (x15 + y15) | 0;
  }
}
