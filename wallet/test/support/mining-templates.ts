// Mining templates for tests and benchmarks, of any chain id, height and target, with their id computed
// from work bytes built here independently of the code under test. Runs in Node and in browsers.
import { sha256, toUtf8Bytes } from "ethers";

export const GENESIS = `0x${"00".repeat(31)}2a`;
export const PAYOUT = "0x8ba1f109551bD432803012645Ac136ddd64DBA72";
export const EASY_TARGET = `0x0fff${"ff".repeat(30)}`;
export const HARD_TARGET = `0x${"00".repeat(12)}${"ff".repeat(20)}`;

function workBytes(chainId: string, genesisHash: string, height: bigint, parentHash: string, transactionsHash: string, target: string): Uint8Array {
  const chain = toUtf8Bytes(chainId);
  const hex = (text: string) => Uint8Array.from(text.slice(2).match(/../g)!, (pair) => Number.parseInt(pair, 16));
  const work = new Uint8Array(156 + chain.length);
  const view = new DataView(work.buffer);
  work.set(new TextEncoder().encode("QOR-BLOCK-WORK/v1\0"));
  view.setUint16(18, chain.length);
  work.set(chain, 20);
  work.set(hex(genesisHash), 20 + chain.length);
  view.setBigUint64(52 + chain.length, height);
  work.set(hex(parentHash), 60 + chain.length);
  work.set(hex(transactionsHash), 92 + chain.length);
  work.set(hex(target), 124 + chain.length);
  return work;
}

export function makeTemplate(options: { chainId?: string; genesisHash?: string; height?: string; target?: string } = {}): Record<string, string> {
  const { chainId = "qor-devnet-1", genesisHash = GENESIS, height = "100", target = EASY_TARGET } = options;
  const parentHash = `0x${"ab".repeat(32)}`;
  const transactionsHash = `0x${"cd".repeat(32)}`;
  const id = sha256(workBytes(chainId, genesisHash, BigInt(height), parentHash, transactionsHash, target));
  return { schema: "qor-mining-template/v1", algorithm: "sha256d/v1", id, chainId, genesisHash, height, parentHash, transactionsHash, target };
}
