// Stand-in for the mining front end's service checks until that module lands: the mining
// service address rule and the template check that the desktop start card's connection check uses.

import { isLoopbackHost } from "../core/loopback-hosts";

export function validateMiningApiUrl(value: string): string {
  const url = new URL(value);
  const secure = url.protocol === "https:" || (url.protocol === "http:" && isLoopbackHost(url.hostname));
  if (!secure || url.username || url.password || url.search || url.hash || (url.pathname !== "/" && url.pathname !== "")) {
    throw new Error("Mining API requires HTTPS or loopback HTTP without credentials, query or path");
  }
  return url.origin;
}

const HASH = /^0x[0-9a-f]{64}$/;
const HEIGHT = /^[1-9][0-9]{0,18}$/;
const MAX_HEIGHT = (1n << 63n) - 1n;
const WORK_TAG = new TextEncoder().encode("QOR-BLOCK-WORK/v1");

export interface MiningTemplate {
  readonly schema: string;
  readonly algorithm: string;
  readonly id: string;
  readonly chainId: string;
  readonly genesisHash: string;
  readonly height: string;
  readonly parentHash: string;
  readonly transactionsHash: string;
  readonly target: string;
}

function hexBytes(hex: string): Uint8Array {
  const bytes = new Uint8Array(32);
  for (let i = 0; i < 32; i += 1) bytes[i] = Number.parseInt(hex.slice(2 + i * 2, 4 + i * 2), 16);
  return bytes;
}

function toHex(bytes: Uint8Array): string {
  return `0x${Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("")}`;
}

/** Checks a template against the expected network and gives its work bytes. */
export async function verifyMiningTemplate(template: unknown, chainId: string, genesisHash: string): Promise<Uint8Array> {
  const t = (template ?? {}) as Partial<Record<keyof MiningTemplate, unknown>>;
  if (typeof template !== "object" || template === null || t.schema !== "qor-mining-template/v1" || t.algorithm !== "sha256d/v1") {
    throw new Error("Unsupported mining template");
  }
  if (t.chainId !== chainId || t.genesisHash !== genesisHash) throw new Error("Mining network identity mismatch");
  if (typeof t.height !== "string" || !HEIGHT.test(t.height) || BigInt(t.height) > MAX_HEIGHT) throw new Error("Invalid mining height");
  for (const member of ["id", "genesisHash", "parentHash", "transactionsHash", "target"] as const) {
    const value = t[member];
    if (typeof value !== "string" || !HASH.test(value)) throw new Error(`Invalid mining ${member}`);
  }
  if (/^0x0{64}$/.test(t.target as string)) throw new Error("Mining target cannot be zero");
  const chain = new TextEncoder().encode(chainId);
  const work = new Uint8Array(156 + chain.length);
  const view = new DataView(work.buffer);
  work.set(WORK_TAG, 0);
  view.setUint16(18, chain.length);
  work.set(chain, 20);
  work.set(hexBytes(genesisHash), 20 + chain.length);
  view.setBigUint64(52 + chain.length, BigInt(t.height));
  work.set(hexBytes(t.parentHash as string), 60 + chain.length);
  work.set(hexBytes(t.transactionsHash as string), 92 + chain.length);
  work.set(hexBytes(t.target as string), 124 + chain.length);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", work));
  if (toHex(digest) !== t.id) throw new Error("Mining template digest mismatch");
  return work;
}
