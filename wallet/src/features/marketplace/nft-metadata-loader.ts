// Verifies one token's signed metadata and picture. Everything read from the chain is read at one
// pinned block and read again at the end, so a changed URI, a revoked role, an expiry or a
// reorganisation during the checks fails the whole load; no partial result is ever given.
import { Contract, getAddress, id as keccakText, sha256, type JsonRpcProvider } from "ethers";
import { bindNetworkChain, recheckNetworkAnchor, type NetworkIdentity } from "../../base/network-identity.ts";
import { readImageDimensions } from "./image-dimensions.ts";
import { parseMarketInteger } from "./market-integer.ts";
import { metadataContractAbi } from "./market-contracts.ts";
import { IMAGE_BYTE_LIMIT, METADATA_BYTE_LIMIT, fetchNftAsset, isLoopbackPageHost, resolveNftAssetUrl } from "./nft-assets.ts";
import { verifyNftMetadataEnvelope, type NftMetadataPayload } from "./nft-metadata.ts";

export const METADATA_ROLE = keccakText("METADATA_ROLE");

export const METADATA_BLOCK_TEXT = "NFT metadata block unavailable";
export const METADATA_ROLE_TEXT = "NFT metadata signer does not hold METADATA_ROLE";
export const IMAGE_DIGEST_TEXT = "NFT image digest does not match signed metadata";
export const VALIDATION_BLOCK_TEXT = "NFT metadata validation block unavailable";
export const AUTHORITY_CHANGED_TEXT = "NFT metadata authority or URI changed during validation";
export const EXPIRED_DURING_TEXT = "NFT metadata expired during validation";
export const REORGANIZED_TEXT = "NFT metadata block was reorganized during validation";

export interface VerifiedNftImage {
  readonly bytes: Uint8Array;
  readonly mimeType: "image/png" | "image/jpeg";
  readonly width: number;
  readonly height: number;
}

export interface VerifiedNftMetadata {
  readonly payload: NftMetadataPayload;
  readonly signer: string;
  readonly contentHash: string;
  readonly validUntil: string;
  readonly image: VerifiedNftImage | null;
  readonly uri: string;
  readonly verifiedBlock: number;
}

export interface NftMetadataLoaderOptions {
  readonly provider: JsonRpcProvider;
  readonly networkIdentity: unknown;
  readonly fetch?: typeof fetch;
  /** The host the page is served from; plain loopback HTTP assets only serve a loopback page. */
  readonly pageHostname?: string;
}

export interface NftMetadataLoadOptions {
  readonly itemsAddress: unknown;
  readonly tokenId: unknown;
  readonly gateway?: string;
  readonly includeImage?: boolean;
}

export class NftMetadataLoader {
  readonly #provider: JsonRpcProvider;
  readonly #identity: NetworkIdentity;
  readonly #fetch: typeof fetch;
  readonly #allowLoopbackHttp: boolean;

  constructor(options: NftMetadataLoaderOptions) {
    this.#identity = bindNetworkChain(options.networkIdentity);
    this.#provider = options.provider;
    this.#fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.#allowLoopbackHttp = isLoopbackPageHost(options.pageHostname ?? globalThis.location?.hostname);
    Object.freeze(this);
  }

  async load(options: NftMetadataLoadOptions): Promise<VerifiedNftMetadata> {
    const itemsAddress = getAddress(options.itemsAddress as string);
    const tokenId = parseMarketInteger(options.tokenId, "NFT ID").toString();
    const gateway = options.gateway ?? "";
    const includeImage = options.includeImage ?? true;
    const provider = this.#provider;
    const contract = new Contract(itemsAddress, metadataContractAbi as string[], provider);
    const uriAt = (blockTag: number) => contract.getFunction("uri").staticCall(tokenId, { blockTag }) as Promise<string>;
    const roleAt = (signer: string, blockTag: number) =>
      contract.getFunction("hasRole").staticCall(METADATA_ROLE, signer, { blockTag }) as Promise<boolean>;
    const recheck = () => recheckNetworkAnchor(provider, this.#identity);
    const locate = (location: string) => resolveNftAssetUrl(location, gateway, { allowLoopbackHttp: this.#allowLoopbackHttp });

    await recheck();
    const pinned = await provider.getBlock("latest");
    if (pinned === null) throw new Error(METADATA_BLOCK_TEXT);
    const rawUri = await uriAt(pinned.number);
    const uri = rawUri.split("{id}").join(BigInt(tokenId).toString(16).padStart(64, "0"));

    await recheck();
    const documentBytes = await fetchNftAsset(locate(uri), METADATA_BYTE_LIMIT, "application/json", this.#fetch);
    await recheck();
    const envelope: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(documentBytes));
    const verified = verifyNftMetadataEnvelope(envelope, {
      chainId: this.#identity.evmChainId,
      itemsAddress,
      tokenId,
      chainTimestamp: pinned.timestamp,
    });
    if (!(await roleAt(verified.signer, pinned.number))) throw new Error(METADATA_ROLE_TEXT);

    let image: VerifiedNftImage | null = null;
    const signedImage = verified.payload.image;
    if (includeImage && signedImage !== null) {
      await recheck();
      const bytes = await fetchNftAsset(locate(signedImage.url), IMAGE_BYTE_LIMIT, signedImage.mimeType, this.#fetch);
      await recheck();
      if (sha256(bytes) !== signedImage.sha256) throw new Error(IMAGE_DIGEST_TEXT);
      const { width, height } = readImageDimensions(bytes, signedImage.mimeType);
      image = Object.freeze({ bytes, mimeType: signedImage.mimeType, width, height });
    }

    const validation = await provider.getBlock("latest");
    if (validation === null) throw new Error(VALIDATION_BLOCK_TEXT);
    const [uriAgain, roleAgain] = await Promise.all([uriAt(validation.number), roleAt(verified.signer, validation.number)]);
    if (uriAgain !== rawUri || !roleAgain) throw new Error(AUTHORITY_CHANGED_TEXT);
    if (verified.validUntil !== "0" && BigInt(verified.validUntil) <= BigInt(validation.timestamp)) {
      throw new Error(EXPIRED_DURING_TEXT);
    }
    const pinnedAgain = await provider.getBlock(pinned.number);
    if (pinnedAgain === null || pinnedAgain.hash !== pinned.hash) throw new Error(REORGANIZED_TEXT);
    await recheck();
    return Object.freeze({
      payload: verified.payload,
      signer: verified.signer,
      contentHash: verified.contentHash,
      validUntil: verified.validUntil,
      image,
      uri,
      verifiedBlock: validation.number,
    });
  }
}
