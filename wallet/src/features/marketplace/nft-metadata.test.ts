import { createHash } from "node:crypto";
import { Wallet } from "ethers";
import { describe, expect, it } from "vitest";
import { buildNftMetadataTypedData, nftMetadataContentHash, normalizeNftMetadata, verifyNftMetadataEnvelope } from "./nft-metadata";

const ITEMS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
const signer = new Wallet(`0x${"11".repeat(32)}`);

function payload(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    chainId: "42801",
    itemsAddress: ITEMS,
    tokenId: "7",
    name: "Sword\tof dawn",
    description: "Forged \u0007 at dawn \"first\" \\ light\n",
    image: { url: "https://cdn.example/sword.png", sha256: `0x${"ab".repeat(32)}`, mimeType: "image/png" },
    attributes: [{ trait_type: "Rarity", value: "Rare" }],
    ...overrides,
  };
}

async function envelope(body: Record<string, unknown>, validUntil = "0", by = signer) {
  const typed = buildNftMetadataTypedData(body, validUntil);
  const signature = await by.signTypedData(typed.domain, { ...typed.types }, typed.value);
  return { schema: "qor-nft-metadata/v1", payload: body, validUntil, signature };
}

const expectation = { chainId: "42801", itemsAddress: ITEMS, tokenId: "7", chainTimestamp: 1_000 };

describe("normalizeNftMetadata", () => {
  it("hashes the compact JSON of the payload in its fixed member order, with the address checksummed", () => {
    // Written out by hand: this is the text the publisher signs.
    const text =
      '{"chainId":"42801","itemsAddress":"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed","tokenId":"7","name":"Sword\\tof dawn",' +
      '"description":"Forged \\u0007 at dawn \\"first\\" \\\\ light\\n","image":{"url":"https://cdn.example/sword.png",' +
      `"sha256":"0x${"ab".repeat(32)}","mimeType":"image/png"},"attributes":[{"trait_type":"Rarity","value":"Rare"}]}`;
    const expected = `0x${createHash("sha256").update(text, "utf8").digest("hex")}`;
    const reordered = Object.fromEntries(Object.entries(payload({ itemsAddress: ITEMS.toLowerCase() })).reverse());
    (reordered.image as Record<string, unknown>) = { mimeType: "image/png", sha256: `0x${"ab".repeat(32)}`, url: "https://cdn.example/sword.png" };
    expect(nftMetadataContentHash(normalizeNftMetadata(payload()))).toBe(expected);
    expect(nftMetadataContentHash(normalizeNftMetadata(reordered))).toBe(expected);
  });

  it.each([
    ["an extra member", { extra: "1" }, "Invalid NFT metadata fields"],
    ["a name of 121 characters", { name: "n".repeat(121) }, "Invalid NFT metadata text"],
    ["an empty name", { name: "" }, "Invalid NFT metadata text"],
    ["a name with U+0007", { name: "bell\u0007" }, "Invalid NFT metadata text"],
    ["a description of 4001 characters", { description: "d".repeat(4001) }, "Invalid NFT metadata description"],
    ["an attribute value that is a number", { attributes: [{ trait_type: "Level", value: 5 }] }, "Invalid NFT metadata text"],
    ["33 attributes", { attributes: Array.from({ length: 33 }, () => ({ trait_type: "a", value: "b" })) }, "Invalid NFT attributes"],
    ["an attribute with an extra member", { attributes: [{ trait_type: "a", value: "b", x: "c" }] }, "Invalid NFT metadata fields"],
    ["chain 0", { chainId: "0" }, "Invalid NFT metadata chain"],
    ["a token id as a JSON number", { tokenId: 7 }, "Invalid NFT metadata integer"],
    ["a token id of 2^256", { tokenId: (2n ** 256n).toString() }, "Invalid NFT metadata integer"],
    ["the zero contract", { itemsAddress: `0x${"0".repeat(40)}` }, "Invalid NFT metadata contract"],
    ["an upper-case image digest", { image: { url: "https://a.example/i.png", sha256: `0x${"AB".repeat(32)}`, mimeType: "image/png" } }, "Invalid NFT image digest or type"],
    ["an image of type gif", { image: { url: "https://a.example/i.gif", sha256: `0x${"ab".repeat(32)}`, mimeType: "image/gif" } }, "Invalid NFT image digest or type"],
  ])("refuses %s", (_name, overrides, message) => {
    expect(() => normalizeNftMetadata(payload(overrides))).toThrow(message);
  });

  it("takes a TAB in a name, U+0007 in a description and no image", () => {
    const normalized = normalizeNftMetadata(payload({ image: null }));
    expect(normalized.image).toBeNull();
    expect(Object.isFrozen(normalized)).toBe(true);
  });
});

describe("verifyNftMetadataEnvelope", () => {
  it("recovers the signer of a standard EIP-712 signature for exactly this chain, contract and token", async () => {
    const verified = verifyNftMetadataEnvelope(await envelope(payload()), expectation);
    expect(verified.signer).toBe(signer.address);
    expect(verified.validUntil).toBe("0");
  });

  it("verifies a document with a lower-case address only against a signature over the checksummed text", async () => {
    const lower = payload({ itemsAddress: ITEMS.toLowerCase() });
    expect(verifyNftMetadataEnvelope(await envelope(lower), expectation).signer).toBe(signer.address);
    // A publisher that hashed the document's own lower-case text signed another digest.
    const typed = buildNftMetadataTypedData(lower);
    const wrongHash = `0x${createHash("sha256").update(JSON.stringify(lower)).digest("hex")}`;
    const signature = await signer.signTypedData(typed.domain, { ...typed.types }, { ...typed.value, contentHash: wrongHash });
    const recovered = verifyNftMetadataEnvelope({ schema: "qor-nft-metadata/v1", payload: lower, validUntil: "0", signature }, expectation);
    expect(recovered.signer).not.toBe(signer.address);
  });

  it.each([
    ["another token", { tokenId: "8" }, "NFT metadata belongs to another chain, contract or token"],
    ["another chain", { chainId: 1 }, "NFT metadata belongs to another chain, contract or token"],
    ["another contract", { itemsAddress: "0x0000000000000000000000000000000000000001" }, "NFT metadata belongs to another chain, contract or token"],
    ["validUntil equal to the chain time", { chainTimestamp: 1_700 }, "NFT metadata has expired"],
  ])("refuses %s", async (_name, change, message) => {
    const signed = await envelope(payload(), "1700");
    expect(() => verifyNftMetadataEnvelope(signed, { ...expectation, ...change })).toThrow(message);
  });

  it("keeps metadata valid until the second before validUntil and refuses malformed envelopes", async () => {
    const signed = await envelope(payload(), "1700");
    expect(verifyNftMetadataEnvelope(signed, { ...expectation, chainTimestamp: 1_699 }).validUntil).toBe("1700");
    expect(() => verifyNftMetadataEnvelope({ ...signed, schema: "qor-nft-metadata/v2" }, expectation)).toThrow("Invalid NFT metadata envelope");
    expect(() => verifyNftMetadataEnvelope({ ...signed, signature: signed.signature.slice(0, -2) }, expectation)).toThrow("Invalid NFT metadata envelope");
    expect(() => verifyNftMetadataEnvelope({ ...signed, extra: 1 }, expectation)).toThrow("Invalid NFT metadata fields");
    expect(() => verifyNftMetadataEnvelope({ ...signed, validUntil: (2n ** 64n).toString() }, expectation)).toThrow("Invalid NFT metadata integer");
    // The payload's errors come before that of validUntil.
    expect(() => verifyNftMetadataEnvelope({ ...signed, validUntil: 5, payload: payload({ name: "" }) }, expectation)).toThrow("Invalid NFT metadata text");
  });

  it("accepts a signature whose last byte is 0 or 1 for 27 or 28", async () => {
    const signed = await envelope(payload());
    const v = parseInt(signed.signature.slice(-2), 16);
    const lowV = `${signed.signature.slice(0, -2)}0${v - 27}`;
    expect(verifyNftMetadataEnvelope({ ...signed, signature: lowV }, expectation).signer).toBe(signer.address);
  });
});
