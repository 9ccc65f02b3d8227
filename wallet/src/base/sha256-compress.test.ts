import { createHash, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { SHA256_INITIAL_STATE, sha256Compress, sha256OneBlock } from "./sha256-compress";

// Pads a message the SHA-256 way and hashes it block by block through the compression function.
function digest(message: Uint8Array): string {
  const length = Math.ceil((message.length + 9) / 64) * 64;
  const padded = new Uint8Array(length);
  padded.set(message);
  padded[message.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(length - 8, Math.floor((message.length * 8) / 2 ** 32));
  view.setUint32(length - 4, (message.length * 8) >>> 0);
  const state = Int32Array.from(SHA256_INITIAL_STATE);
  const w = new Int32Array(64);
  for (let offset = 0; offset < length; offset += 64) {
    for (let i = 0; i < 16; i++) w[i] = view.getInt32(offset + i * 4);
    sha256Compress(state, w);
  }
  const out = new DataView(new ArrayBuffer(32));
  state.forEach((word, i) => out.setInt32(i * 4, word));
  return Buffer.from(out.buffer).toString("hex");
}

const nodeDigest = (message: Uint8Array) => createHash("sha256").update(message).digest("hex");

describe("sha256Compress", () => {
  it.each([
    ["empty", ""],
    ["abc", "abc"],
    ["two-block NIST vector", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"],
    ["55 bytes (padding fits one block)", "x".repeat(55)],
    ["56 bytes (padding needs a second block)", "x".repeat(56)],
    ["64 bytes", "y".repeat(64)],
  ])("matches node:crypto for %s", (_name, text) => {
    const message = new TextEncoder().encode(text);
    expect(digest(message)).toBe(nodeDigest(message));
  });

  it("matches node:crypto over random lengths and all byte values", () => {
    for (let length = 0; length < 300; length += 7) {
      const message = randomBytes(length);
      expect(digest(message)).toBe(nodeDigest(message));
    }
  });

  it("leaves the initial state untouched when compressing a copy", () => {
    const before = Array.from(SHA256_INITIAL_STATE);
    digest(new Uint8Array(10));
    expect(Array.from(SHA256_INITIAL_STATE)).toEqual(before);
  });
});

describe("sha256OneBlock", () => {
  it("hashes a padded one-block message from the initial state, whatever the state held before", () => {
    const message = randomBytes(40);
    const w = new Int32Array(64);
    const view = new DataView(message.buffer, message.byteOffset, message.byteLength);
    for (let i = 0; i < 10; i++) w[i] = view.getInt32(i * 4);
    w[10] = 0x80000000 | 0;
    w[15] = 40 * 8;
    const state = new Int32Array(8).fill(-1);
    sha256OneBlock(state, w);
    const out = new DataView(new ArrayBuffer(32));
    state.forEach((word, i) => out.setInt32(i * 4, word));
    expect(Buffer.from(out.buffer).toString("hex")).toBe(nodeDigest(message));
  });
});
