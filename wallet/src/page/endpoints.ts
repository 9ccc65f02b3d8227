// Which node and service addresses the page starts with: saved, configured or the loopback default.

import { isLoopbackHost } from "../base/loopback-hosts";

export { isLoopbackHost };

export interface ServiceEndpoints {
  readonly miningApiUrl?: string | null;
  readonly contributorUrl?: string | null;
  readonly rewardFeedUrl?: string | null;
  readonly rewardRelayerUrl?: string | null;
  readonly inventoryCatalogUrl?: string | null;
  readonly rewardFeedFingerprint?: string | null;
  readonly contributorFingerprint?: string | null;
  readonly miningChainId?: string | null;
  readonly miningGenesisHash?: string | null;
}

export interface IdentityNames {
  readonly cosmosChainId: string;
  readonly hybridGenesisFingerprint: string;
}

export interface ResolveEndpointOptions {
  readonly saved?: string | null;
  readonly configured?: string | null;
  readonly fallback?: string | null;
  readonly hostname?: string;
}

function savedIsLocal(saved: string): boolean {
  try {
    return isLoopbackHost(new URL(saved).hostname);
  } catch {
    return false;
  }
}

/**
 * A saved loopback address is honoured only by a page that is itself served from loopback, so a
 * remote page (or the desktop shell) never silently talks to whatever listens on this machine.
 */
export function resolveEndpoint({ saved = null, configured = null, fallback = null, hostname = "localhost" }: ResolveEndpointOptions): string | null {
  const pageLocal = isLoopbackHost(hostname);
  if (typeof saved === "string" && saved.trim() !== "") {
    if (pageLocal || !savedIsLocal(saved)) return saved;
  }
  if (configured !== undefined && configured !== null) return configured;
  return pageLocal ? fallback : null;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

/** Writes a default unless the user has typed something other than the default written last. */
export function setDefaultValue(field: Field | null | undefined, value: string): void {
  if (!field) return;
  const current = field.value;
  if (current.trim() === "" || current === field.getAttribute("data-wallet-default")) {
    field.value = value;
    field.setAttribute("data-wallet-default", value);
  }
}

interface StoredField {
  readonly id: string;
  readonly key: string;
  readonly member: keyof ServiceEndpoints;
  readonly fallback: string;
}

const STORED_FIELDS: readonly StoredField[] = [
  { id: "contributor-url", key: "qor.contributor.url", member: "contributorUrl", fallback: "http://127.0.0.1:8790" },
  { id: "contributor-fingerprint", key: "qor.contributor.fingerprint", member: "contributorFingerprint", fallback: "" },
  { id: "reward-feed-url", key: "qor.reward-feed.url", member: "rewardFeedUrl", fallback: "http://127.0.0.1:8788" },
  { id: "reward-feed-fingerprint", key: "qor.reward-feed.fingerprint", member: "rewardFeedFingerprint", fallback: "" },
  { id: "reward-relayer-url", key: "qor.reward-relayer.url", member: "rewardRelayerUrl", fallback: "http://127.0.0.1:8789" },
  { id: "inventory-catalog", key: "qor.inventory.catalog", member: "inventoryCatalogUrl", fallback: "http://127.0.0.1:8800" },
];

const UNCONFIGURED_FIELDS = ["contributor-url", "reward-feed-url", "reward-relayer-url", "inventory-catalog", "mining-api"];
export const UNCONFIGURED_PLACEHOLDER = "Für dieses Netzwerk noch nicht eingerichtet";

export const DEFAULT_MINING_API = "http://127.0.0.1:8791";
export const DEFAULT_MINING_CHAIN = "qor-devnet-1";

export interface ApplyServiceEndpointsOptions {
  readonly elements: ReadonlyMap<string, Element>;
  readonly storage: Pick<Storage, "getItem"> | null | undefined;
  readonly hostname?: string;
  readonly endpoints?: ServiceEndpoints | null;
  readonly networkIdentity?: IdentityNames | null;
}

function readStored(storage: ApplyServiceEndpointsOptions["storage"], key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function present(value: string | null | undefined): value is string {
  return value !== undefined && value !== null;
}

/** Fills every service field from storage, the build and the loopback defaults; overwrites whatever they held. */
export function applyServiceEndpoints({ elements, storage, hostname = "localhost", endpoints, networkIdentity = null }: ApplyServiceEndpointsOptions): void {
  const configured = endpoints ?? {};
  const pageLocal = isLoopbackHost(hostname);
  const write = (id: string, value: string) => {
    const field = elements.get(id) as Field | undefined;
    if (field) field.value = value;
  };
  for (const field of STORED_FIELDS) {
    const value = resolveEndpoint({
      saved: readStored(storage, field.key),
      configured: configured[field.member] ?? null,
      fallback: field.fallback,
      hostname,
    });
    write(field.id, value ?? "");
  }
  write("mining-api", present(configured.miningApiUrl) ? configured.miningApiUrl : pageLocal ? DEFAULT_MINING_API : "");
  write(
    "mining-chain",
    present(configured.miningChainId)
      ? configured.miningChainId
      : networkIdentity
        ? networkIdentity.cosmosChainId
        : pageLocal
          ? DEFAULT_MINING_CHAIN
          : "",
  );
  write(
    "mining-genesis",
    present(configured.miningGenesisHash) ? configured.miningGenesisHash : networkIdentity ? networkIdentity.hybridGenesisFingerprint : "",
  );
  for (const id of UNCONFIGURED_FIELDS) {
    const field = elements.get(id) as Field | undefined;
    if (field) field.placeholder = UNCONFIGURED_PLACEHOLDER;
  }
}
