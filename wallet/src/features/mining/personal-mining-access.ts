// The personal mining page's two rules: the payout a mining link may carry, and the mining access
// that the approved network identity and the configured endpoints give (or none).

import { validateMiningApiUrl } from "./mining-controller";

export const UNSUPPORTED_PARAMETERS_TEXT = "Dieser Mining-Link enthält nicht unterstützte Parameter.";
export const INVALID_PAYOUT_LINK_TEXT = "Der Mining-Link benötigt eine gültige öffentliche Auszahlungsadresse.";
export const ACCESS_MISMATCH_TEXT = "Mining-Zugang und freigegebenes Netzwerk stimmen nicht überein.";

const PAYOUT_TEXT = /^0x[0-9a-fA-F]{40}$/;
const ZERO_ADDRESS = /^0x0{40}$/;

export interface PersonalMiningAccess {
  readonly apiUrl: string;
  readonly chainId: string;
  readonly genesisHash: string;
  readonly evmChainId: string;
}

/** The payout of a link's query text, unchanged, or "" without one; the checksum is checked at start. */
export function parsePayoutLink(query: string): string {
  const params = new URLSearchParams(query);
  const names = [...params.keys()];
  if (names.some((name) => name !== "payout") || names.length > 1) throw new Error(UNSUPPORTED_PARAMETERS_TEXT);
  const payout = params.get("payout");
  if (payout === null) return "";
  if (!PAYOUT_TEXT.test(payout) || ZERO_ADDRESS.test(payout)) throw new Error(INVALID_PAYOUT_LINK_TEXT);
  return payout;
}

export function resolvePersonalMiningAccess(
  identity: { cosmosChainId: string; hybridGenesisFingerprint: string; evmChainId: string } | null,
  endpoints: { miningApiUrl?: string | null; miningChainId?: string | null; miningGenesisHash?: string | null } | null,
): PersonalMiningAccess | null {
  if (!identity || !endpoints?.miningApiUrl) return null;
  const { miningChainId, miningGenesisHash } = endpoints;
  if ((miningChainId != null && miningChainId !== identity.cosmosChainId) || (miningGenesisHash != null && miningGenesisHash !== identity.hybridGenesisFingerprint)) {
    throw new Error(ACCESS_MISMATCH_TEXT);
  }
  return Object.freeze({
    apiUrl: validateMiningApiUrl(endpoints.miningApiUrl),
    chainId: identity.cosmosChainId,
    genesisHash: identity.hybridGenesisFingerprint,
    evmChainId: identity.evmChainId,
  });
}
