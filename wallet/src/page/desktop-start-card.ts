// The orientation card at the top of the workspace: where the wallet runs, what the build offers
// for the network, the first steps, and the connection check.

import type { CheckConnectionOptions, ConnectionCheckResult } from "./connection-check";

export const DESKTOP_RUNTIME_TEXT =
  "Native Desktop-Oberfläche erkannt. Sicherung und Wiederherstellung erfolgen im Wallet-Bereich.";
export const BROWSER_RUNTIME_TEXT =
  "Browser-Vorschau: Diese Browser-Wallet ist von der installierten Desktop-App getrennt. Native Dateidialoge und Desktop-Updates stehen hier nicht zur Verfügung.";
export const OFFLINE_NETWORK_TEXT =
  "Offline-Verwahrung: Dieser Build enthält keine freigegebene Netzwerkidentität. Erstellen, Entsperren und verschlüsselter Export bleiben möglich.";
export const CHECK_RUNNING_TEXT = "Netzwerk und Blockanker werden geprüft …";

const FAILURE_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  NETWORK_CHAIN_ID_MISMATCH: "Die RPC-Chain-ID passt nicht zum Build.",
  NETWORK_ANCHOR_MISMATCH: "Der RPC-Blockanker passt nicht zum Build.",
  NETWORK_TIMEOUT: "Zeitlimit erreicht. Adresse und Erreichbarkeit prüfen.",
  NETWORK_RPC_FAILED: "RPC nicht erreichbar oder Antwort ungültig.",
  NETWORK_CHANGED: "Netzwerk hat sich während der Prüfung geändert.",
});

/** The card's wording for a failed check; it never shows the failure's own text. */
export function checkFailureText(failure: unknown): string {
  const code = (failure as { code?: unknown } | null)?.code;
  if (typeof code === "string" && Object.hasOwn(FAILURE_TEXTS, code)) return `Verbindung nicht bestätigt. ${FAILURE_TEXTS[code]}`;
  if ((failure as { name?: unknown } | null)?.name === "AbortError") return "Verbindung nicht bestätigt. Zeitlimit erreicht oder Prüfung abgebrochen.";
  return "Verbindung nicht bestätigt. Adresse, Netzwerk und Mining-Konfiguration prüfen.";
}

export function checkSuccessText(result: ConnectionCheckResult): string {
  const head = `Verbindung geprüft: RPC mit EVM-ID ${result.chainId}, genehmigter Anker ${result.anchorNumber}.`;
  if (result.miningPending) {
    return `${head} Aktuell ist keine Mining-Vorlage aktiv. Das Mining-Netz ist noch nicht bestätigt. Bitte später erneut prüfen; der Check hat kein Mining gestartet.`;
  }
  if (result.miningHeight !== null) return `${head} Passende Mining-Vorlage auf Höhe ${result.miningHeight}; der Check hat kein Mining gestartet.`;
  return `${head} Mining-API wurde nicht geprüft.`;
}

export interface CheckInputs {
  readonly rpcUrl: string;
  readonly miningUrl: string;
  readonly includeMining: boolean;
}

export interface ApprovedIdentity {
  readonly evmChainId: string;
  readonly evmAnchor: { readonly number: string };
}

export interface DesktopStartCardOptions {
  readonly document: Document;
  readonly window: Window;
  readonly isDesktop: boolean;
  readonly identity: ApprovedIdentity | null;
  readonly checkConnection: (options: CheckConnectionOptions) => Promise<ConnectionCheckResult>;
}

export interface DesktopStartCard {
  readonly card: HTMLElement;
  readonly readCheckInputs: () => CheckInputs;
  readonly resetConnectionCheck: () => void;
}

function element<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, props: Partial<Record<string, string>> = {}, text?: string): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  for (const [name, value] of Object.entries(props)) if (value !== undefined) node.setAttribute(name, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function buildCard(doc: Document): HTMLElement {
  const card = element(doc, "section", { class: "card", id: "desktop-start", "aria-labelledby": "desktop-heading" });
  card.append(
    element(doc, "p", { class: "eyebrow" }, "Desktop"),
    element(doc, "h2", { id: "desktop-heading" }, "Deine Wallet auf diesem Gerät"),
    element(doc, "p", { id: "desktop-runtime" }),
    element(doc, "p", { id: "desktop-network", class: "hint" }),
  );
  const links = element(doc, "div", { class: "button-row" });
  links.append(element(doc, "a", { href: "#rpc-url" }, "Netzwerk einstellen"), element(doc, "a", { href: "#mining-api" }, "Block-Miner öffnen"));
  const consent = element(doc, "label", { class: "consent" });
  consent.append(element(doc, "input", { type: "checkbox", id: "desktop-check-mining" }), doc.createTextNode("Mining-API zusätzlich prüfen (startet kein Mining)"));
  const steps = element(doc, "details");
  const list = element(doc, "ol");
  for (const step of [
    "Wallet erstellen oder eine verschlüsselte Sicherung importieren. Die Wiederherstellungsphrase sicher offline aufbewahren.",
    "Netzwerkadresse einstellen und die Verbindung zum freigegebenen Netzwerk prüfen.",
    "Vor dem ersten Transfer eine verschlüsselte Sicherung exportieren. Passwort und Sicherung getrennt aufbewahren.",
  ]) {
    list.append(element(doc, "li", {}, step));
  }
  steps.append(
    element(doc, "summary", {}, "Erste Schritte und Sicherung"),
    list,
    element(
      doc,
      "p",
      {},
      "Die Desktop-Wallet startet keinen Chain-Knoten. Ein nicht erreichbarer lokaler Endpunkt benötigt einen separat gestarteten, passenden Knoten oder einen freigegebenen HTTPS-Endpunkt.",
    ),
    element(
      doc,
      "p",
      {},
      "Mining benötigt die geprüfte Cosmos-Chain-ID und den Genesis-Fingerprint im Block-Miner. Es beginnt erst dort nach ausdrücklicher Zustimmung und stoppt beim Schließen oder Ausblenden der Wallet. Ein Verbindungscheck bestätigt keine Auszahlung.",
    ),
  );
  card.append(
    links,
    consent,
    element(doc, "button", { type: "button", id: "desktop-check" }, "Verbindung prüfen"),
    element(doc, "p", { id: "desktop-check-result", class: "hint", role: "status", "aria-live": "polite" }),
    steps,
  );
  return card;
}

export function createDesktopStartCard({ document: doc, window: win, isDesktop, identity, checkConnection }: DesktopStartCardOptions): DesktopStartCard {
  const card = buildCard(doc);
  const main = doc.querySelector("main");
  if (main) main.insertBefore(card, main.firstChild);
  else doc.body.append(card);

  const byId = <T extends HTMLElement>(id: string) => card.querySelector<T>(`#${id}`) ?? (doc.getElementById(id) as T | null);
  const runtime = byId<HTMLElement>("desktop-runtime")!;
  const network = byId<HTMLElement>("desktop-network")!;
  const button = byId<HTMLButtonElement>("desktop-check")!;
  const includeBox = byId<HTMLInputElement>("desktop-check-mining")!;
  const result = byId<HTMLElement>("desktop-check-result")!;
  const rpcField = doc.getElementById("rpc-url") as HTMLInputElement | null;
  const miningField = doc.getElementById("mining-api") as HTMLInputElement | null;

  runtime.textContent = isDesktop ? DESKTOP_RUNTIME_TEXT : BROWSER_RUNTIME_TEXT;
  network.textContent = identity
    ? `Freigegebenes Netzwerk: EVM-ID ${identity.evmChainId}, genehmigter Anker ${identity.evmAnchor.number}. Die Verbindung wird vor jeder Nutzung geprüft.`
    : OFFLINE_NETWORK_TEXT;

  let running: AbortController | null = null;

  const readCheckInputs = (): CheckInputs => ({
    rpcUrl: rpcField?.value ?? "",
    miningUrl: miningField?.value ?? "",
    includeMining: includeBox.checked,
  });

  // Without an approved identity there is nothing to check against: both controls stay disabled.
  const updateControls = () => {
    includeBox.disabled = identity === null;
    const inputs = readCheckInputs();
    const complete = inputs.rpcUrl.trim() !== "" && (!inputs.includeMining || inputs.miningUrl.trim() !== "");
    button.disabled = identity === null || running !== null || !complete;
  };

  const resetConnectionCheck = () => {
    running?.abort();
    running = null;
    result.textContent = "";
    updateControls();
  };

  button.disabled = true;
  includeBox.disabled = true;
  updateControls();

  // Both fields lie in views the navigation may be hiding, so a link goes to the field's view
  // first: through its address, which the navigation renders and whose heading it focuses.
  const [networkLink, minerLink] = [...card.querySelectorAll<HTMLAnchorElement>(".button-row a")];
  for (const [link, view] of [[networkLink, "settings"], [minerLink, "mining"]] as const) {
    link?.addEventListener("click", (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
      event.preventDefault();
      const fragment = `#wallet-${view}`;
      if (win.location.hash === fragment) doc.getElementById("wallet-view-title")?.focus();
      else win.location.hash = fragment;
    });
  }

  rpcField?.addEventListener("input", resetConnectionCheck);
  miningField?.addEventListener("input", resetConnectionCheck);
  includeBox.addEventListener("input", resetConnectionCheck);
  doc.getElementById("save-rpc")?.addEventListener("click", resetConnectionCheck);
  win.addEventListener("pagehide", resetConnectionCheck);

  button.addEventListener("click", async () => {
    if (running !== null || identity === null) return;
    const controller = new AbortController();
    running = controller;
    const snapshot = readCheckInputs();
    button.disabled = true;
    result.textContent = CHECK_RUNNING_TEXT;
    const current = () => running === controller;
    try {
      const outcome = await checkConnection({ identity, ...snapshot, signal: controller.signal });
      if (current() && JSON.stringify(readCheckInputs()) === JSON.stringify(snapshot)) result.textContent = checkSuccessText(outcome);
    } catch (failure) {
      if (current()) result.textContent = checkFailureText(failure);
    } finally {
      if (current()) {
        running = null;
        updateControls();
      }
    }
  });

  return Object.freeze({ card, readCheckInputs, resetConnectionCheck });
}
