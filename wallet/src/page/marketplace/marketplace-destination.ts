// Where the marketplace links of the wallet page and the redirect page lead: the environment the
// page's label names, and never a local address outside development. Shared by both pages, so it
// also carries their one style sheet.
import "../wallet.css";
import { isLoopbackHost as isExactLoopbackHost } from "../../base/loopback-hosts";

export const marketplaceEnvironments: Readonly<Record<string, string>> = Object.freeze({
  production: "https://marketplace.qorvane.network/",
  staging: "https://staging.marketplace.qorvane.network/",
});

export const DEVELOPMENT_MARKETPLACE_URL = "http://127.0.0.1:5174/";
export const WEB_URL_TEXT = "Web URLs require HTTPS or loopback HTTP without credentials, queries or fragments";
export const UNKNOWN_ENVIRONMENT_TEXT = "Unknown Marketplace environment";
export const INVALID_DESTINATION_TEXT = "Marketplace-Adresse ist nicht gültig konfiguriert.";

export interface MarketplaceDestination {
  readonly url: string;
  readonly replacedLocalUrl: boolean;
}

export function validateWebUrl(text: unknown): string {
  let url: URL;
  try {
    url = new URL(String(text));
  } catch {
    throw new Error(WEB_URL_TEXT);
  }
  const scheme = url.protocol === "https:" || (url.protocol === "http:" && isExactLoopbackHost(url.hostname));
  if (!scheme || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "" || url.href.includes("#") || url.href.includes("?")) {
    throw new Error(WEB_URL_TEXT);
  }
  return url.href;
}

/** Whether an address counts as local; this wider test only withholds, it admits nothing. */
export function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    host.startsWith("127.") ||
    host === "[::1]" ||
    host === "[::ffff:7f00:1]" ||
    host === "0.0.0.0"
  );
}

export interface ResolveMarketplaceOptions {
  readonly environment?: string;
  readonly configuredUrl?: string | null;
  readonly development?: boolean;
  readonly hostname?: string;
}

export function resolveMarketplaceDestination(options: ResolveMarketplaceOptions = {}): MarketplaceDestination {
  const environment = options.environment ?? "production";
  if (!Object.hasOwn(marketplaceEnvironments, environment)) throw new Error(UNKNOWN_ENVIRONMENT_TEXT);
  const base = marketplaceEnvironments[environment]!;
  const localAllowed = options.development === true && isLoopbackHost(options.hostname ?? "");
  const configured = options.configuredUrl;
  const candidate = validateWebUrl(
    configured !== undefined && configured !== null ? configured : localAllowed ? DEVELOPMENT_MARKETPLACE_URL : base,
  );
  if (isLoopbackHost(new URL(candidate).hostname) && !localAllowed) return Object.freeze({ url: base, replacedLocalUrl: true });
  return Object.freeze({ url: candidate, replacedLocalUrl: false });
}

export interface MarketplaceLinkOptions {
  readonly document: Document;
  readonly hostname: string;
  readonly configuredUrl?: string | null;
  readonly development?: boolean;
}

/** Points every marketplace link of the page at the destination, or disables them all. */
export function initMarketplaceLinks(options: MarketplaceLinkOptions): MarketplaceDestination | null {
  const doc = options.document;
  const links = Array.from(doc.querySelectorAll<HTMLAnchorElement>("[data-marketplace-link]"));
  const status = doc.querySelector<HTMLElement>("[data-marketplace-status]");
  try {
    const environment = doc.getElementById("environment-label")?.getAttribute("data-environment") ?? "production";
    const destination = resolveMarketplaceDestination({
      environment,
      configuredUrl: options.configuredUrl ?? null,
      development: options.development ?? false,
      hostname: options.hostname,
    });
    for (const link of links) {
      link.setAttribute("href", destination.url);
      link.removeAttribute("aria-disabled");
    }
    if (destination.replacedLocalUrl && status !== null) {
      status.hidden = false;
      status.textContent = `Die lokale Marketplace-Adresse ist hier nicht verfügbar. Öffentlicher Marketplace: ${destination.url}`;
    }
    return destination;
  } catch {
    for (const link of links) {
      link.removeAttribute("href");
      link.setAttribute("aria-disabled", "true");
    }
    if (status !== null) {
      status.hidden = false;
      status.textContent = INVALID_DESTINATION_TEXT;
    }
    return null;
  }
}
