// The network values this build was made with. This build names no approved network identity,
// no node address and no service endpoint: the wallet works as offline custody.

import { OFFLINE_NETWORK, type BuildNetwork } from "./offline-network";

export type { BuildNetwork };

/**
 * End-to-end tests against a local node build the page in the separate mode "network-test" with
 * the identity in VITE_QOR_TEST_NETWORK. In every other mode the condition is a build-time
 * constant false, so the production bundle carries neither the branch nor any test value.
 */
function readTestNetwork(): BuildNetwork | null {
  if (import.meta.env.MODE !== "network-test") return null;
  const raw = import.meta.env.VITE_QOR_TEST_NETWORK as string | undefined;
  if (!raw) throw new Error("network-test build without VITE_QOR_TEST_NETWORK");
  const parsed = JSON.parse(raw) as {
    networkIdentity: unknown;
    defaultRpcUrl?: string | null;
    serviceEndpoints?: Partial<BuildNetwork["serviceEndpoints"]>;
    itemGrantTrust?: unknown;
  };
  return Object.freeze({
    ...OFFLINE_NETWORK,
    networkIdentity: parsed.networkIdentity,
    defaultRpcUrl: parsed.defaultRpcUrl ?? null,
    serviceEndpoints: Object.freeze({ ...OFFLINE_NETWORK.serviceEndpoints, ...parsed.serviceEndpoints }),
    itemGrantTrust: parsed.itemGrantTrust ?? null,
  });
}

export const buildNetwork: BuildNetwork = readTestNetwork() ?? OFFLINE_NETWORK;
