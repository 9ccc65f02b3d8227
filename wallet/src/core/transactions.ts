// Balances and transfers; what a broadcast comes to is decided in broadcast.ts.
import { MaxUint256 as MAX_UINT256, formatEther } from "ethers";
import type { SentTransaction } from "./broadcast.ts";
import type { CoreContext } from "./core-context.ts";
import { parseTransferInputs } from "./transaction-inputs.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";

export { broadcastTransaction, type Confirmation, type SentTransaction } from "./broadcast.ts";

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

