// A JSON-RPC script of a small chain that passes the anchor check of `identityRecord()` and takes
// transactions: enough for the wallet's fill, sign, broadcast and receipt steps.
import { Transaction, keccak256, toQuantity } from "ethers";
import { ANCHOR_HASH } from "./identity.ts";
import type { RpcScript } from "./json-rpc-stand-in.ts";

const LATEST_HASH = `0x${"cd".repeat(32)}`;

export interface ScriptedChain {
  script: RpcScript;
  /** Raw transactions the chain received, decoded. */
  sent: Transaction[];
}

export function scriptedChain(options: { estimateGas?: bigint; balance?: bigint; call?: string } = {}): ScriptedChain {
  const sent: Transaction[] = [];
  const block = (number: number, hash: string) => ({
    number: toQuantity(number),
    hash,
    parentHash: `0x${"00".repeat(31)}01`,
    nonce: "0x0000000000000000",
    sha3Uncles: `0x${"00".repeat(32)}`,
    logsBloom: `0x${"00".repeat(256)}`,
    transactionsRoot: `0x${"00".repeat(32)}`,
    stateRoot: `0x${"00".repeat(32)}`,
    receiptsRoot: `0x${"00".repeat(32)}`,
    miner: `0x${"00".repeat(20)}`,
    difficulty: "0x0",
    totalDifficulty: "0x0",
    extraData: "0x",
    size: "0x200",
    gasLimit: "0x1c9c380",
    gasUsed: "0x0",
    timestamp: "0x67748580",
    transactions: [],
    uncles: [],
    baseFeePerGas: "0x7",
  });
  const script: RpcScript = {
    eth_chainId: () => "0xa731",
    eth_blockNumber: () => "0x2",
    eth_getBlockByNumber: ([tag]) => (tag === "0x1" ? { ...block(1, ANCHOR_HASH) } : block(2, LATEST_HASH)),
    eth_gasPrice: () => "0x3b9aca00",
    eth_maxPriorityFeePerGas: () => "0x1",
    eth_getTransactionCount: () => toQuantity(sent.length),
    eth_getBalance: () => toQuantity(options.balance ?? 0n),
    eth_estimateGas: () => toQuantity(options.estimateGas ?? 21_000n),
    eth_call: () => options.call ?? "0x",
    eth_sendRawTransaction: ([raw]) => {
      sent.push(Transaction.from(raw as string));
      return keccak256(raw as string);
    },
    eth_getTransactionReceipt: ([hash]) => {
      const tx = sent.find((one) => one.hash === hash);
      if (!tx) return null;
      return {
        transactionHash: tx.hash,
        transactionIndex: "0x0",
        blockHash: LATEST_HASH,
        blockNumber: "0x2",
        from: tx.from,
        to: tx.to,
        cumulativeGasUsed: "0x5208",
        gasUsed: "0x5208",
        contractAddress: null,
        logs: [],
        logsBloom: `0x${"00".repeat(256)}`,
        status: "0x1",
        effectiveGasPrice: "0x8",
        type: "0x2",
      };
    },
  };
  return { script, sent };
}
