// The bridge against hostile pages in the real window: a document of another origin never gets into the
// window (so it cannot call in the local page's name), and malformed raw messages are refused while the
// host keeps running. Under a fresh acceptance nonce, in the keyring of scripts/with-services, with the
// test host whose URI launcher only records what the window hands to the browser.
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { shapedKeystore } from "../support/shaped-keystore.ts";
import { invokeInPage, startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const keystore = shapedKeystore("foreign");
const handoffHost = join(dirname(walletBinary), "qor-browser-handoff-host");

// A foreign document that reports what it was given, and one that leaves for a local address and, in the
// same turn and for a while after, tries to save a keystore with whatever bridge it has.
function foreignPage(target: string | null): string {
  return `<!doctype html><html><body><script>
    window.seen = { invoke: typeof window.invokeCommand, listen: typeof window.listenEvent,
      flag: typeof window.isDesktopShell, desktop: window.__QOR_DESKTOP_SHELL__ === true,
      handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qor) };
    const target = ${JSON.stringify(target)};
    if (target) {
      const save = () => { try { window.invokeCommand("keystore_save", { json: ${JSON.stringify(keystore)} }).catch(() => {}); } catch {} };
      location.href = target;
      for (let i = 0; i < 20; i += 1) save();
      setInterval(save, 1);
    }
  </script></body></html>`;
}

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("bridge in the desktop window", () => {
  let window: DesktopSession;
  let server: Server;
  let foreign = "";
  let logDir = "";
  const requests: string[] = [];

  beforeAll(async () => {
    if (!existsSync(handoffHost)) throw new Error(`the test host is not built: ${handoffHost}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    server = createServer((request, response) => {
      requests.push(request.url ?? "");
      const url = new URL(request.url ?? "/", "http://127.0.0.1");
      // A slow answer keeps a navigation here under way for a while.
      const delay = url.pathname === "/slow" ? 1000 : 0;
      setTimeout(() => {
        response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
        response.end(foreignPage(url.searchParams.get("to")));
      }, delay);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    foreign = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    logDir = mkdtempSync(join(tmpdir(), "qor-handoff-"));
    window = await startDesktopSession({ binary: handoffHost, args: [`--handoff-log=${join(logDir, "handoff.log")}`] });
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
    if (logDir) rmSync(logDir, { recursive: true, force: true });
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
  });

  const call = (command: string, args: unknown = {}) => invokeInPage(window, command, args);

  it("never lets a document of another origin into the window, so none calls in the wallet's name", async () => {
    const port = (server.address() as AddressInfo).port;
    expect(await call("keystore_load")).toEqual({ value: null });
    for (const target of [`${foreign}/plain`, `${foreign}/hop?to=${encodeURIComponent(walletPage)}`, `http://qor.localhost:${port}/slow`]) {
      // Left from the local page by the page itself, so the driver waits for no load.
      await window.execute("window.qorStillHere = true; const to = arguments[0]; setTimeout(() => { location.href = to; }, 0);", target);
      await new Promise((r) => setTimeout(r, 1500));
      expect(await window.currentUrl(), target).toBe(walletPage);
      expect(await window.execute("return [window.qorStillHere === true, typeof invokeCommand];"), target).toEqual([true, "function"]);
      expect(await call("keystore_load"), target).toEqual({ value: null });
    }
    expect(requests).toEqual([]);
    expect(readFileSync(join(logDir, "handoff.log"), "utf8").trim().split("\n")).toHaveLength(3);
  });

  it("refuses hostile raw messages with the existing texts and keeps running", async () => {
    const deep = "[".repeat(1 << 20);
    const messages: Array<[string, number | null, string]> = [
      ["1", null, "Malformed command call"],
      ["[]", null, "Malformed command call"],
      ["null", null, "Malformed command call"],
      ['"keystore_load"', null, "Malformed command call"],
      ["{", null, "Malformed command call"],
      ['{"command":"keystore_load"}', null, "Malformed command call"],
      ...['null', '"7"', "true", "1.5", "[7]", '{"n":7}'].map(
        (id): [string, null, string] => [`{"id":${id},"command":"keystore_load"}`, null, "Malformed command call"],
      ),
      ['{"id":101}', 101, "Malformed command call"],
      ['{"id":102,"command":["keystore_load"]}', 102, "Malformed command call"],
      // Refused for its text, a call is still answered under the id it gave first.
      [`{"id":103,"command":"keystore_save","args":${deep}`, 103, "Malformed command call"],
      [`{"id":104,"command":"keystore_save","args":${"[".repeat(64)}${"]".repeat(64)}}`, 104, "Malformed command call"],
      ...['1', '"x"', "true", "null", "[]", "[1]"].map((args, i): [string, number, string] => [
        `{"id":${110 + i},"command":"plugin:event|listen","args":${args}}`,
        110 + i,
        "Invalid event subscription",
      ]),
      ...['1', '"x"', "true", "null", "[]"].map((args, i): [string, number, string] => [
        `{"id":${120 + i},"command":"keystore_save","args":${args}}`,
        120 + i,
        "invalid args `json` for command `keystore_save`: command keystore_save missing required key json",
      ]),
      ['{"id":130,"command":"mining_stop","args":1}', 130,
        "invalid args `sessionId` for command `mining_stop`: command mining_stop missing required key sessionId"],
      // A NUL byte, which the JSON library's lexer takes for the end of the text: the save before it must
      // not happen (the store is still empty below).
      [`{"id":140,"command":"keystore_save","args":{"json":${JSON.stringify(keystore)}}}\u0000 x {`, 140, "Malformed command call"],
      ['{"id":141,"command":"keystore_load"}\u0000', 141, "Malformed command call"],
    ];
    const answers = await window.executeAsync<string[]>(
      `const [messages, done] = arguments;
       const answers = [];
       document.addEventListener("qor-bridge:answer", (e) => answers.push(e.detail));
       for (const text of messages) document.dispatchEvent(new CustomEvent("qor-bridge:call", { detail: text }));
       setTimeout(() => done(answers), 1500);`,
      messages.map(([text]) => text),
    );
    // The page's own start-up calls (ids from 1) may answer in the same second; they are not counted.
    const received = answers
      .map((a) => JSON.parse(a) as { id: number | null; ok: boolean; text: string })
      .filter((a) => a.id === null || a.id > 100);
    expect(received).toHaveLength(messages.length);
    for (const [text, id, error] of messages) {
      const match = received.find((a) => a.id === id && a.text === error);
      expect(match, text.slice(0, 80)).toBeDefined();
      expect(match?.ok).toBe(false);
    }
    expect(await call("plugin:event|listen", [])).toEqual({ error: "Invalid event subscription" });
    // The host is still there and its store still answers.
    expect(await call("keystore_load")).toEqual({ value: null });
    expect(await call("keystore_save", { json: keystore })).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: keystore });
    expect(await call("keystore_clear")).toEqual({ value: null });
  });
});
