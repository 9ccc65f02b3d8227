// @vitest-environment happy-dom
// Checks the real wallet page's markup: ids, names, constraints and initial states that the page's
// handlers, the browser's form validation and the navigation rely on.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { createWalletNavigation, walletPages } from "../src/page/navigation";

const html = readFileSync(resolve(import.meta.dirname, "..", "index.html"), "utf8");
const page = new DOMParser().parseFromString(html, "text/html");

const squash = (text: string | null | undefined) => (text ?? "").replace(/\s+/g, " ").trim();

function one(selector: string): HTMLElement {
  const found = page.querySelectorAll<HTMLElement>(selector);
  expect(found.length, selector).toBe(1);
  return found[0]!;
}

// The visible name of a field: its label's text before the field.
function labelText(field: Element): string {
  const label = field.closest("label");
  if (!label) return "(no label)";
  let text = "";
  for (const node of label.childNodes) {
    if (node === field || node.contains(field)) break;
    text += node.textContent ?? "";
  }
  return squash(text);
}

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; " +
  "connect-src 'self' http://127.0.0.1:8545 http://localhost:8545 http://127.0.0.1:8790 http://localhost:8790 " +
  "http://127.0.0.1:8791 http://localhost:8791 http://127.0.0.1:8800 http://localhost:8800 https:; " +
  "worker-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'";

describe("document head", () => {
  it("carries the meta policy, manifest, icon, title and the main module in order", () => {
    expect(page.documentElement.getAttribute("lang")).toBe("de");
    const head = [...page.head.children].map((element) => {
      const name = element.tagName.toLowerCase();
      if (name === "meta") return `meta ${element.getAttribute("charset") ?? element.getAttribute("name") ?? element.getAttribute("http-equiv")}`;
      if (name === "link") return `link ${element.getAttribute("rel")}`;
      return name;
    });
    expect(head).toEqual([
      "meta utf-8",
      "meta viewport",
      "meta theme-color",
      "meta Content-Security-Policy",
      "link manifest",
      "link icon",
      "title",
      "script",
    ]);
    expect(one('meta[name="viewport"]').getAttribute("content")).toBe("width=device-width, initial-scale=1.0");
    expect(one('meta[name="theme-color"]').getAttribute("content")).toBe("#0b1114");
    expect(squash(one('meta[http-equiv="Content-Security-Policy"]').getAttribute("content"))).toBe(POLICY);
    expect(one('link[rel="manifest"]').getAttribute("href")).toBe("./manifest.webmanifest");
    expect(one('link[rel="icon"]').getAttribute("href")).toBe("./qor-icon.svg");
    expect(one('link[rel="icon"]').getAttribute("type")).toBe("image/svg+xml");
    expect(page.title).toBe("QOR Wallet");
    expect(one("head script").getAttribute("type")).toBe("module");
    expect(page.body.className).toBe("wallet-app");
    expect(page.querySelectorAll("body script, style, [style]").length).toBe(0);
  });
});

describe("frame", () => {
  it("has the route links in sidebar order with fragments, texts and the current mark on the overview", () => {
    const links = [...page.querySelectorAll<HTMLAnchorElement>("#wallet-primary-navigation [data-wallet-route]")];
    expect(links.map((link) => [link.getAttribute("data-wallet-route"), link.getAttribute("href"), squash(link.textContent)])).toEqual([
      ["overview", "#wallet-overview", "Übersicht"],
      ["transfer", "#wallet-transfer", "Transfer"],
      ["staking", "#wallet-staking", "Staking"],
      ["nfts", "#wallet-nfts", "NFTs"],
      ["rewards", "#wallet-rewards", "Rewards"],
      ["mining", "#wallet-mining", "Mining"],
      ["settings", "#wallet-settings", "Einstellungen"],
    ]);
    expect(links.map((link) => link.getAttribute("aria-current"))).toEqual(["page", null, null, null, null, null, null]);
    expect(page.querySelectorAll("[data-wallet-route] svg.nav-icon").length).toBe(7);
    const nav = one("#wallet-primary-navigation");
    expect(nav.lastElementChild?.id).toBe("marketplace-mobile-link");
    for (const go of page.querySelectorAll("[data-wallet-go]")) {
      expect(go.getAttribute("href")).toBe(`#wallet-${go.getAttribute("data-wallet-go")}`);
    }
  });

  it.each<[string, Record<string, string | null>, string, boolean?]>([
    [".skip-link", { href: "#wallet-workspace" }, "Zum Wallet-Inhalt"],
    ["aside.wallet-sidebar", { "aria-label": "Wallet-Bereiche" }, ""],
    [".wallet-brand", { href: "#wallet-overview", "data-wallet-go": "overview", "aria-label": "QOR Wallet · Übersicht" }, "QOR Wallet Qorvane Coin"],
    [".wallet-brand img", { src: "./qor-icon.svg", alt: "", width: "40", height: "40" }, ""],
    ["#environment-label", { class: "environment-label", "data-environment": "production" }, "Produktion"],
    [
      "#wallet-menu-toggle",
      { class: "wallet-menu-toggle secondary", type: "button", "aria-controls": "wallet-primary-navigation", "aria-expanded": "false" },
      "Bereiche",
    ],
    [".navigation-label", {}, "Dein Workspace"],
    ["#wallet-primary-navigation", { class: "wallet-navigation", "aria-label": "Hauptnavigation" }, ""],
    ["#marketplace-mobile-link", { class: "mobile-marketplace-link", "data-marketplace-link": "" }, "NFT-Marketplace ↗"],
    [".sidebar-footer [data-marketplace-link]", {}, "NFT-Marketplace ↗"],
    [".sidebar-footer [data-marketplace-status]", { class: "hint", role: "status" }, "", true],
    [".workspace-heading .eyebrow", {}, "QOR / Dein Wallet"],
    ["#wallet-view-title", { tabindex: "-1" }, "Übersicht"],
    ["#wallet-view-description", { class: "workspace-description" }, "Dein Wallet und die nächsten Schritte auf einen Blick."],
    ["#lock-state", { class: "badge" }, "Kein Wallet"],
    [
      "#web-wallet-update-link",
      { class: "wallet-update-access", href: "./update.html", title: "Aktuelle Oberfläche laden; gespeicherte Wallet bleibt erhalten" },
      "Wallet aktualisieren ↗",
    ],
    ["#web-update-notice", { class: "web-update-notice", role: "status", "aria-live": "polite" }, "Neue Wallet-Version verfügbar Die aktuelle Version ist bereit. Jetzt aktualisieren", true],
    ["#web-update-reload", { type: "button" }, "Jetzt aktualisieren"],
    ["details.wallet-network-summary", { open: null }, "Netzwerk Netzwerkdetails in den Einstellungen prüfen. Details Netzwerk in den Einstellungen verwalten →"],
    ["#network-identity-status", { role: "status" }, "Netzwerkdetails in den Einstellungen prüfen."],
    [".wallet-network-summary [data-wallet-go]", { "data-wallet-go": "settings" }, "Netzwerk in den Einstellungen verwalten →"],
    [
      "#offline-notice",
      { class: "wallet-offline-notice hint", role: "status" },
      "Offline: Entsperren und Backup-Export bleiben verfügbar. Für Chain-Abfragen, Transaktionen und Mining ist eine Verbindung erforderlich.",
      true,
    ],
    ["main#wallet-workspace", { tabindex: "-1" }, ""],
    ["#wallet-locked-view", { class: "card locked-view", "aria-labelledby": "wallet-locked-title" }, "", true],
    ["#wallet-locked-title", {}, "Bereit, wenn du es bist."],
    ["#wallet-locked-view .button-link", { "data-wallet-go": "overview" }, "Zur Wallet-Übersicht →"],
    ["#status", { class: "status", "aria-live": "polite" }, ""],
    ["dialog#recovery-dialog", { open: null }, ""],
    ["#recovery-phrase", {}, ""],
    ["#close-recovery", { type: "button", disabled: "" }, "Verstanden"],
  ])("%s", (selector, attributes, text, hidden = false) => {
    const element = one(selector);
    for (const [name, value] of Object.entries(attributes)) expect(element.getAttribute(name), `${selector} ${name}`).toBe(value);
    if (text) expect(squash(element.textContent)).toBe(text);
    expect(element.hasAttribute("hidden")).toBe(hidden);
  });

  it("hides decorative arrows from assistive technology", () => {
    const arrows = [...page.querySelectorAll("span")].filter((span) => ["↗", "→"].includes(squash(span.textContent)));
    expect(arrows.length).toBeGreaterThan(10);
    for (const arrow of arrows) expect(arrow.getAttribute("aria-hidden")).toBe("true");
  });

  it("keeps the workspace containers in their fixed order with their initial states", () => {
    const main = one("main#wallet-workspace");
    expect(main.parentElement?.className).toBe("wallet-workspace");
    const describeChild = (child: Element) => [
      child.tagName.toLowerCase(),
      child.id || `.${child.className.split(" ").join(".")}`,
      child.getAttribute("data-wallet-page"),
      child.hasAttribute("hidden"),
    ];
    expect([...main.children].map(describeChild)).toEqual([
      ["section", "game-login-panel", null, true],
      ["section", "item-grant-panel", null, true],
      ["section", ".card.network-card", "settings", true],
      ["div", "wallet-entry-layout", "overview", false],
      ["section", "wallet-locked-view", null, true],
      ["div", "wallet-panel", null, true],
      ["div", ".settings-updates", "settings", true],
      ["div", ".mining-layout", "mining", true],
      ["output", "status", null, false],
    ]);
    expect([...one("#wallet-entry-layout").children].map((child) => child.id || child.className)).toEqual([
      "legacy-keystore-panel",
      "onboarding",
      "unlock-panel",
      "overview-intro",
    ]);
    expect(one("#wallet-entry-layout").getAttribute("data-wallet-entry")).toBe("true");
    expect([...one("#wallet-panel").children].map((child) => [child.getAttribute("data-wallet-page"), child.className])).toEqual([
      ["overview", "wallet-dashboard"],
      ["transfer", "card transaction-card"],
      ["staking", "card"],
      ["rewards", "card rewards-card"],
      ["nfts", "card"],
      ["settings", "card custody-card"],
    ]);
    expect([...page.querySelectorAll(".settings-updates > section")].map((card) => [card.id, card.hasAttribute("hidden")])).toEqual([
      ["web-wallet-updates", true],
      ["native-updates", true],
    ]);
    expect([...page.querySelectorAll(".mining-layout > section")].map((card) => card.className)).toEqual(["card mining", "card contributor"]);
    expect(page.body.lastElementChild?.id).toBe("recovery-dialog");
  });

  it("passes the navigation's start-up check and renders the overview", () => {
    const controller = createWalletNavigation({ document: page, window });
    expect(controller.current).toBe("overview");
    expect(page.getElementById("wallet-view-title")?.textContent).toBe(walletPages.overview.title);
    controller.destroy();
  });
});

describe("controls", () => {
  it("gives every id once, puts every field inside a label and uses no for attribute", () => {
    const ids = [...page.querySelectorAll("[id]")].map((element) => element.id);
    expect(ids.length).toBe(new Set(ids).size);
    expect(page.querySelectorAll("label[for]").length).toBe(0);
    for (const field of page.querySelectorAll("input, select, textarea")) {
      expect(labelText(field) !== "(no label)" || field.closest("label") !== null, field.outerHTML).toBe(true);
      // The item-grant panel fills its copy texts itself before it shows.
      const label = field.closest("label");
      if (!label?.querySelector("[data-item-grant-copy]")) expect(squash(label?.textContent), field.outerHTML).not.toBe("");
    }
    for (const button of page.querySelectorAll("button")) {
      expect(button.getAttribute("type"), button.outerHTML).toMatch(/^(button|submit)$/);
    }
  });

  // [field, label text before it, attributes (null: absent), initial value]
  it.each<[string, string, Record<string, string | null>, string?]>([
    ["#rpc-url", "QOR JSON-RPC", { type: "text", inputmode: "url" }],
    ["#create-form [name=password]", "Neues Passwort (mindestens 12 Zeichen)", { type: "password", minlength: "12", autocomplete: "new-password", required: "" }],
    ["#create-form [name=confirm]", "Passwort wiederholen", { type: "password", minlength: "12", autocomplete: "new-password", required: "" }],
    ["#mnemonic-form [name=mnemonic]", "Recovery Phrase", { rows: "4", autocomplete: "off", spellcheck: "false", required: "" }],
    ["#mnemonic-form [name=password]", "Neues Passwort", { type: "password", minlength: "12", autocomplete: "new-password", required: "" }],
    ["#keystore-form [name=keystore]", "Verschlüsselter JSON-Keystore", { type: "file", accept: "application/json,.json", required: "", hidden: null }],
    ["#keystore-form [name=password]", "Keystore-Passwort", { type: "password", autocomplete: "current-password", required: "", minlength: null }],
    ["#unlock-form [name=password]", "Passwort", { type: "password", autocomplete: "current-password", required: "", minlength: null }],
    ["#send-form [name=recipient]", "Empfängeradresse", { type: "text", autocomplete: "off", spellcheck: "false", required: "" }, ""],
    ["#send-form [name=amount]", "Betrag in QOR", { type: "number", min: "0", step: "0.000000000000000001", required: "" }, ""],
    ["#staking-form [name=validator]", "Validator (qorvaloper)", { type: "text", autocomplete: "off", spellcheck: "false", required: "" }],
    ["#staking-form [name=amount]", "Betrag in QOR", { type: "number", min: "0", step: "0.000000000000000001", required: "" }, ""],
    ["#governance-form [name=proposalId]", "Proposal-ID", { type: "number", min: "1", step: "1", inputmode: "numeric", required: "" }, ""],
    ["#governance-form [name=voteOption]", "Stimme", { required: "" }, "yes"],
    ["#governance-form [name=metadata]", "Optionale öffentliche Vote-Metadaten", { type: "text", maxlength: "512", placeholder: "ipfs://… oder kurze Begründung" }, ""],
    ["#reward-feed-url", "Reward-Feed", { type: "text", inputmode: "url", spellcheck: "false" }],
    ["#reward-feed-fingerprint", "Erwarteter Feed-Key-Fingerprint (für externe Services Pflicht)", { placeholder: "sha256:…", autocomplete: "off", spellcheck: "false" }],
    ["#reward-feed-results", "Gefundene Reward-Epochen", {}],
    ["#reward-artifact", "Reward-Epoch-Artefakt (JSON, maximal 5 MB)", { type: "file", name: "artifact", accept: "application/json,.json", required: null }],
    ["#reward-relayer-url", "Gasloser Reward-Relayer", { type: "text", inputmode: "url", spellcheck: "false" }],
    ["#items-address", "GameItems-Contract", { type: "text", placeholder: "0x…", autocomplete: "off", spellcheck: "false" }, ""],
    ["#marketplace-address", "Marketplace-Contract", { type: "text", placeholder: "0x…", autocomplete: "off", spellcheck: "false" }, ""],
    ["#inventory-catalog", "Inventar-Katalog", { type: "text", inputmode: "url", spellcheck: "false" }],
    ["#nft-gateway", "HTTPS-IPFS-Gateway (für ipfs://-Metadaten)", { type: "text", inputmode: "url", spellcheck: "false" }, ""],
    ["#nft-form [name=tokenId]", "NFT Token-ID", { type: "text", inputmode: "numeric", pattern: "[0-9]+", required: "" }],
    ["#nft-transfer-form [name=tokenId]", "Token-ID", { type: "text", inputmode: "numeric", pattern: "[0-9]+", required: "" }, ""],
    ["#nft-transfer-form [name=quantity]", "Menge", { type: "text", inputmode: "numeric", pattern: "[1-9][0-9]*", required: "" }, "1"],
    ["#nft-transfer-form [name=recipient]", "Empfänger", { placeholder: "0x…", autocomplete: "off", spellcheck: "false", required: "" }, ""],
    ["#listing-form [name=tokenId]", "Token-ID für Verkauf", { inputmode: "numeric", pattern: "[0-9]+", required: "" }, ""],
    ["#listing-form [name=quantity]", "Menge", { inputmode: "numeric", pattern: "[1-9][0-9]*", required: "" }, ""],
    ["#listing-form [name=unitPrice]", "Preis je NFT in QOR", { inputmode: "decimal", placeholder: "0.25", required: "" }, ""],
    ["#listing-form [name=expiresAt]", "Angebot gültig bis", { type: "datetime-local", required: "" }, ""],
    ["#purchase-form [name=listingId]", "Angebots-ID", { inputmode: "numeric", pattern: "[1-9][0-9]*", required: "" }, ""],
    ["#purchase-form [name=quantity]", "Kaufmenge", { inputmode: "numeric", pattern: "[1-9][0-9]*", required: "" }, "1"],
    ["#item-grant-language", "Sprache / Language", {}, "de"],
    ["#mining-api", "Mining-API", { type: "text", inputmode: "url", spellcheck: "false" }],
    ["#mining-chain", "Erwartete Cosmos Chain-ID", { spellcheck: "false" }, "qor-devnet-1"],
    ["#mining-genesis", "Geprüfter Genesis-Fingerprint", { placeholder: "0x… (32 Bytes)", autocomplete: "off", spellcheck: "false" }],
    ["#mining-payout", "Öffentliche Auszahlungsadresse (leer: dieses Wallet)", { placeholder: "0x… (20 Bytes)", autocomplete: "off", spellcheck: "false" }, ""],
    ["#mining-cpu", "CPU-Zeit eines Workers (5–50 %)", { type: "number", min: "5", max: "50" }, "20"],
    ["#mining-minutes", "Automatisches Ende (1–15 Minuten)", { type: "number", min: "1", max: "15" }, "5"],
    ["#contributor-url", "Contributor-Service", { inputmode: "url", spellcheck: "false" }],
    ["#contributor-fingerprint", "Erwarteter Schlüssel-Fingerprint (für externe Services Pflicht)", { placeholder: "sha256:…", autocomplete: "off", spellcheck: "false" }],
    ["#cpu-percent", "Maximale CPU-Zeit:", { type: "range", min: "5", max: "50" }, "20"],
    ["#max-minutes", "Automatisches Ende:", { type: "range", min: "1", max: "15" }, "5"],
  ])("%s", (selector, label, attributes, value) => {
    const field = one(selector) as HTMLInputElement;
    expect(labelText(field)).toBe(label);
    for (const [name, expected] of Object.entries(attributes)) expect(field.getAttribute(name), name).toBe(expected);
    if (value !== undefined) expect(field.value).toBe(value);
  });

  it("pre-fills the staking form with a valid qorvaloper address", () => {
    const validator = (one("#staking-form [name=validator]") as HTMLInputElement).value;
    expect(validator).toMatch(/^qorvaloper1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{38}$/);
    expect(bech32Valid(validator)).toBe(true);
  });

  it("lists the vote options and the review languages in order", () => {
    const options = (selector: string) => [...page.querySelectorAll<HTMLOptionElement>(`${selector} option`)].map((option) => [option.value, option.textContent]);
    expect(options("[name=voteOption]")).toEqual([["yes", "Ja"], ["abstain", "Enthaltung"], ["no", "Nein"], ["no_with_veto", "Nein mit Veto"]]);
    expect(options("#item-grant-language")).toEqual([["de", "Deutsch"], ["en", "English"]]);
    expect(options("#reward-feed-results")).toEqual([]);
  });

  // [button, text, type, class, disabled, hidden]
  it.each<[string, string, "button" | "submit", string, boolean, boolean]>([
    ["#save-rpc", "RPC übernehmen", "button", "", false, false],
    ["#export-legacy-keystore", "Browser-Sicherung exportieren", "button", "", false, false],
    ["#clear-legacy-keystore", "Gesicherte Browserkopie entfernen", "button", "", false, false],
    ["#create-form button", "Wallet sicher erzeugen", "submit", "", false, false],
    ["#mnemonic-form button", "Phrase importieren", "submit", "", false, false],
    ["#pick-native-keystore", "Sicherungsdatei auswählen", "button", "", false, true],
    ["#keystore-form button[type=submit]", "Keystore importieren", "submit", "", false, false],
    ["#unlock-form button", "Nur für diese Sitzung entsperren", "submit", "", false, false],
    ["#lock-wallet", "Sperren", "button", "secondary", false, false],
    ["#refresh-balance", "Guthaben aktualisieren", "button", "", false, false],
    ["#send-form button", "Transaktion prüfen und senden", "submit", "", false, false],
    ["#refresh-delegation", "Delegation laden", "button", "secondary", false, false],
    ["#delegate-qor", "QOR delegieren", "submit", "", false, false],
    ["#undelegate-qor", "Unbonding starten", "button", "secondary", false, false],
    ["#load-proposal", "Vorschlag laden", "button", "secondary", false, false],
    ["#submit-vote", "Stimme prüfen und abgeben", "submit", "", false, false],
    ["#discover-rewards", "Meine Rewards automatisch suchen", "button", "secondary", false, false],
    ["#inspect-reward", "Proof und Epoch prüfen", "button", "secondary", false, false],
    ["#claim-reward", "Claim selbst bezahlen", "submit", "", true, false],
    ["#relay-reward", "Gaslos via Relayer claimen", "button", "secondary", true, false],
    ["#load-inventory", "Meine NFTs laden", "button", "", false, false],
    ["#inventory-next", "Weitere NFTs", "button", "secondary", true, false],
    ["#nft-form button", "NFT-Bestand laden", "submit", "", false, false],
    ["#approve-marketplace", "Marketplace freigeben", "button", "", false, false],
    ["#revoke-marketplace", "Freigabe widerrufen", "button", "secondary", false, false],
    ["#nft-transfer-form button", "NFT übertragen", "submit", "", false, false],
    ["#listing-form button", "Verkaufsangebot erstellen", "submit", "", false, false],
    ["#load-listing", "Angebot prüfen", "button", "secondary", false, false],
    ["#buy-listing", "Kauf prüfen und bestätigen", "submit", "", true, false],
    ["#cancel-listing", "Eigenes Angebot stornieren", "button", "secondary", false, false],
    ["#load-proceeds", "Verkaufserlöse laden", "button", "secondary", false, false],
    ["#withdraw-proceeds", "Verkaufserlöse abholen", "button", "", false, false],
    ["#export-keystore", "Verschlüsselten Keystore exportieren", "button", "secondary", false, false],
    ["#delete-wallet", "Lokales Wallet löschen", "button", "danger", false, false],
    ["#game-login-share", "Adresse für dieses Spiel freigeben", "button", "", true, false],
    ["#game-login-sign", "Diese Anmeldung signieren", "button", "", true, false],
    ["#game-login-deny", "Anmeldung ablehnen", "button", "secondary", false, false],
    ["#item-grant-share", "Adresse für diese Anfrage teilen", "button", "", true, false],
    ["#item-grant-sign", "Geprüfte Itemfreigabe signieren", "button", "", true, false],
    ["#item-grant-deny", "Ablehnen", "button", "secondary", false, false],
    ["#check-update", "Nach Updates suchen", "button", "secondary", false, false],
    ["#download-update", "Geprüftes Update laden", "button", "", true, false],
    ["#save-update", "Installationspaket speichern", "button", "", true, false],
    ["#install-update", "Wallet schließen und installieren", "button", "", true, true],
    ["#recover-update", "Vorherige Version wiederherstellen", "button", "secondary", true, true],
    ["#start-mining", "Block-Mining starten", "button", "", true, false],
    ["#stop-mining", "Sofort stoppen", "button", "secondary", true, false],
    ["#start-contributor", "Rechenauftrag starten", "button", "", true, false],
    ["#stop-contributor", "Sofort stoppen", "button", "secondary", true, false],
  ])("%s", (selector, text, type, className, disabled, hidden) => {
    const button = one(selector) as HTMLButtonElement;
    expect(squash(button.textContent)).toBe(text);
    expect(button.getAttribute("type")).toBe(type);
    expect(button.className).toBe(className);
    expect(button.hasAttribute("disabled")).toBe(disabled);
    expect(button.hasAttribute("hidden")).toBe(hidden);
  });

  it("holds the buttons that act without validation inside the forms they read", () => {
    expect(one("#undelegate-qor").closest("form")?.id).toBe("staking-form");
    expect(one("#refresh-delegation").closest("form")?.id).toBe("staking-form");
    expect(one("#load-proposal").closest("form")?.id).toBe("governance-form");
    expect(one("#load-listing").closest("form")?.id).toBe("purchase-form");
    expect(one("#cancel-listing").closest("form")?.id).toBe("purchase-form");
    expect(one("#buy-listing").closest("form")?.id).toBe("purchase-form");
    expect(one("#claim-reward").closest("form")?.id).toBe("reward-form");
    expect(one("#delegate-qor").closest("form")?.id).toBe("staking-form");
    expect(one("#pick-native-keystore").closest("label")).toBe(one("#keystore-form [name=keystore]").closest("label"));
    expect(one("#native-keystore-selection").closest("label")).toBe(one("#keystore-form [name=keystore]").closest("label"));
  });

  it("starts the onboarding on the create tab with one form shown", () => {
    const tabs = [...page.querySelectorAll<HTMLButtonElement>("#onboarding .tabs button")];
    expect(tabs.map((tab) => [tab.getAttribute("data-tab"), squash(tab.textContent), tab.getAttribute("aria-label"), tab.className])).toEqual([
      ["create", "Erstellen", "Neue Wallet erstellen", "tab active"],
      ["mnemonic", "Phrase", "Wallet mit Recovery Phrase importieren", "tab"],
      ["keystore", "Keystore", "Wallet mit Keystore importieren", "tab"],
    ]);
    expect([...page.querySelectorAll("[data-panel]")].map((form) => [form.id, form.getAttribute("data-panel"), form.hasAttribute("hidden")])).toEqual([
      ["create-form", "create", false],
      ["mnemonic-form", "mnemonic", true],
      ["keystore-form", "keystore", true],
    ]);
  });

  it.each<[string, string, boolean?]>([
    ["#game-login-origin", "–"],
    ["#game-login-game", "–"],
    ["#game-login-network", "–"],
    ["#game-login-account", "Noch nicht geteilt."],
    ["#game-login-expires", "–"],
    ["#game-login-message", "Noch keine Anmeldungsnachricht."],
    ["#game-login-status", ""],
    ["#item-grant-review-heading", "Itembenutzung freigeben"],
    ["#item-grant-status", ""],
    ["#item-grant-game", "—"],
    ["#item-grant-origin", "—"],
    ["#item-grant-service", "—"],
    ["#item-grant-account", "—"],
    ["#item-grant-asset", "—"],
    ["#item-grant-budget", "—"],
    ["#item-grant-consume", "—"],
    ["#item-grant-expiry", "—"],
    ["#item-grant-network", "—"],
    ["#item-grant-rules", "—"],
    ["#item-grant-typed", "—"],
    ["#item-grant-consent", "", true],
    ["#item-grant-consume-row", "", true],
    ["#native-keystore-selection", "", true],
    ["#wallet-balance", "–"],
    ["#wallet-address", "–"],
    ["#delegated-balance", "–"],
    ["#governance-proposal", "Noch kein Governance-Vorschlag geladen."],
    ["#reward-feed-results-label", "Gefundene Reward-Epochen", true],
    ["#reward-details", "Noch kein Reward-Artefakt geprüft."],
    ["#nft-inventory", ""],
    ["#nft-details", "Noch kein NFT geladen."],
    ["#nft-metadata", ""],
    ["#listing-details", "Noch kein Angebot geladen."],
    ["#marketplace-proceeds", "Verkaufserlöse noch nicht geladen."],
    ["#legacy-keystore-panel", "", true],
    ["#unlock-panel", "", true],
    ["#onboarding", ""],
    ["#update-detail", "Noch keine neuere Version geprüft."],
    ["#mining-state", "Aus"],
    ["#mining-metrics", "Noch kein Block-Mining gestartet."],
    ["#contributor-state", "Aus"],
    ["#cpu-output", "20 %"],
    ["#minutes-output", "5 Minuten"],
    ["#contributor-metrics", "Noch kein Job gestartet."],
  ])("%s starts as %j", (selector, text, hidden = false) => {
    const element = one(selector);
    if (text || element.children.length === 0) expect(squash(element.textContent)).toBe(text);
    expect(element.hasAttribute("hidden")).toBe(hidden);
  });

  it("marks the checkboxes unticked", () => {
    for (const id of ["recovery-confirm", "item-grant-global", "item-grant-consuming", "mining-consent", "contributor-consent"]) {
      const box = one(`#${id}`) as HTMLInputElement;
      expect([box.type, box.checked]).toEqual(["checkbox", false]);
    }
    expect(squash(one("#recovery-confirm").closest("label.consent")?.textContent)).toBe(
      "Ich habe die Phrase offline und in der richtigen Reihenfolge gesichert.",
    );
  });

  it("carries the item-grant copy keys, sign twice", () => {
    const keys = [...page.querySelectorAll("#item-grant-panel [data-item-grant-copy]")].map((element) => element.getAttribute("data-item-grant-copy"));
    expect(new Set(keys)).toEqual(
      new Set(["title", "intro", "language", "game", "origin", "service", "account", "asset", "budget", "consume", "expires", "warning", "network", "rules", "details", "sign", "global", "consuming", "share", "deny"]),
    );
    expect(keys.filter((key) => key === "sign").length).toBe(2);
    expect(keys.length).toBe(21);
    expect(one("#item-grant-panel legend").getAttribute("data-item-grant-copy")).toBe("sign");
    for (const id of ["item-grant-network", "item-grant-rules", "item-grant-typed"]) {
      const block = one(`#${id}`);
      expect(block.getAttribute("tabindex")).toBe("0");
      expect(block.closest("details")?.hasAttribute("open")).toBe(false);
    }
  });

  it("lists the quick links of the introduction and the dashboard", () => {
    const quick = (selector: string) =>
      [...page.querySelectorAll(`${selector} a`)].map((link) => [link.getAttribute("data-wallet-go"), squash(link.querySelector("span")?.textContent), squash(link.querySelector("strong")?.textContent)]);
    expect(quick(".overview-intro .overview-quick-links")).toEqual([
      ["transfer", "Coins bewegen", "Transfer ↗"],
      ["nfts", "Digitale Sammlung", "NFTs ↗"],
      ["settings", "Deine Verbindung", "Einstellungen ↗"],
    ]);
    expect(quick(".dashboard-quick-links")).toEqual([
      ["transfer", "QOR senden", "Transfer ↗"],
      ["staking", "Am Netzwerk teilnehmen", "Staking ↗"],
      ["nfts", "Items verwalten", "NFTs ↗"],
      ["rewards", "Ansprüche prüfen", "Rewards ↗"],
    ]);
  });
});

// bech32 checksum (BIP-173), enough to know the example validator is well formed.
function bech32Valid(text: string): boolean {
  const charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const split = text.lastIndexOf("1");
  const hrp = text.slice(0, split);
  const data = [...text.slice(split + 1)].map((char) => charset.indexOf(char));
  const values = [...[...hrp].map((c) => c.charCodeAt(0) >> 5), 0, ...[...hrp].map((c) => c.charCodeAt(0) & 31), ...data];
  const generators = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3];
  let check = 1;
  for (const value of values) {
    const top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ value;
    generators.forEach((generator, bit) => {
      if ((top >> bit) & 1) check ^= generator;
    });
  }
  return check === 1 && !data.includes(-1);
}
