// Hostile mining service answers reach the host's own block miner started from the real window: each
// session ends with the worker error of the answer it met and "stopped" for "worker-error", within the
// request cap, and the host goes on answering its commands. The service is a small loopback server here.
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { recordMiningEvents, startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const CHAIN = "qor-hostile-1";
const GENESIS = `0x${"ab".repeat(32)}`;
const status = (state: Record<string, unknown> = {}) =>
  JSON.stringify({ enabled: true, state: { genesisHash: GENESIS, lastHeight: 0, ...state } });
// A template that passes the identity check, so the height is the first thing looked at.
const template = (members: Record<string, unknown> = {}) =>
  JSON.stringify({
    schema: "qor-mining-template/v1",
    algorithm: "sha256d/v1",
    id: `0x${"22".repeat(32)}`,
    chainId: CHAIN,
    genesisHash: GENESIS,
    height: "1",
    parentHash: `0x${"33".repeat(32)}`,
    transactionsHash: `0x${"44".repeat(32)}`,
    target: `0x${"ff".repeat(32)}`,
    ...members,
  });

type Handler = (response: ServerResponse) => void;
const send = (code: number, body: string, headers: Record<string, string> = {}): Handler => (response) => {
  response.writeHead(code, { "content-type": "application/json", ...headers });
  response.end(body);
};
// A byte every 20 ms of an answer that would take minutes: it never ends within a request's time.
const drip: Handler = (response) => {
  const body = `"${"a".repeat(16_000)}"`;
  response.writeHead(200, { "content-type": "application/json", "content-length": String(body.length) });
  let sent = 0;
  const timer = setInterval(() => (sent < body.length ? response.write(body[sent++]) : clearInterval(timer)), 20);
  response.on("close", () => clearInterval(timer));
};

interface Scenario {
  status?: Handler;
  template: Handler;
  message: string;
}

const scenarios: Array<[string, Scenario]> = [
  ["oversized", { template: send(200, `"${"a".repeat(20_000)}"`), message: "Mining API response exceeds limit" }],
  ["dripping", { template: drip, message: "Mining API response failed" }],
  ["redirect", { template: send(302, "{}", { location: "/v1/mining/elsewhere" }), message: "Mining API returned HTTP 302" }],
  ["html", { template: send(200, "<html>ok</html>", { "content-type": "text/html" }), message: "Invalid mining API response" }],
  ["two values", { template: send(200, `${template()} {}`), message: "Invalid mining API response" }],
  // The JSON library's lexer takes a NUL byte for the end of the text; the client refuses it.
  ["NUL after a template", { template: send(200, `${template()}\u0000{}`), message: "Invalid mining API response" }],
  ["NUL after a status", { status: send(200, `${status()}\u0000 x`), template: send(200, template()), message: "Invalid mining API response" }],
  ["deep", { template: send(200, `${"[".repeat(8_000)}${"]".repeat(8_000)}`), message: "Invalid native mining template" }],
  ["tenth member", { template: send(200, template({ extra: "1" })), message: "Invalid native mining template" }],
  ["height above 2^63 - 1", { template: send(200, template({ height: "9223372036854775808" })), message: "Invalid mining height" }],
  ["height 0", { template: send(200, template({ height: "0" })), message: "Invalid mining height" }],
  // Of two members with one name the later counts, so a sound first one cannot cover a bad second one.
  ["repeated schema", { template: send(200, template({ schema: "x" }).replace("{", '{"schema":"qor-mining-template/v1",')), message: "Mining template identity mismatch" }],
  ["committed height 2^64", { status: send(200, status().replace('"lastHeight":0', '"lastHeight":18446744073709551616')), template: send(200, template()), message: "Invalid committed mining height" }],
  ["committed height -0", { status: send(200, status().replace('"lastHeight":0', '"lastHeight":-0')), template: send(200, template()), message: "Invalid committed mining height" }],
  ["genesis in other case", { status: send(200, status({ genesisHash: `0x${"AB".repeat(32)}` })), template: send(200, template()), message: "Expected hybrid mining state is unavailable" }],
];

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("hostile mining service answers in the desktop window", () => {
  let window: DesktopSession;
  let server: Server;
  let current: Scenario = scenarios[0]![1];
  let apiUrl = "";

  beforeAll(async () => {
    if (!existsSync(walletBinary)) throw new Error(`the desktop host is not built: ${walletBinary}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    server = createServer((request: IncomingMessage, response: ServerResponse) => {
      if (request.url === "/v1/mining/status") (current.status ?? send(200, status()))(response);
      else if (request.url === "/v1/mining/template") current.template(response);
      else send(404, "{}")(response);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    apiUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    window = await startDesktopSession();
    await window.navigate(walletPage);
    await recordMiningEvents(window);
  });
  afterAll(async () => {
    await window?.quit();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
  });

  const invoke = (command: string, args: unknown) =>
    window.executeAsync<{ value?: unknown; failure?: unknown }>(
      `const done = arguments[arguments.length - 1];
       invokeCommand(arguments[0], arguments[1]).then((value) => done({ value }), (failure) => done({ failure }));`,
      command,
      args,
    );

  it("ends each session with the worker error of the answer it met and keeps answering", async () => {
    const seen: Array<[string, unknown]> = [];
    for (const [index, [row, scenario]] of scenarios.entries()) {
      current = scenario;
      const sessionId = `hostile-${index}`;
      const started = Date.now();
      const answer = await invoke("mining_start", {
        config: { sessionId, consent: true, apiUrl, chainId: CHAIN, genesisHash: GENESIS,
          payout: "0x8ba1f109551bD432803012645Ac136ddd64DBA72", cpuPercent: 5, maxDurationMs: 60_000 },
      });
      expect(answer, row).toEqual({ value: null });
      let events: Array<{ type: string; sessionId: string }> = [];
      while (Date.now() - started < 10_000 && !events.some((e) => e.type === "stopped")) {
        await new Promise((resolve) => setTimeout(resolve, 100));
        events = (await window.execute<Array<{ type: string; sessionId: string }>>("return window.miningEvents")).filter(
          (e) => e.sessionId === sessionId,
        );
      }
      seen.push([row, events]);
    }
    expect(seen).toEqual(
      scenarios.map(([row, { message }], index) => [row, [
        { type: "started", sessionId: `hostile-${index}` },
        { type: "worker-error", message, sessionId: `hostile-${index}` },
        { type: "stopped", reason: "worker-error", sessionId: `hostile-${index}` },
      ]]),
    );

    const keystore = JSON.stringify({ version: 3, address: "0x0123456789abcdef0123456789abcdef01234567",
      crypto: { cipher: "aes-128-ctr", ciphertext: "ab".repeat(32), cipherparams: { iv: "cd".repeat(16) },
        kdf: "scrypt", kdfparams: { n: 131072 }, mac: "ef".repeat(32) } });
    expect(await invoke("keystore_save", { json: keystore })).toEqual({ value: null });
    expect(await invoke("keystore_load", {})).toEqual({ value: keystore });
    expect(await invoke("keystore_clear", {})).toEqual({ value: null });
  });
});
