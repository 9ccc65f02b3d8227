// Balances and transfers, and what a broadcast transaction comes to: once the node has it, it is
// never reported as failed unless the node or the chain refused it.
import {
  MaxUint256 as MAX_UINT256,
  formatEther,
  isError,
  type JsonRpcProvider,
  type TransactionReceipt,
  type TransactionResponse,
} from "ethers";
import type { CoreContext } from "./core-context.ts";
import type { SessionSigner } from "./session-signer.ts";
import { parseTransferInputs } from "./transaction-inputs.ts";
import type { NodeConnection } from "./verified-provider.ts";
import { WalletCoreError } from "./wallet-core-error.ts";

/** Once broadcast, a transaction stands; `unknown` means its confirmation wait was cut short. */
export type Confirmation = "confirmed" | "unknown";

export interface SentTransaction {
  hash: string;
  blockNumber: number | null;
  confirmation: Confirmation;
}

export async function getBalance(core: CoreContext): Promise<{ aqor: bigint; qor: string }> {
  return core.verifiedRead(async () => {
    const provider = await core.verifiedProvider();
    const aqor = await provider.getBalance(await core.getAddress(), "latest");
    // The library takes a signed or oversized quantity as it comes; no balance lies outside uint256.
    if (aqor < 0n || aqor > MAX_UINT256) {
      throw new WalletCoreError("RPC_MALFORMED_BALANCE", "The node answered a balance outside the uint256 range");
    }
    return { aqor, qor: formatEther(aqor) };
  });
}

export async function sendQOR(core: CoreContext, recipient: string, amount: string): Promise<SentTransaction> {
  if (!core.isUnlocked) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before sending");
  const { to, value } = parseTransferInputs(recipient, amount);
  const signer = await core.createSessionSigner();
  return core.broadcast(signer, () => signer.sendTransaction({ to, value }));
}

// When the broadcast's answer is lost (time-out, transport failure, provider shut down while the
// request was out) or the receipt wait is cut short, the outcome is "unknown", with the hash.
export async function broadcastTransaction(
  node: NodeConnection,
  signer: SessionSigner,
  send: () => Promise<TransactionResponse>,
): Promise<SentTransaction> {
  const provider = signer.provider;
  node.beginBroadcast(provider);
  try {
    let response: TransactionResponse;
    try {
      response = await send();
    } catch (error) {
      const hash = signer.broadcastHash;
      if (hash !== null && broadcastAnswerLost(error, provider)) {
        return { hash, blockNumber: null, confirmation: "unknown" };
      }
      node.dropOnNetworkError(provider, error);
      throw error;
    }
    return await awaitConfirmation(node, response, provider);
  } finally {
    node.endBroadcast(provider);
  }
}

async function awaitConfirmation(
  node: NodeConnection,
  response: TransactionResponse,
  provider: JsonRpcProvider,
): Promise<SentTransaction> {
  const wait = response.wait(1);
  wait.catch(() => undefined);
  let receipt: TransactionReceipt | null;
  try {
    receipt = await Promise.race([wait, node.shutDownOf(provider)]);
  } catch (error) {
    if (isError(error, "CALL_EXCEPTION") || isError(error, "TRANSACTION_REPLACED")) throw error;
    receipt = null;
  }
  // Only a successful receipt of this very transaction confirms it; a node may answer another one's.
  if (receipt === null || receipt.hash !== response.hash || receipt.status !== 1) {
    return { hash: response.hash, blockNumber: null, confirmation: "unknown" };
  }
  return { hash: response.hash, blockNumber: receipt.blockNumber, confirmation: "confirmed" };
}

// Failures that say nothing about whether the node took the transaction; a refusal by the node
// itself (funds, nonce, fee, a revert) comes back as its own error and stays a failure.
function broadcastAnswerLost(error: unknown, provider: JsonRpcProvider): boolean {
  return (
    isError(error, "TIMEOUT") ||
    isError(error, "SERVER_ERROR") ||
    isError(error, "NETWORK_ERROR") ||
    isError(error, "BAD_DATA") ||
    // A body that is not JSON says nothing of the transaction either.
    (isError(error, "UNSUPPORTED_OPERATION") && (provider.destroyed || error.operation === "bodyJson"))
  );
}
