// The network record of a build that names no approved network identity, no node address and no
// service endpoint (offline custody). The page starts from it and client-build.json states it.
import type { ServiceEndpoints } from "./endpoints";

export interface BuildNetwork {
  readonly networkIdentity: unknown;
  readonly defaultRpcUrl: string | null;
  /** The item-grant registry the wallet trusts; none in this build. */
  readonly itemGrantTrust?: unknown;
  readonly serviceEndpoints: Required<{ [K in keyof ServiceEndpoints]: string | null }>;
}

export const OFFLINE_NETWORK: BuildNetwork = Object.freeze({
  networkIdentity: null,
  defaultRpcUrl: null,
  serviceEndpoints: Object.freeze({
    miningApiUrl: null,
    contributorUrl: null,
    rewardFeedUrl: null,
    rewardRelayerUrl: null,
    inventoryCatalogUrl: null,
    rewardFeedFingerprint: null,
    contributorFingerprint: null,
    miningChainId: null,
    miningGenesisHash: null,
  }),
});
