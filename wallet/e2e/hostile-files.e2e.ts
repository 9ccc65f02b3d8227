// Hostile files picked in the web page, in Chromium: the encrypted keystore import and the reward
// artifact inspection. Each ends with one clear status line, nothing stored and no markup run.
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Wallet, encryptKeystoreJson } from "ethers";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveDist, watchPageProblems, type DistServer } from "./support/browser";

const PASSWORD = "correct horse battery";
const UNLOCK_FAILED = "UNLOCK_FAILED: Password or encrypted keystore is invalid";
const KDF_REFUSED = "KEYSTORE_KDF_UNSUPPORTED: Encrypted keystore asks for a key derivation beyond the supported cost";
const TOO_LARGE = "Encrypted backup must be at most 256 KiB";
const NONE_PICKED = "Bitte zuerst eine verschlüsselte Sicherungsdatei auswählen";
const KEYSTORE_KEY = "qor.wallet.keystore.v1";

let server: DistServer;
let browser: Browser;
let page: Page;
let problems: string[];
let work: string;
let keystore: string;

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "qor-hostile-files-"));
  const key = Wallet.createRandom();
  keystore = await encryptKeystoreJson({ address: key.address, privateKey: key.privateKey }, PASSWORD, { scrypt: { N: 1024 } });
  server = await serveDist();
  browser = await launchChromium();
  page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(10_000);
  problems = watchPageProblems(page);
  await page.goto(`${server.origin}index.html#wallet-overview`);
  await page.click('[data-tab="keystore"]');
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  rmSync(work, { recursive: true, force: true });
});

const status = () => page.locator("#status").textContent();

async function clearStatus(): Promise<void> {
  await page.evaluate(() => {
    document.getElementById("status")!.textContent = "";
  });
}

/** A keystore whose scrypt parameters are changed, the rest as the library wrote it. */
function withKdf(change: (params: Record<string, unknown>) => void): string {
  const data = JSON.parse(keystore);
  change(data.Crypto.kdfparams);
  return JSON.stringify(data);
}

describe("encrypted keystore import from a picked file", () => {
  const utf8 = (text: string) => Buffer.from(text, "utf8");
  it.each<[string, () => Buffer | string, string]>([
    ["an empty file", () => Buffer.alloc(0), NONE_PICKED],
    ["binary bytes that are no UTF-8", () => Buffer.from([0xff, 0xfe, 0x00, 0x80, 0xc3, 0x28]), UNLOCK_FAILED],
    ["markup instead of JSON", () => utf8('<img src=x onerror="document.title=1">'), UNLOCK_FAILED],
    ["__proto__ and constructor members around no keystore", () => utf8('{"__proto__":{"crypto":{"kdf":"scrypt"}},"constructor":{"prototype":1}}'), UNLOCK_FAILED],
    ["100,000 levels of nesting", () => utf8("[".repeat(100_000) + "]".repeat(100_000)), UNLOCK_FAILED],
    ["scrypt n 2^40", () => utf8(withKdf((p) => (p.n = 2 ** 40))), KDF_REFUSED],
    ["scrypt p 2^30", () => utf8(withKdf((p) => (p.p = 2 ** 30))), KDF_REFUSED],
    ["scrypt n as a text of 400 digits", () => utf8(withKdf((p) => (p.n = "9".repeat(400)))), KDF_REFUSED],
    ["scrypt dklen 2^31", () => utf8(withKdf((p) => (p.dklen = 2 ** 31))), UNLOCK_FAILED],
    ["a duplicate Crypto member whose last copy asks n 2^40", () => utf8(keystore.replace(/\}$/, `,"Crypto":${JSON.stringify(JSON.parse(withKdf((p) => (p.n = 2 ** 40))).Crypto)}}`)), KDF_REFUSED],
    ["a keystore of another version", () => utf8(JSON.stringify({ ...JSON.parse(keystore), version: 4, Crypto: undefined, crypto: { kdf: "argon2id" } })), UNLOCK_FAILED],
    ["a valid keystore padded past 256 KiB", () => utf8(keystore + " ".repeat(256 * 1024)), TOO_LARGE],
  ])("%s", async (_name, make, expected) => {
    await clearStatus();
    await page.setInputFiles("#keystore-form [name=keystore]", { name: "backup.json", mimeType: "application/json", buffer: Buffer.from(make()) });
    await page.fill("#keystore-form [name=password]", PASSWORD);
    await page.click("#keystore-form button[type=submit]");
    await expect.poll(status, { timeout: 20_000 }).toBe(expected);
    expect(await page.evaluate((key) => localStorage.getItem(key), KEYSTORE_KEY)).toBeNull();
    expect(await page.evaluate(() => document.title)).not.toBe("1");
  });

  it("a 1 GiB file is refused by its size without being read", async () => {
    const path = join(work, "huge.json");
    writeFileSync(path, "");
    truncateSync(path, 1024 ** 3);
    await clearStatus();
    await page.setInputFiles("#keystore-form [name=keystore]", path);
    await page.fill("#keystore-form [name=password]", PASSWORD);
    await page.click("#keystore-form button[type=submit]");
    await expect.poll(status, { timeout: 20_000 }).toBe(TOO_LARGE);
  });

  it("a keystore with a byte-order mark imports, and its text is kept without the mark", async () => {
    await clearStatus();
    await page.setInputFiles("#keystore-form [name=keystore]", { name: "backup.json", mimeType: "application/json", buffer: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(keystore)]) });
    await page.fill("#keystore-form [name=password]", PASSWORD);
    await page.click("#keystore-form button[type=submit]");
    await expect.poll(status, { timeout: 20_000 }).toBe("Verschlüsselter Keystore importiert.");
    expect(await page.evaluate((key) => localStorage.getItem(key), KEYSTORE_KEY)).toBe(keystore);
    expect(problems).toEqual([]);
  });
});

describe("reward artifact file", () => {
  // The file's own checks (size, JSON) come before anything else; the artifact's content is checked
  // only on an approved network, which this offline build has not.
  it.each<[string, () => Buffer, string]>([
    ["an empty file", () => Buffer.alloc(0), "Reward-Artefakt ist kein gültiges JSON"],
    ["binary bytes", () => Buffer.from([0xff, 0x00, 0xfe]), "Reward-Artefakt ist kein gültiges JSON"],
    ["a file over 5 MB", () => Buffer.alloc(5 * 1024 * 1024 + 1, 0x20), "Reward-Artefakt überschreitet 5 MB"],
  ])("%s", async (_name, make, expected) => {
    await page.goto(`${server.origin}index.html#wallet-rewards`);
    await clearStatus();
    await page.setInputFiles("#reward-artifact", { name: "epoch.json", mimeType: "application/json", buffer: make() });
    await page.click("#inspect-reward");
    await expect.poll(async () => (await status())?.slice(0, expected.length), { timeout: 20_000 }).toBe(expected);
  });
});
