// What the wallet core's operation modules (transfers, staking, governance and the features built on
// them) are given: the session, the verified node and signing, and nothing of how they are kept.
import type { JsonRpcProvider, TransactionResponse } from "ethers";
import type { CredentialSession } from "./credentials.ts";
import type { NetworkIdentity } from "../base/network-identity.ts";
import { SessionSigner } from "./session-signer.ts";
import { broadcastTransaction, type SentTransaction } from "./broadcast.ts";
import type { NodeConnection } from "./verified-provider.ts";
import { WalletCoreError } from "../base/wallet-core-error.ts";
import type { WalletKey } from "./wallet-keys.ts";

export interface SessionBinding {
  expectedChainId: bigint;
  assertCurrent: () => void;
}

export interface CoreContext {
  /** The clock of game logins and item grants. */
  readonly now: () => number;
  /** Raised by every event that must cancel running work. */
  readonly sessionVersion: number;
  readonly isUnlocked: boolean;
  /** The approved network identity, or null when none is approved. */
  readonly networkIdentity: NetworkIdentity | null;
  /** The approved EVM chain id; fails when no identity is approved. */
  chainId(): bigint;
  getAddress(): Promise<string>;
  /** A provider whose node has just passed the anchor check. */
  verifiedProvider(): Promise<JsonRpcProvider>;
  /** The anchor check again, after a use of the provider. */
  recheckProvider(provider: JsonRpcProvider): Promise<void>;
  /** One read between two anchor checks, in one session. */
  verifiedRead<T>(read: (provider: JsonRpcProvider) => Promise<T>): Promise<T>;
  /** A signer bound to this session and a verified provider; fails when locked or busy. */
  createSessionSigner(): Promise<SessionSigner>;
  /** Sends through the signer; a transaction the node took is never reported as failed. */
  broadcast(signer: SessionSigner, send: () => Promise<TransactionResponse>): Promise<SentTransaction>;
  /** The chain id and a check that fails once the session or network moved. */
  sessionBinding(): SessionBinding;
}

export function createCoreContext(session: CredentialSession, node: NodeConnection, now: () => number): CoreContext {
  return {
    now,
    get sessionVersion() {
      return session.version;
    },
    get isUnlocked() {
      return session.wallet !== null;
    },
    get networkIdentity() {
      return node.identity;
    },
    chainId: () => node.chainId,
    getAddress: () => session.getAddress(),
    verifiedProvider: () => node.verifiedProvider(),
    recheckProvider: (provider) => node.recheckProvider(provider),
    verifiedRead: (read) => node.verifiedRead(read),
    createSessionSigner: () => createSessionSigner(session, node),
    broadcast: (signer, send) => broadcastTransaction(node, signer, send),
    sessionBinding: () => {
      const expectedChainId = node.chainId;
      const version = session.version;
      return {
        expectedChainId,
        assertCurrent: () => {
          if (session.version !== version) {
            throw new WalletCoreError("WALLET_SESSION_CHANGED", "Wallet or approved network changed; retry the operation");
          }
        },
      };
    },
  };
}

async function createSessionSigner(session: CredentialSession, node: NodeConnection): Promise<SessionSigner> {
  const unlocked = session.wallet;
  if (unlocked === null) throw new WalletCoreError("WALLET_LOCKED", "Unlock the wallet before signing");
  if (session.busy) throw new WalletCoreError("WALLET_BUSY", "Wait for the wallet credential operation to finish");
  const expectedChainId = node.chainId;
  const version = session.version;
  const address = unlocked.address;
  const assertSigningSession = (): WalletKey => {
    const wallet = session.wallet;
    if (session.version !== version || wallet === null || session.deletionInProgress) {
      throw new WalletCoreError(
        "WALLET_SESSION_CHANGED",
        "Wallet was locked or changed; transaction cancelled before broadcast",
      );
    }
    return wallet;
  };
  let provider: JsonRpcProvider;
  try {
    provider = await node.verifiedProvider();
  } catch (error) {
    assertSigningSession();
    throw error;
  }
  assertSigningSession();
  const reverifyNetwork = async (): Promise<void> => {
    assertSigningSession();
    try {
      await node.recheckProvider(provider);
    } catch (error) {
      assertSigningSession();
      throw error;
    }
    assertSigningSession();
  };
  return new SessionSigner({ provider, address, assertSigningSession, reverifyNetwork, expectedChainId });
}
