// The item-grant review's texts, the one view of the page in German and English.

export type ItemGrantLanguage = "de" | "en";

export type ItemGrantTextKey = keyof typeof de;

const de = {
  title: "Itembenutzung freigeben",
  intro: "Dies ist eine eigene Itemfreigabe. Eine Spielanmeldung erteilt diese Erlaubnis nicht.",
  language: "Sprache / Language",
  game: "Spiel",
  origin: "Anfragende Spieladresse",
  service: "Zustandsdienst",
  account: "Freizugebende Adresse",
  asset: "Item",
  budget: "Maximale Abnutzung",
  consume: "Verbrauch erlaubt",
  expires: "Freigabe gültig bis",
  network: "Vollständiges Netzwerk",
  rules: "Registrierte Spielregeln",
  details: "Vollständige zu signierende Daten",
  share: "Adresse für diese Anfrage teilen",
  sign: "Geprüfte Itemfreigabe signieren",
  deny: "Ablehnen",
  yes: "Ja",
  no: "Nein",
  waitingAccount: "Erst nach deiner Zustimmung.",
  waitingGrant: "Noch keine konkrete Freigabe empfangen.",
  global: "Ich verstehe: Abnutzung und Verbrauch gelten dauerhaft über unterstützte Spiele und Besitzerwechsel hinweg.",
  consuming: "Ich erlaube ausdrücklich, dieses Item innerhalb dieser Freigabe zu verbrauchen.",
  warning:
    "Die Freigabe sendet keine Transaktion und überträgt kein NFT. Sie erlaubt dem genannten Spiel Abnutzung und gegebenenfalls Verbrauch bis zum Ablauf. Schließen oder Abmelden widerruft eine signierte Freigabe nicht. Der Dienst prüft den tatsächlichen Besitz; diese Anzeige ist kein Besitznachweis.",
  waiting: "Warte auf eine getrennte Itemanfrage.",
  sharePhase: "Prüfe Spiel, Dienst und Netzwerk vor der Adressweitergabe.",
  sharing: "Prüfe die unabhängige Walletkonfiguration und das Netzwerk.",
  grant: "Adresse geteilt. Warte auf die konkrete Freigabe.",
  signPhase: "Prüfe Abnutzung, Verbrauchserlaubnis und Ablauf; bestätige die Folgen separat.",
  signing: "Prüfe die Wallet erneut und signiere diesen Zweck einmal.",
  complete: "Itemfreigabe übermittelt. Sie bleibt bis zu ihrem Ablauf wirksam.",
  cancelled: "Keine Itemfreigabe übermittelt.",
  USER_REJECTED: "Du hast die Anfrage abgelehnt.",
  GRANT_EXPIRED: "Die Anfrage ist abgelaufen. Fordere eine neue an.",
  NETWORK_MISMATCH: "Wallet und Anfrage verwenden nicht dasselbe freigegebene Netzwerk.",
  INVALID_REQUEST: "Die Itemanfrage ist ungültig oder gehört zu einem anderen Zweck.",
  GRANT_UNAVAILABLE: "Entsperre die Wallet und verwende eine Version mit unabhängig eingerichteter Item-Registry.",
  GRANT_CANCELLED: "Wallet, Netzwerk, Fenster oder Freigabe wurden geändert. Starte neu.",
  NATIVE_UNSUPPORTED: "Diese Itemfreigabe ist nur im Web-Popup verfügbar. Native App-Handoffs sind nicht unterstützt.",
};

const en: Record<ItemGrantTextKey, string> = {
  title: "Authorize item use",
  intro: "This is a separate item authorization. Signing in to a game does not grant this permission.",
  language: "Language / Sprache",
  game: "Game",
  origin: "Requesting game origin",
  service: "State service",
  account: "Account to share",
  asset: "Item",
  budget: "Maximum wear",
  consume: "Consumption permitted",
  expires: "Grant valid until",
  network: "Full network identity",
  rules: "Registered game rules",
  details: "Complete data to sign",
  share: "Share account for this request",
  sign: "Sign reviewed item grant",
  deny: "Deny",
  yes: "Yes",
  no: "No",
  waitingAccount: "Only after your consent.",
  waitingGrant: "No concrete grant received yet.",
  global: "I understand: wear and consumption persist across supported games and owner changes.",
  consuming: "I explicitly allow this item to be consumed within this grant.",
  warning:
    "This grant sends no transaction and transfers no NFT. It permits the named game to apply wear and, if approved, consumption until expiry. Closing the window or signing out does not revoke a signed grant. The service checks actual ownership; this display is not ownership proof.",
  waiting: "Waiting for a separate item request.",
  sharePhase: "Review the game, service and network before sharing your account.",
  sharing: "Checking independently configured wallet trust and network.",
  grant: "Account shared. Waiting for the concrete grant.",
  signPhase: "Review wear, consumption and expiry; acknowledge the effects separately.",
  signing: "Rechecking the wallet and signing this purpose once.",
  complete: "Item grant delivered. It remains effective until expiry.",
  cancelled: "No item grant delivered.",
  USER_REJECTED: "You denied the request.",
  GRANT_EXPIRED: "This request expired. Request a new one.",
  NETWORK_MISMATCH: "The wallet and request do not use the same approved network.",
  INVALID_REQUEST: "The item request is invalid or belongs to another purpose.",
  GRANT_UNAVAILABLE: "Unlock the wallet and use a build with independently configured item-registry trust.",
  GRANT_CANCELLED: "The wallet, network, window or review changed. Start again.",
  NATIVE_UNSUPPORTED: "This item-grant transport is Web-popup only. Native app handoffs are unsupported.",
};

export const itemGrantTexts: Readonly<Record<ItemGrantLanguage, Readonly<Record<ItemGrantTextKey, string>>>> = Object.freeze({
  de: Object.freeze(de),
  en: Object.freeze(en),
});

/** The table of a language; a value without a table falls back to German. */
export function itemGrantTextTable(language: unknown): Readonly<Record<ItemGrantTextKey, string>> {
  return language === "en" ? itemGrantTexts.en : itemGrantTexts.de;
}
