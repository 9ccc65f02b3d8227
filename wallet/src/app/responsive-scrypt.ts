// Key derivation for the keystore that keeps the page alive. The library's asynchronous scrypt
// only yields to the microtask queue, so a 1–2 s derivation freezes the page, its progress line
// included. This one does the same computation in slices and hands the event loop a real task
// between them, so the page repaints and the progress text moves.

import { getBytes, pbkdf2, scrypt } from "ethers";

type Progress = (fraction: number) => void;

const SLICE_MS = 12;
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function yieldToEventLoop(): Promise<void> {
  // A message task is not clamped like nested timers; a repaint can run before it.
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

const rotl = (a: number, b: number) => (a << b) | (a >>> (32 - b));

/** Salsa20/8 of `input` (16 words at `ii`) xor `extra` (16 words at `ei`) into `out` at `oi`. */
function salsaXor(input: Uint32Array, ii: number, extra: Uint32Array, ei: number, out: Uint32Array, oi: number): void {
  const y00 = input[ii++]! ^ extra[ei++]!, y01 = input[ii++]! ^ extra[ei++]!, y02 = input[ii++]! ^ extra[ei++]!, y03 = input[ii++]! ^ extra[ei++]!;
  const y04 = input[ii++]! ^ extra[ei++]!, y05 = input[ii++]! ^ extra[ei++]!, y06 = input[ii++]! ^ extra[ei++]!, y07 = input[ii++]! ^ extra[ei++]!;
  const y08 = input[ii++]! ^ extra[ei++]!, y09 = input[ii++]! ^ extra[ei++]!, y10 = input[ii++]! ^ extra[ei++]!, y11 = input[ii++]! ^ extra[ei++]!;
  const y12 = input[ii++]! ^ extra[ei++]!, y13 = input[ii++]! ^ extra[ei++]!, y14 = input[ii++]! ^ extra[ei++]!, y15 = input[ii++]! ^ extra[ei++]!;
  let x00 = y00, x01 = y01, x02 = y02, x03 = y03, x04 = y04, x05 = y05, x06 = y06, x07 = y07;
  let x08 = y08, x09 = y09, x10 = y10, x11 = y11, x12 = y12, x13 = y13, x14 = y14, x15 = y15;
  for (let i = 0; i < 8; i += 2) {
    x04 ^= rotl((x00 + x12) | 0, 7); x08 ^= rotl((x04 + x00) | 0, 9);
    x12 ^= rotl((x08 + x04) | 0, 13); x00 ^= rotl((x12 + x08) | 0, 18);
    x09 ^= rotl((x05 + x01) | 0, 7); x13 ^= rotl((x09 + x05) | 0, 9);
    x01 ^= rotl((x13 + x09) | 0, 13); x05 ^= rotl((x01 + x13) | 0, 18);
    x14 ^= rotl((x10 + x06) | 0, 7); x02 ^= rotl((x14 + x10) | 0, 9);
    x06 ^= rotl((x02 + x14) | 0, 13); x10 ^= rotl((x06 + x02) | 0, 18);
    x03 ^= rotl((x15 + x11) | 0, 7); x07 ^= rotl((x03 + x15) | 0, 9);
    x11 ^= rotl((x07 + x03) | 0, 13); x15 ^= rotl((x11 + x07) | 0, 18);
    x01 ^= rotl((x00 + x03) | 0, 7); x02 ^= rotl((x01 + x00) | 0, 9);
    x03 ^= rotl((x02 + x01) | 0, 13); x00 ^= rotl((x03 + x02) | 0, 18);
    x06 ^= rotl((x05 + x04) | 0, 7); x07 ^= rotl((x06 + x05) | 0, 9);
    x04 ^= rotl((x07 + x06) | 0, 13); x05 ^= rotl((x04 + x07) | 0, 18);
    x11 ^= rotl((x10 + x09) | 0, 7); x08 ^= rotl((x11 + x10) | 0, 9);
    x09 ^= rotl((x08 + x11) | 0, 13); x10 ^= rotl((x09 + x08) | 0, 18);
    x12 ^= rotl((x15 + x14) | 0, 7); x13 ^= rotl((x12 + x15) | 0, 9);
    x14 ^= rotl((x13 + x12) | 0, 13); x15 ^= rotl((x14 + x13) | 0, 18);
  }
  out[oi++] = (y00 + x00) | 0; out[oi++] = (y01 + x01) | 0; out[oi++] = (y02 + x02) | 0; out[oi++] = (y03 + x03) | 0;
  out[oi++] = (y04 + x04) | 0; out[oi++] = (y05 + x05) | 0; out[oi++] = (y06 + x06) | 0; out[oi++] = (y07 + x07) | 0;
  out[oi++] = (y08 + x08) | 0; out[oi++] = (y09 + x09) | 0; out[oi++] = (y10 + x10) | 0; out[oi++] = (y11 + x11) | 0;
  out[oi++] = (y12 + x12) | 0; out[oi++] = (y13 + x13) | 0; out[oi++] = (y14 + x14) | 0; out[oi++] = (y15 + x15) | 0;
}

/** BlockMix of (`a` at `ai` xor `b` at `bi`) into `out` at `oi`; `b` may be `a` itself with the xor skipped by a zero block. */
function blockMix(a: Uint32Array, ai: number, b: Uint32Array, bi: number, out: Uint32Array, oi: number, r: number, x: Uint32Array, zero: Uint32Array): void {
  // x = last 64-byte block of the input.
  const last = (2 * r - 1) * 16;
  for (let k = 0; k < 16; k += 1) x[k] = a[ai + last + k]! ^ b[bi + last + k]!;
  for (let i = 0; i < 2 * r; i += 1) {
    // Even blocks go to the first half of the output, odd ones to the second.
    const target = oi + ((i & 1) * r + (i >> 1)) * 16;
    for (let k = 0; k < 16; k += 1) x[k] = x[k]! ^ a[ai + i * 16 + k]! ^ b[bi + i * 16 + k]!;
    salsaXor(x, 0, zero, 0, out, target);
    for (let k = 0; k < 16; k += 1) x[k] = out[target + k]!;
  }
}

export async function responsiveScrypt(
  password: Uint8Array,
  salt: Uint8Array,
  N: number,
  r: number,
  p: number,
  dkLen: number,
  progress?: Progress,
): Promise<Uint8Array> {
  if (!Number.isInteger(N) || N < 2 || (N & (N - 1)) !== 0) throw new Error("scrypt N must be a power of two above 1");
  const words = 32 * r;
  const B = getBytes(pbkdf2(password, salt, 1, p * 128 * r, "sha256"));
  const B32 = new Uint32Array(B.buffer, B.byteOffset, B.byteLength / 4);
  const V = new Uint32Array(N * words);
  const X = new Uint32Array(words);
  const T = new Uint32Array(words);
  const x = new Uint32Array(16);
  const zero = new Uint32Array(words);
  const total = 2 * N * p;
  let done = 0;
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < SLICE_MS) return;
    progress?.(done / total);
    await yieldToEventLoop();
    sliceStart = performance.now();
  };
  for (let block = 0; block < p; block += 1) {
    const offset = block * words;
    X.set(B32.subarray(offset, offset + words));
    for (let i = 0; i < N; i += 1) {
      V.set(X, i * words);
      blockMix(X, 0, zero, 0, T, 0, r, x, zero);
      X.set(T);
      done += 1;
      if ((i & 63) === 0) await pause();
    }
    for (let i = 0; i < N; i += 1) {
      const j = X[(2 * r - 1) * 16]! & (N - 1);
      blockMix(X, 0, V, j * words, T, 0, r, x, zero);
      X.set(T);
      done += 1;
      if ((i & 63) === 0) await pause();
    }
    B32.set(X, offset);
  }
  progress?.(1);
  const key = getBytes(pbkdf2(password, B, 1, dkLen, "sha256"));
  V.fill(0);
  B.fill(0);
  return key;
}

/** Makes the library's keystore encryption and decryption use the responsive derivation. */
export function installResponsiveScrypt(): void {
  // The word view assumes little-endian memory; elsewhere the library's own derivation stays.
  if (!littleEndian) return;
  scrypt.register(responsiveScrypt);
}
