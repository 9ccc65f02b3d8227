// Where a token's documents and pictures may come from and how much of them is read: IPFS only
// through an HTTPS gateway the user set, plain HTTP only on loopback for a page served from
// loopback, exact content types, streamed downloads cut off at their limit.
import { isLoopbackHost } from "../../base/loopback-hosts.ts";
import { boundedGet } from "./bounded-get.ts";

export const NFT_ASSET_TIMEOUT_MS = 8_000;
export const METADATA_BYTE_LIMIT = 65_536;
export const IMAGE_BYTE_LIMIT = 1_048_576;

export const ASSET_LOCATION_TEXT = "Invalid NFT asset location";
export const GATEWAY_REQUIRED_TEXT = "Set an HTTPS IPFS gateway to load this NFT";
export const GATEWAY_FORM_TEXT = "IPFS gateway requires HTTPS without credentials";
export const IPFS_PATH_TEXT = "Invalid IPFS asset path";
export const ASSET_SCHEME_TEXT = "NFT assets require HTTPS or loopback HTTP without credentials";
export const ASSET_TYPE_TEXT = "NFT asset has an unexpected content type";
export const ASSET_SIZE_TEXT = "NFT asset exceeds size limit";

const IPFS_FORM = /^ipfs:\/\/([A-Za-z0-9]+)(\/[^?#]*)?$/;

export interface AssetLocationOptions {
  /** Plain HTTP on a loopback host only serves a page that is itself on loopback (development). */
  readonly allowLoopbackHttp?: boolean;
}

function withoutExtras(url: URL): boolean {
  return url.username === "" && url.password === "" && url.search === "" && url.hash === "" && !url.href.includes("#") && !url.href.includes("?");
}

export function isLoopbackPageHost(hostname: string | null | undefined): boolean {
  return typeof hostname === "string" && isLoopbackHost(hostname);
}

export function resolveNftAssetUrl(location: unknown, gateway: unknown = "", options: AssetLocationOptions = {}): string {
  if (typeof location !== "string" || location.length > 4096) throw new Error(ASSET_LOCATION_TEXT);
  let candidate = location;
  if (location.startsWith("ipfs://")) {
    const match = IPFS_FORM.exec(location);
    if (match === null || typeof gateway !== "string" || gateway === "") throw new Error(GATEWAY_REQUIRED_TEXT);
    const gatewayUrl = new URL(gateway);
    if (gatewayUrl.protocol !== "https:" || !withoutExtras(gatewayUrl)) throw new Error(GATEWAY_FORM_TEXT);
    const path = match[2] ?? "";
    // The segments as the URL parser will see them: it drops tabs and line breaks anywhere and
    // controls and spaces at the end, so ".\t." or a final ".. " would become "..".
    const parsedPath = path.replace(/[\t\n\r]/g, "").replace(/[\u0000-\u0020]+$/, "");
    for (const segment of parsedPath.split("/")) {
      const decoded = decodeURIComponent(segment);
      if (decoded === "." || decoded === ".." || decoded.includes("/") || decoded.includes("\\")) throw new Error(IPFS_PATH_TEXT);
    }
    candidate = `${gatewayUrl.href.replace(/\/+$/, "")}/${match[1]}${path}`;
  }
  const url = new URL(candidate);
  const allowedHttp = options.allowLoopbackHttp === true && url.protocol === "http:" && isLoopbackHost(url.hostname);
  if (!(url.protocol === "https:" || allowedHttp) || !withoutExtras(url)) throw new Error(ASSET_SCHEME_TEXT);
  return url.href;
}

/** GET the address and give its bytes; the type is checked before the body is read. */
export function fetchNftAsset(
  address: string,
  byteLimit: number,
  expectedType: string,
  fetchAsset: typeof fetch = (input, init) => globalThis.fetch(input, init),
): Promise<Uint8Array> {
  return boundedGet(fetchAsset, address, NFT_ASSET_TIMEOUT_MS, async (response, readBody) => {
    if (response.status < 200 || response.status > 299) throw new Error(`NFT asset unavailable (HTTP ${response.status})`);
    const type = (response.headers.get("content-type") ?? "").split(";")[0]!.trim().toLowerCase();
    if (type !== expectedType) throw new Error(ASSET_TYPE_TEXT);
    return readBody(byteLimit, ASSET_SIZE_TEXT);
  });
}
