// @vitest-environment happy-dom
// @vitest-environment-options {"url": "qor://localhost/index.html"}
// The page's start-up in the desktop shell, with the shell's bridge played by a fake native store.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeAll, describe, expect, it, vi } from "vitest";

const markup = readFileSync(resolve(import.meta.dirname, "../../index.html"), "utf8");
const bodyStart = markup.indexOf(">", markup.indexOf("<body")) + 1;
const body = markup.slice(bodyStart, markup.lastIndexOf("</body>")).replace(/<script[\s\S]*?<\/script>/g, "");

const calls: string[] = [];
let stored: string | null = null;
let pickAnswer: unknown = null;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const settle = () => new Promise((done) => setTimeout(done, 20));

beforeAll(async () => {
  document.body.innerHTML = body;
  document.body.className = "wallet-app";
  localStorage.setItem("qor.wallet.rpc", "http://127.0.0.1:8545");
  localStorage.setItem("qor.contributor.url", "http://127.0.0.1:8790");
  localStorage.setItem("qor.reward-feed.url", "https://feed.example/");
  Object.assign(globalThis, {
    __QOR_DESKTOP_SHELL__: true,
    invokeCommand: async (name: string, args: Record<string, unknown> = {}) => {
      calls.push(name);
      switch (name) {
        case "keystore_load":
          return stored;
        case "keystore_save":
          stored = args.json as string;
          return null;
        case "keystore_clear":
          stored = null;
          return null;
        case "keystore_pick":
          return pickAnswer;
        case "keystore_export":
          return true;
        default:
          throw `no command ${name}`;
      }
    },
  });
  await import("../../src/main.ts");
  await vi.waitFor(() => expect(byId("lock-state").textContent).toBe("Kein Wallet"));
});

describe("start-up in the desktop shell", () => {
  it("drops a saved loopback node address and applies no loopback defaults", () => {
    expect(byId<HTMLInputElement>("rpc-url").value).toBe("");
    expect(byId<HTMLInputElement>("rpc-url").placeholder).toBe("Netzwerkverbindung noch nicht eingerichtet");
    expect(byId<HTMLInputElement>("contributor-url").value).toBe("");
    expect(byId<HTMLInputElement>("reward-feed-url").value).toBe("https://feed.example/");
    expect(byId<HTMLInputElement>("mining-api").value).toBe("");
    expect(byId<HTMLInputElement>("mining-chain").value).toBe("");
    expect(localStorage.getItem("qor.wallet.rpc")).toBe("http://127.0.0.1:8545");
  });

  it("adapts the page to the desktop", () => {
    const file = (byId<HTMLFormElement>("keystore-form").elements.namedItem("keystore") as HTMLInputElement);
    expect([file.hidden, file.disabled, file.required]).toEqual([true, true, false]);
    expect(byId("pick-native-keystore").hidden).toBe(false);
    expect(byId("native-keystore-selection").hidden).toBe(false);
    expect(byId("web-wallet-updates").hidden).toBe(true);
    expect(byId("web-wallet-update-link").hidden).toBe(true);
    expect(byId("offline-notice").hidden).toBe(true);
    expect(byId("desktop-runtime").textContent).toBe("Native Desktop-Oberfläche erkannt. Sicherung und Wiederherstellung erfolgen im Wallet-Bereich.");
    expect(document.querySelector("main")!.firstElementChild!.id).toBe("desktop-start");
    expect(byId("network-identity-status").textContent).toBe(
      "Netzwerk nicht eingerichtet. Verwende für Netzwerkfunktionen eine Wallet-Version für dein freigegebenes Netzwerk.",
    );
    expect(calls).toContain("keystore_load");
  });

  it("a cancelled pick shows its text and leaves no picked backup behind", async () => {
    pickAnswer = '{"address":"00"}';
    byId<HTMLButtonElement>("pick-native-keystore").click();
    await settle();
    expect(byId("native-keystore-selection").textContent).toBe("Verschlüsselte Sicherung ausgewählt.");
    pickAnswer = null;
    byId<HTMLButtonElement>("pick-native-keystore").click();
    await settle();
    expect(byId("native-keystore-selection").textContent).toBe("");
    expect(byId("status").textContent).toBe("Dateiauswahl abgebrochen.");
    const form = byId<HTMLFormElement>("keystore-form");
    (form.elements.namedItem("password") as HTMLInputElement).value = "whatever";
    form.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    expect(byId("status").textContent).toBe("Bitte zuerst eine verschlüsselte Sicherungsdatei auswählen");
  });

  it("creates a wallet into the native store and backs it up through the native dialog", async () => {
    const form = byId<HTMLFormElement>("create-form");
    (form.elements.namedItem("password") as HTMLInputElement).value = "correct horse battery";
    (form.elements.namedItem("confirm") as HTMLInputElement).value = "correct horse battery";
    form.dispatchEvent(new Event("submit", { cancelable: true }));
    await vi.waitFor(() => expect(byId("lock-state").textContent).toBe("Entsperrt"), { timeout: 20_000 });
    expect(JSON.parse(stored!).address).toMatch(/^[0-9a-f]{40}$/);
    expect(calls).toContain("keystore_save");
    expect(byId<HTMLDialogElement>("recovery-dialog").open).toBe(true);
    byId<HTMLButtonElement>("export-keystore").click();
    await vi.waitFor(() => expect(byId("status").textContent).toBe("Verschlüsselter Keystore gespeichert. Das Passwort separat sichern."));
    expect(calls.at(-1)).toBe("keystore_export");
  });
});
