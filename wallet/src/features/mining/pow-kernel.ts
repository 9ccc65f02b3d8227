// The hashing core of one batch: SHA-256(SHA-256(work || proof)) for consecutive nonces. The blocks
// before the nonce are compressed once (the midstate); per attempt only the blocks holding the nonce
// and the fixed-padding second hash are compressed, and only the nonce's words are rewritten.

import { SHA256_INITIAL_STATE, sha256Compress, sha256OneBlock } from "../../base/sha256-compress";
import { PROOF_LENGTH, PROOF_NONCE_OFFSET } from "./mining-rules";

export class PowKernel {
  /** The next nonce to try, as two unsigned 32-bit halves. */
  nonceHigh: number;
  nonceLow: number;
  /** The digest of the last attempt, as eight big-endian words. */
  readonly digest = new Int32Array(8);

  private readonly midstate = new Int32Array(8);
  private readonly state = new Int32Array(8);
  private readonly blocks: Int32Array[];
  private readonly second = new Int32Array(64);
  private readonly target: Int32Array;
  // Where the nonce sits: the block among `blocks`, the word inside it, the byte shift in that word.
  private readonly nonceBlock: number;
  private readonly nonceWord: number;
  private readonly nonceShift: number;
  // The words the nonce overlaps, with the nonce's bytes cleared, when it is not word-aligned.
  private readonly baseFirst: number;
  private readonly baseLast: number;

  constructor(work: Uint8Array, proof: Uint8Array, target: Uint8Array) {
    const length = work.length + PROOF_LENGTH;
    const padded = new Uint8Array(Math.ceil((length + 9) / 64) * 64);
    padded.set(work, 0);
    padded.set(proof, work.length);
    padded[length] = 0x80;
    const view = new DataView(padded.buffer);
    view.setUint32(padded.length - 4, length * 8);
    const nonceAt = work.length + PROOF_NONCE_OFFSET;
    const nonce = view.getBigUint64(nonceAt);
    this.nonceHigh = Number(nonce >> 32n);
    this.nonceLow = Number(nonce & 0xffffffffn);
    padded.fill(0, nonceAt, nonceAt + 8);

    const firstVariable = Math.floor(nonceAt / 64);
    const wordsOf = (block: number) => {
      const w = new Int32Array(64);
      for (let i = 0; i < 16; i++) w[i] = view.getInt32(block * 64 + i * 4);
      return w;
    };
    this.midstate.set(SHA256_INITIAL_STATE);
    for (let block = 0; block < firstVariable; block++) sha256Compress(this.midstate, wordsOf(block));
    this.blocks = [];
    for (let block = firstVariable; block < padded.length / 64; block++) this.blocks.push(wordsOf(block));

    const offset = nonceAt - firstVariable * 64;
    this.nonceBlock = 0;
    this.nonceWord = offset >> 2;
    this.nonceShift = (offset & 3) * 8;
    // The nonce may cross into the next block (chain ids of 1 to 7 bytes); `setWord` follows it there.
    this.baseFirst = view.getInt32(firstVariable * 64 + (this.nonceWord << 2));
    this.baseLast = this.nonceShift === 0 ? 0 : view.getInt32(firstVariable * 64 + ((this.nonceWord + 2) << 2));

    // The second hash reads a 32-byte digest: its padding words never change.
    this.second[8] = 0x80000000 | 0;
    this.second[15] = 256;
    const targetView = new DataView(target.buffer, target.byteOffset, 32);
    this.target = new Int32Array(8);
    for (let i = 0; i < 8; i++) this.target[i] = targetView.getInt32(i * 4);
  }

  private setWord(index: number, value: number): void {
    const block = this.blocks[this.nonceBlock + (index >> 4)]!;
    block[index & 15] = value;
  }

  /** Writes the current nonce into the message words. */
  private placeNonce(): void {
    const hi = this.nonceHigh, lo = this.nonceLow, shift = this.nonceShift, at = this.nonceWord;
    if (shift === 0) {
      this.setWord(at, hi);
      this.setWord(at + 1, lo);
      return;
    }
    this.setWord(at, this.baseFirst | (hi >>> shift));
    this.setWord(at + 1, (hi << (32 - shift)) | (lo >>> shift));
    this.setWord(at + 2, this.baseLast | (lo << (32 - shift)));
  }

  /**
   * Hashes up to `count` nonces from the current one on, advancing the nonce after each. Gives the
   * number of attempts made; when the last one solved, `solved` is true and `digest` holds it.
   */
  run(count: number): { attempts: number; solved: boolean } {
    const { midstate, state, blocks, second, target, digest } = this;
    for (let attempt = 1; attempt <= count; attempt++) {
      this.placeNonce();
      // Word by word: the engine's typed-array copy is a call of its own, and with it a batch that
      // follows a rest hashed a quarter slower than one that follows another batch.
      for (let i = 0; i < 8; i++) state[i] = midstate[i]!;
      for (let b = 0; b < blocks.length; b++) sha256Compress(state, blocks[b]!);
      for (let i = 0; i < 8; i++) second[i] = state[i]!;
      sha256OneBlock(digest, second);
      // Advance with wrap-around from 2^64 - 1 to 0.
      this.nonceLow = (this.nonceLow + 1) >>> 0;
      if (this.nonceLow === 0) this.nonceHigh = (this.nonceHigh + 1) >>> 0;
      if (atMost(digest, target)) return { attempts: attempt, solved: true };
    }
    return { attempts: count, solved: false };
  }

  /** The nonce `back` attempts before the next one, as an unsigned 64-bit number. */
  nonceBefore(back: number): bigint {
    const next = (BigInt(this.nonceHigh) << 32n) | BigInt(this.nonceLow);
    return (next - BigInt(back)) & 0xffffffffffffffffn;
  }
}

/** Unsigned big-endian comparison of two 256-bit values held as eight int32 words. */
function atMost(value: Int32Array, limit: Int32Array): boolean {
  for (let i = 0; i < 8; i++) {
    const a = value[i]! >>> 0, b = limit[i]! >>> 0;
    if (a !== b) return a < b;
  }
  return true;
}
