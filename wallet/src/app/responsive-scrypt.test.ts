import { getBytes, hexlify, scryptSync, toUtf8Bytes } from "ethers";
import { describe, expect, it } from "vitest";
import { responsiveScrypt } from "./responsive-scrypt";

describe("responsiveScrypt", () => {
  it.each([
    [16, 1, 1, 64],
    [1024, 8, 1, 32],
    [256, 2, 3, 48],
    [131_072, 8, 1, 32],
  ])("gives the library's bytes for N=%i r=%i p=%i", async (N, r, p, dkLen) => {
    const password = toUtf8Bytes("pässwörd");
    const salt = getBytes("0x" + "5a".repeat(32));
    const expected = scryptSync(password, salt, N, r, p, dkLen);
    const fractions: number[] = [];
    const derived = await responsiveScrypt(password, salt, N, r, p, dkLen, (f) => fractions.push(f));
    expect(hexlify(derived)).toBe(expected);
    expect(fractions.at(-1)).toBe(1);
    expect([...fractions].sort((a, b) => a - b)).toEqual(fractions);
  });

  it("matches the RFC 7914 vector", async () => {
    const derived = await responsiveScrypt(toUtf8Bytes("password"), toUtf8Bytes("NaCl"), 1024, 8, 16, 64);
    expect(hexlify(derived)).toBe(
      "0xfdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640",
    );
  });

  it("lets other tasks run while it derives", async () => {
    let ticks = 0;
    const timer = setInterval(() => (ticks += 1), 5);
    await responsiveScrypt(toUtf8Bytes("x"), toUtf8Bytes("y"), 131_072, 8, 1, 32);
    clearInterval(timer);
    expect(ticks).toBeGreaterThan(5);
  });

  it("refuses an N that is no power of two", async () => {
    await expect(responsiveScrypt(toUtf8Bytes("x"), toUtf8Bytes("y"), 1000, 8, 1, 32)).rejects.toThrow("power of two");
  });
});
