import { createHash, generateKeyPairSync, sign, type KeyObject } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  base64UrlDecode,
  base64UrlEncode,
  canonicalJson,
  ContributorProtocolError,
  keyFingerprint,
  parseIsoTime,
} from "./signed-records";

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const codeOf = (action: () => unknown): string | undefined => {
  try {
    action();
  } catch (failure) {
    expect(failure).toBeInstanceOf(ContributorProtocolError);
    return (failure as ContributorProtocolError).code;
  }
  return undefined;
};

const asyncCodeOf = async (action: () => Promise<unknown>): Promise<string | undefined> => {
  try {
    await action();
  } catch (failure) {
    expect((failure as Error).name).toBe("ContributorProtocolError");
    return (failure as ContributorProtocolError).code;
  }
  return undefined;
};

const doubleOf = (hex: string) => new DataView(Uint8Array.from(Buffer.from(hex, "hex")).buffer).getFloat64(0);

describe("canonicalJson", () => {
  it.each([
    // IEEE 754 bit patterns and their texts from the scheme's number table.
    ["0000000000000000", "0"],
    ["8000000000000000", "0"],
    ["0000000000000001", "5e-324"],
    ["8000000000000001", "-5e-324"],
    ["7fefffffffffffff", "1.7976931348623157e+308"],
    ["4340000000000000", "9007199254740992"],
    ["444b1ae4d6e2ef50", "1e+21"],
    ["444b1ae4d6e2ef4f", "999999999999999900000"],
    ["3eb0c6f7a0b5ed8d", "0.000001"],
    ["3eb0c6f7a0b5ed8c", "9.999999999999997e-7"],
    ["41b3de4355555555", "333333333.3333333"],
  ])("writes the double %s as %s", (bits, text) => {
    expect(canonicalJson(doubleOf(bits))).toBe(text);
  });

  it("writes the scheme's sample object", () => {
    const parsed = JSON.parse(
      '{"numbers":[333333333.33333329,1E30,4.50,2e-3,0.000000000000000000000000001],' +
        '"string":"\\u20ac$\\u000F\\u000aA\'\\u0042\\u0022\\u005c\\\\\\"\\/","literals":[null,true,false]}',
    );
    expect(canonicalJson(parsed)).toBe(
      '{"literals":[null,true,false],"numbers":[333333333.3333333,1e+30,4.5,0.002,1e-27],"string":"€$\\u000f\\nA\'B\\"\\\\\\\\\\"/"}',
    );
  });

  it.each([
    [{ b: 1, a: [true, null, "x"] }, '{"a":[true,null,"x"],"b":1}'],
    [1e21, "1e+21"],
    [1e-7, "1e-7"],
    [0.5, "0.5"],
    [-0, "0"],
    [4.0, "4"],
    ["\ud800", '"\\ud800"'],
    ["a\udfffb", '"a\\udfffb"'],
    ["\ud83d\ude00", '"\ud83d\ude00"'],
    ["\b\t\n\f\r\u0000\u001f\u007f/é", '"\\b\\t\\n\\f\\r\\u0000\\u001f\u007f/é"'],
    [[], "[]"],
    [{}, "{}"],
    [{ nested: { z: [], y: {} } }, '{"nested":{"y":{},"z":[]}}'],
    // U+FFFD sorts after the surrogate pair of U+1F600 by code units, though before it by code points.
    [{ "\ufffd": 1, "\u{1f600}": 2 }, '{"\u{1f600}":2,"\ufffd":1}'],
    [Object.assign(Object.create(null) as object, { k: "v" }), '{"k":"v"}'],
  ])("writes %j canonically", (value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ["a missing value", undefined],
    ["a missing member value", { a: undefined }],
    ["a hole in an array", [1, , 2]],
    ["Infinity", Infinity],
    ["NaN inside an array", [NaN]],
    ["a big integer", 1n],
    ["a function", () => 1],
    ["a date", new Date(0)],
    ["a map", new Map()],
    ["a cycle", cyclic],
  ])("refuses %s", (_name, value) => {
    expect(codeOf(() => canonicalJson(value))).toBe("NON_CANONICAL_JSON");
  });

  it("shares one array between two members without calling it a cycle", () => {
    const shared = [1];
    expect(canonicalJson({ a: shared, b: shared })).toBe('{"a":[1],"b":[1]}');
  });
});

describe("base64url", () => {
  it("round-trips every length and matches the platform's encoder", () => {
    const bytes = Uint8Array.from({ length: 70 }, (_, index) => (index * 151 + 7) & 0xff);
    for (let length = 0; length <= bytes.length; length += 1) {
      const slice = bytes.subarray(0, length);
      const text = base64UrlEncode(slice);
      expect(text).toBe(Buffer.from(slice).toString("base64url"));
      expect(base64UrlDecode(text)).toEqual(slice);
    }
    expect(base64UrlEncode(new Uint8Array(32))).toHaveLength(43);
    expect(base64UrlEncode(new Uint8Array(64))).toHaveLength(86);
  });

  it.each([
    ["", []],
    ["AQ", [1]],
    ["AQI", [1, 2]],
    ["_-8", [0xff, 0xef]],
  ])("decodes %j", (text, bytes) => {
    expect([...base64UrlDecode(text)]).toEqual(bytes);
  });

  it.each([
    ["stray bits in the last of two characters", "AR"],
    ["stray bits in the last of three characters", "AQJ"],
    ["padding", "AQ=="],
    ["one padding character", "AQI="],
    ["a length of 1 modulo 4", "A"],
    ["a length of 5", "AAAAA"],
    ["the standard alphabet's +", "+A"],
    ["the standard alphabet's /", "/A"],
    ["whitespace", " AQ"],
    ["a non-ASCII character", "AQé"],
    ["a 32-byte seed whose last character carries low bits", `${"A".repeat(42)}B`],
  ])("refuses %s", (_name, text) => {
    expect(codeOf(() => base64UrlDecode(text))).toBe("INVALID_BASE64URL");
  });

  it.each([[42], [null], [["AQ"]], [new Uint8Array(1)]])("refuses the non-text %j with the caller's code", (value) => {
    expect(codeOf(() => base64UrlDecode(value, "INVALID_JOB_SEED"))).toBe("INVALID_JOB_SEED");
  });
});

describe("parseIsoTime", () => {
  it.each([
    ["2026-01-01T00:00:00.000Z", Date.UTC(2026, 0, 1)],
    ["2024-02-29T23:59:59.999Z", Date.UTC(2024, 1, 29, 23, 59, 59, 999)],
    ["1970-01-01T00:00:00.000Z", 0],
    ["+010000-01-01T00:00:00.000Z", Date.UTC(10000, 0, 1)],
  ])("reads %s", (text, ms) => {
    expect(parseIsoTime(text, "TIME")).toBe(ms);
  });

  it.each([
    "2026-01-01T00:00:00Z",
    "2026-01-01T00:00:00.000z",
    "2026-01-01T00:00:00.000+00:00",
    "2026-02-30T00:00:00.000Z",
    "2026-01-01T24:00:00.000Z",
    "2026-01-01T00:00:00.0000Z",
    " 2026-01-01T00:00:00.000Z",
    "2026-01-01",
    "-000000-01-01T00:00:00.000Z",
    "+275760-09-13T00:00:00.001Z",
    "Thu, 01 Jan 2026 00:00:00 GMT",
    "",
  ])("refuses %j", (text) => {
    expect(codeOf(() => parseIsoTime(text, "INVALID_ISSUED_AT"))).toBe("INVALID_ISSUED_AT");
  });

  it("refuses a number of milliseconds", () => {
    expect(codeOf(() => parseIsoTime(0, "T"))).toBe("T");
  });
});

function testKey(): { spki: Uint8Array; privateKey: KeyObject } {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  return { spki: new Uint8Array(publicKey.export({ type: "spki", format: "der" })), privateKey };
}

const signText = (text: string, privateKey: KeyObject) => new Uint8Array(sign(null, Buffer.from(text, "utf8"), privateKey));
const signRecord = (record: unknown, privateKey: KeyObject) => base64UrlEncode(signText(canonicalJson(record), privateKey));

const GROUP_ORDER = 2n ** 252n + 27742317777372353535851937790883648493n;
function addOrderToS(signature: Uint8Array): Uint8Array {
  let s = 0n;
  for (let index = 63; index >= 32; index -= 1) s = (s << 8n) | BigInt(signature[index]!);
  s += GROUP_ORDER;
  const out = signature.slice();
  for (let index = 32; index < 64; index += 1) {
    out[index] = Number(s & 0xffn);
    s >>= 8n;
  }
  return out;
}

describe("keyFingerprint", () => {
  it("hashes the SubjectPublicKeyInfo bytes, given as bytes or as base64url", async () => {
    const { spki } = testKey();
    expect(spki).toHaveLength(44);
    const expected = `sha256:${createHash("sha256").update(spki).digest("base64url")}`;
    expect(await keyFingerprint(spki)).toBe(expected);
    expect(await keyFingerprint(base64UrlEncode(spki))).toBe(expected);
    expect(expected).toHaveLength(50);
  });

  it("refuses a key text that is not strict base64url", async () => {
    const { spki } = testKey();
    expect(await asyncCodeOf(() => keyFingerprint(`${base64UrlEncode(spki)}=`))).toBe("INVALID_CONTRIBUTOR_PUBLIC_KEY");
    expect(await asyncCodeOf(() => keyFingerprint(7 as unknown as string))).toBe("INVALID_CONTRIBUTOR_PUBLIC_KEY");
  });
});

// The same rules must hold whether the engine verifies through WebCrypto or through the library.
// WebKitGTK refuses to import a sound key whose first byte is zero; the third row plays that engine.
describe.each([
  ["with the platform's Ed25519", "full"],
  ["without the platform's Ed25519", "none"],
  ["with a platform that refuses keys starting with a zero byte", "no-leading-zero"],
] as const)("verifyEd25519Signature %s", (_name, platform) => {
  const load = async () => {
    vi.resetModules();
    if (platform !== "full") {
      const original = crypto.subtle.importKey.bind(crypto.subtle);
      vi.spyOn(crypto.subtle, "importKey").mockImplementation((async (...args: Parameters<SubtleCrypto["importKey"]>) => {
        const algorithm = args[2];
        const name = typeof algorithm === "string" ? algorithm : algorithm.name;
        if (name === "Ed25519" && platform === "none") throw new DOMException("Unsupported", "NotSupportedError");
        if (name === "Ed25519" && (args[1] as Uint8Array)[12] === 0) throw new DOMException("Data provided to an operation does not meet requirements", "DataError");
        return original(...args);
      }) as SubtleCrypto["importKey"]);
    }
    return import("./signed-records");
  };
  afterEach(() => vi.restoreAllMocks());

  const record = { schema: "qor.test/v1", amount: "10", list: [1, "é", null] };

  it("accepts a signature over the canonical text, with the key as bytes or text", async () => {
    const { verifyEd25519Signature: verify } = await load();
    const { spki, privateKey } = testKey();
    const signature = signRecord(record, privateKey);
    await expect(verify(record, signature, spki, "BAD_SIGNATURE")).resolves.toBeUndefined();
    await expect(verify({ ...record }, signature, base64UrlEncode(spki), "BAD_SIGNATURE")).resolves.toBeUndefined();
  });

  it("accepts a key whose first byte is zero and still refuses a wrong signature under it", async () => {
    const { verifyEd25519Signature: verify } = await load();
    let key = testKey();
    while (key.spki[12] !== 0) key = testKey();
    await expect(verify(record, signRecord(record, key.privateKey), key.spki, "BAD_SIGNATURE")).resolves.toBeUndefined();
    expect(await asyncCodeOf(() => verify(record, signRecord(record, testKey().privateKey), key.spki, "BAD_SIGNATURE"))).toBe("BAD_SIGNATURE");
  });

  it("refuses every altered signature, message or key with the right code", async () => {
    const { verifyEd25519Signature: verify } = await load();
    const { spki, privateKey } = testKey();
    const other = testKey();
    const good = signText(canonicalJson(record), privateKey);
    const stray = base64UrlEncode(good);
    // 64 bytes leave four unused bits in the last character.
    const strayBits = stray.slice(0, -1) + ALPHABET[ALPHABET.indexOf(stray.at(-1)!) | 1];
    const flipped = good.slice();
    flipped[10]! ^= 1;
    const smallOrderKey = Uint8Array.of(...spki.subarray(0, 12), 1, ...new Uint8Array(31));
    const cases: [string, () => Promise<void>, string][] = [
      ["another record", () => verify({ ...record, amount: "11" }, stray, spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["another key", () => verify(record, stray, other.spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["a flipped bit", () => verify(record, base64UrlEncode(flipped), spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["S plus the group order", () => verify(record, base64UrlEncode(addOrderToS(good)), spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["stray trailing bits", () => verify(record, strayBits, spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["padding", () => verify(record, `${stray}==`, spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["a short signature", () => verify(record, base64UrlEncode(good.subarray(0, 63)), spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["a signature over spaced JSON", () => verify(record, base64UrlEncode(signText(JSON.stringify(record, null, 1), privateKey)), spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["a signature over unsorted JSON", () => verify(record, base64UrlEncode(signText(JSON.stringify(record), privateKey)), spki, "BAD_SIGNATURE"), "BAD_SIGNATURE"],
      ["a raw 32-byte key", () => verify(record, stray, spki.subarray(12), "BAD_SIGNATURE"), "INVALID_CONTRIBUTOR_PUBLIC_KEY"],
      ["a small-order key", () => verify(record, stray, smallOrderKey, "BAD_SIGNATURE"), "INVALID_CONTRIBUTOR_PUBLIC_KEY"],
      ["a key text with padding", () => verify(record, stray, `${base64UrlEncode(spki)}=`, "BAD_SIGNATURE"), "INVALID_CONTRIBUTOR_PUBLIC_KEY"],
      ["a record with a missing value", () => verify({ a: undefined }, stray, spki, "BAD_SIGNATURE"), "NON_CANONICAL_JSON"],
    ];
    for (const [name, attempt, code] of cases) expect(await asyncCodeOf(attempt), name).toBe(code);
  });

  it("refuses a signature whose R is not canonically encoded", async () => {
    const { verifyEd25519Signature: verify } = await load();
    const { spki, privateKey } = testKey();
    const good = signText(canonicalJson(record), privateKey);
    // y = p + 1 encodes the identity's y non-canonically.
    const badR = good.slice();
    badR.set(Uint8Array.of(0xee, ...new Uint8Array(30).fill(0xff), 0x7f), 0);
    expect(await asyncCodeOf(() => verify(record, base64UrlEncode(badR), spki, "BAD_SIGNATURE"))).toBe("BAD_SIGNATURE");
  });
});
