// The signed metadata envelope of a game item: the payload's exact form, its content hash over the
// normalised member order, the EIP-712 typed data that binds it to chain, contract and token, and
// the signer recovered from it.
import { getAddress, sha256, toUtf8Bytes, verifyTypedData, ZeroAddress, type TypedDataField } from "ethers";

export const NFT_METADATA_SCHEMA = "qor-nft-metadata/v1";

export const METADATA_FIELDS_TEXT = "Invalid NFT metadata fields";
export const METADATA_INTEGER_TEXT = "Invalid NFT metadata integer";
export const METADATA_TEXT_TEXT = "Invalid NFT metadata text";
export const METADATA_ENVELOPE_TEXT = "Invalid NFT metadata envelope";
export const METADATA_CHAIN_TEXT = "Invalid NFT metadata chain";
export const METADATA_CONTRACT_TEXT = "Invalid NFT metadata contract";
export const METADATA_DESCRIPTION_TEXT = "Invalid NFT metadata description";
export const METADATA_ATTRIBUTES_TEXT = "Invalid NFT attributes";
export const IMAGE_DIGEST_TYPE_TEXT = "Invalid NFT image digest or type";
export const METADATA_BINDING_TEXT = "NFT metadata belongs to another chain, contract or token";
export const METADATA_EXPIRED_TEXT = "NFT metadata has expired";

export interface NftMetadataImage {
  readonly url: string;
  readonly sha256: string;
  readonly mimeType: "image/png" | "image/jpeg";
}

export interface NftMetadataAttribute {
  readonly trait_type: string;
  readonly value: string;
}

export interface NftMetadataPayload {
  readonly chainId: string;
  readonly itemsAddress: string;
  readonly tokenId: string;
  readonly name: string;
  readonly description: string;
  readonly image: NftMetadataImage | null;
  readonly attributes: readonly NftMetadataAttribute[];
}

export const nftMetadataTypes: Readonly<Record<string, TypedDataField[]>> = Object.freeze({
  Metadata: [
    { name: "tokenId", type: "uint256" },
    { name: "contentHash", type: "bytes32" },
    { name: "validUntil", type: "uint64" },
  ],
});

const INTEGER_FORM = /^(?:0|[1-9][0-9]{0,77})$/;
const SIGNATURE_FORM = /^0x[0-9a-fA-F]{130}$/;
const DIGEST_FORM = /^0x[0-9a-f]{64}$/;
// Control characters but TAB, LF and CR.
const CONTROL_FORM = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/;
const PAYLOAD_MEMBERS = ["chainId", "itemsAddress", "tokenId", "name", "description", "image", "attributes"];
const ENVELOPE_MEMBERS = ["schema", "payload", "validUntil", "signature"];

function exactObject(value: unknown, members: readonly string[]): Record<string, unknown> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw new Error(METADATA_FIELDS_TEXT);
  const keys = Reflect.ownKeys(value);
  if (keys.length !== members.length || !members.every((name) => keys.includes(name))) throw new Error(METADATA_FIELDS_TEXT);
  return value as Record<string, unknown>;
}

function metadataInteger(value: unknown, bits = 256): string {
  if (typeof value !== "string" || !INTEGER_FORM.test(value) || BigInt(value) >= 1n << BigInt(bits)) {
    throw new Error(METADATA_INTEGER_TEXT);
  }
  return value;
}

export function checkMetadataText(value: unknown, maximum: number): string {
  if (typeof value !== "string" || value.length < 1 || value.length > maximum || CONTROL_FORM.test(value)) {
    throw new Error(METADATA_TEXT_TEXT);
  }
  return value;
}

function normalizeImage(value: unknown): NftMetadataImage | null {
  if (value === null) return null;
  const image = exactObject(value, ["url", "sha256", "mimeType"]);
  const url = checkMetadataText(image.url, 2048);
  const digest = image.sha256;
  const mimeType = image.mimeType;
  if (typeof digest !== "string" || !DIGEST_FORM.test(digest) || (mimeType !== "image/png" && mimeType !== "image/jpeg")) {
    throw new Error(IMAGE_DIGEST_TYPE_TEXT);
  }
  return Object.freeze({ url, sha256: digest, mimeType });
}

function normalizeAttributes(value: unknown): readonly NftMetadataAttribute[] {
  if (!Array.isArray(value) || value.length > 32) throw new Error(METADATA_ATTRIBUTES_TEXT);
  return Object.freeze(
    value.map((entry) => {
      const attribute = exactObject(entry, ["trait_type", "value"]);
      return Object.freeze({ trait_type: checkMetadataText(attribute.trait_type, 80), value: checkMetadataText(attribute.value, 200) });
    }),
  );
}

/** The payload in its one normal form: members in the signed order, the address checksummed. */
export function normalizeNftMetadata(payload: unknown): NftMetadataPayload {
  const record = exactObject(payload, PAYLOAD_MEMBERS);
  const chainId = metadataInteger(record.chainId);
  if (chainId === "0") throw new Error(METADATA_CHAIN_TEXT);
  const itemsAddress = getAddress(record.itemsAddress as string);
  if (itemsAddress === ZeroAddress) throw new Error(METADATA_CONTRACT_TEXT);
  const tokenId = metadataInteger(record.tokenId);
  const name = checkMetadataText(record.name, 120);
  const description = record.description;
  if (typeof description !== "string" || description.length > 4000) throw new Error(METADATA_DESCRIPTION_TEXT);
  const image = normalizeImage(record.image);
  const attributes = normalizeAttributes(record.attributes);
  return Object.freeze({ chainId, itemsAddress, tokenId, name, description, image, attributes });
}

/** SHA-256 over the compact JSON text of the normalised payload, members in their fixed order. */
export function nftMetadataContentHash(payload: NftMetadataPayload): string {
  return sha256(toUtf8Bytes(JSON.stringify(payload)));
}

export function buildNftMetadataTypedData(payload: unknown, validUntil: unknown = "0") {
  const normalized = normalizeNftMetadata(payload);
  const until = metadataInteger(validUntil, 64);
  const contentHash = nftMetadataContentHash(normalized);
  return Object.freeze({
    payload: normalized,
    domain: Object.freeze({
      name: "QOR NFT Metadata",
      version: "1",
      chainId: normalized.chainId,
      verifyingContract: normalized.itemsAddress,
    }),
    types: nftMetadataTypes,
    value: Object.freeze({ tokenId: normalized.tokenId, contentHash, validUntil: until }),
  });
}

export interface EnvelopeExpectation {
  readonly chainId: string | bigint | number;
  readonly itemsAddress: string;
  readonly tokenId: string | bigint | number;
  readonly chainTimestamp: number | bigint;
}

export interface VerifiedEnvelope {
  readonly payload: NftMetadataPayload;
  readonly signer: string;
  readonly contentHash: string;
  readonly validUntil: string;
}

export function verifyNftMetadataEnvelope(envelope: unknown, expected: EnvelopeExpectation): VerifiedEnvelope {
  const record = exactObject(envelope, ENVELOPE_MEMBERS);
  if (record.schema !== NFT_METADATA_SCHEMA || typeof record.signature !== "string" || !SIGNATURE_FORM.test(record.signature)) {
    throw new Error(METADATA_ENVELOPE_TEXT);
  }
  const typed = buildNftMetadataTypedData(record.payload, record.validUntil);
  const { payload } = typed;
  if (
    payload.chainId !== String(expected.chainId) ||
    payload.itemsAddress !== getAddress(expected.itemsAddress) ||
    payload.tokenId !== String(expected.tokenId)
  ) {
    throw new Error(METADATA_BINDING_TEXT);
  }
  const validUntil = typed.value.validUntil;
  if (validUntil !== "0" && BigInt(validUntil) <= BigInt(expected.chainTimestamp)) throw new Error(METADATA_EXPIRED_TEXT);
  const signer = getAddress(verifyTypedData(typed.domain, { ...typed.types }, typed.value, record.signature));
  return Object.freeze({ payload, signer, contentHash: typed.value.contentHash, validUntil });
}
