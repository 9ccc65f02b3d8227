// Every native command called from the real window with hostile arguments in well-formed calls: wrong
// types per member, extra members, strings of a MiB, NUL and lone surrogates, numbers at ±2^63 and
// floats where integers belong, and the mining commands in quick alternation. Each call is answered with
// the command's own text (a call longer than a bridge message may be with the malformed-call text), and
// the keystore commands keep working afterwards. Under a fresh acceptance nonce, in the keyring of
// scripts/with-services.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  fakeMiningServiceBinary,
  startFakeMiningService,
  stopFakeMiningService,
  type FakeMiningService,
} from "../support/fake-mining-service.ts";
import { shapedKeystore } from "../support/shaped-keystore.ts";
import { recordMiningEvents, startDesktopSession, walletBinary, walletPage, type DesktopSession } from "../support/webkit-driver.ts";

const dialogTool = join(walletBinary, "..", "qor-x11-dialog");
const OPEN_TITLE = "Verschlüsselte Wallet-Sicherung öffnen";
const keystore = shapedKeystore("hostile-arguments");

type Answer = { value?: unknown; error?: unknown } | "no answer";

// Values written as page expressions, so NULs, lone surrogates and MiB strings are made in the page itself.
// A MiB reaches the command; 5 MiB is more than a bridge message may hold (2 MiB).
const huge = `"x".repeat(1 << 20)`;
const oversized = `"x".repeat(5 << 20)`;
const lone = `"a\\ud800"`;
const wrongTypes: Array<[string, string]> = [
  ["2 ** 63", "integer `9223372036854776000`"],
  ["-(2 ** 63)", "floating point `-9223372036854776000.0`"],
  ["1.5", "floating point `1.5`"],
  ["true", "boolean `true`"],
  ["null", "null"],
  ["[]", "sequence"],
  ["({})", "map"],
];
const argumentError = (member: string, command: string, reason: string) =>
  `invalid args \`${member}\` for command \`${command}\`: ${reason}`;
const notAString = (member: string, command: string, described: string) =>
  argumentError(member, command, `invalid type: ${described}, expected a string`);
const malformed = { error: "Malformed command call" };

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("command arguments in the desktop window", () => {
  let window: DesktopSession;
  let service: FakeMiningService;

  beforeAll(async () => {
    for (const binary of [walletBinary, dialogTool, fakeMiningServiceBinary]) {
      if (!existsSync(binary)) throw new Error(`not built: ${binary}`);
    }
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    service = await startFakeMiningService();
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
    if (service) await stopFakeMiningService(service);
  });

  /** Calls `command` with the arguments the page expression gives; a call unanswered after 10 s is "no answer". */
  const call = async (command: string, argsExpression = "({})"): Promise<Answer> =>
    (
      await window.executeAsync<{ answer: Answer }>(
        `const [command, done] = arguments;
         const args = (${argsExpression});
         const timer = setTimeout(() => done({ answer: "no answer" }), 10000);
         invokeCommand(command, args).then(
           (value) => { clearTimeout(timer); done({ answer: { value } }); },
           (error) => { clearTimeout(timer); done({ answer: { error } }); });`,
        command,
      )
    ).answer;

  const config = (members: Record<string, string> = {}) => {
    const base: Record<string, string> = {
      sessionId: JSON.stringify(`args-${randomBytes(4).toString("hex")}`),
      consent: "true",
      apiUrl: JSON.stringify(service.apiUrl),
      chainId: JSON.stringify(service.chainId),
      genesisHash: JSON.stringify(service.genesisHash),
      payout: JSON.stringify("0x8ba1f109551bD432803012645Ac136ddd64DBA72"),
      cpuPercent: "5",
      maxDurationMs: "60000",
    };
    return `({ config: { ${Object.entries({ ...base, ...members }).map(([k, v]) => `${JSON.stringify(k)}: ${v}`).join(", ")} } })`;
  };

  it("answers the keystore commands' texts for every hostile argument and keeps the store working", async () => {
    const rows: Array<[string, string, Answer]> = [
      ...wrongTypes.map(([value, described]): [string, string, Answer] => [
        "keystore_save", `({ json: ${value} })`, { error: notAString("json", "keystore_save", described) }]),
      ...wrongTypes.map(([value, described]): [string, string, Answer] => [
        "keystore_export", `({ json: ${value} })`, { error: notAString("json", "keystore_export", described) }]),
      ["keystore_save", `({ Json: ${JSON.stringify(keystore)} })`,
        { error: argumentError("json", "keystore_save", "command keystore_save missing required key json") }],
      ["keystore_save", `({ json: ${huge} })`, { error: "Encrypted keystore must be at most 2048 UTF-8 bytes" }],
      ["keystore_save", `({ json: "\\u0000" })`, { error: "Invalid encrypted keystore JSON" }],
      ["keystore_save", `({ json: ${JSON.stringify(keystore)}.replace("hostile", "host\\u0000ile") })`, { error: "Invalid encrypted keystore JSON" }],
      ["keystore_save", `({ json: ${lone} })`, malformed],
      ["keystore_save", `({ json: ${JSON.stringify(keystore)}, extra: ${lone} })`, malformed],
      ["keystore_export", `({ json: ${huge} })`, { error: "Encrypted backup must be at most 256 KiB" }],
      ["keystore_save", `({ json: ${oversized} })`, malformed],
      ["keystore_export", `({ json: ${oversized} })`, malformed],
      ["keystore_export", `({ json: "\\u0000" })`, { error: "Invalid encrypted backup JSON" }],
      ["keystore_export", `({ json: ${lone} })`, malformed],
      ["keystore_load", `({ json: ${lone} })`, malformed],
      ["keystore_clear", `[${lone}]`, malformed],
      // Nothing above reached the store.
      ["keystore_load", `${huge}`, { value: null }],
      // Members a command does not take are ignored, however large or odd.
      ["keystore_save", `({ json: ${JSON.stringify(keystore)}, extra: ${huge}, n: 2 ** 63, z: "\\u0000" })`, { value: null }],
      ["keystore_load", `({ json: 2 ** 63, big: ${huge} })`, { value: keystore }],
      ["keystore_save", `({ json: ${JSON.stringify(keystore)}.replace("hostile", "\\ud83d\\ude00") })`, { value: null }],
      ["keystore_load", `[1, "\\u0000"]`, { value: keystore.replace("hostile", "\u{1F600}") }],
      ["keystore_save", `({ json: ${JSON.stringify(keystore)} })`, { value: null }],
    ];
    const seen: Array<[string, string, Answer]> = [];
    for (const [command, args] of rows) seen.push([command, args.slice(0, 120), await call(command, args)]);
    expect(seen).toEqual(rows.map(([command, args, answer]) => [command, args.slice(0, 120), answer]));

    // The pick dialog takes no arguments: hostile ones change nothing, and a cancel answers null.
    const cancelled = promisify(execFile)(dialogTool, ["cancel", OPEN_TITLE], { timeout: 120_000 });
    await window.execute(
      `window.pickAnswer = null;
       invokeCommand("keystore_pick", { json: 2 ** 63, path: "/etc/passwd\\u0000", big: ${huge} })
         .then((value) => (window.pickAnswer = { value }), (error) => (window.pickAnswer = { error }));`,
    );
    await cancelled;
    for (let i = 0; i < 100 && (await window.execute("return window.pickAnswer")) === null; i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    expect(await window.execute("return window.pickAnswer")).toEqual({ value: null });

    expect(await call("keystore_load", `({ json: ${lone} })`)).toEqual(malformed);
    expect(await call("keystore_load")).toEqual({ value: keystore });
    expect(await call("keystore_clear", `({ json: ${huge} })`)).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: null });
  });

  it("answers the mining commands' texts for every hostile member and never starts a session for one", async () => {
    const start = (reason: string) => ({ error: argumentError("config", "mining_start", reason) });
    const rows: Array<[string, string, Answer]> = [
      ["mining_start", "({})", { error: argumentError("config", "mining_start", "command mining_start missing required key config") }],
      ["mining_start", `({ config: "x" })`, start('invalid type: string "x", expected struct MiningConfig')],
      ["mining_start", `({ config: [] })`, start("invalid length 0, expected struct MiningConfig with 8 elements")],
      ["mining_start", config({ sessionId: "2 ** 63" }), start("invalid type: integer `9223372036854776000`, expected a string")],
      ["mining_start", config({ consent: `"true"` }), start('invalid type: string "true", expected a boolean')],
      ["mining_start", config({ consent: "1" }), start("invalid type: integer `1`, expected a boolean")],
      ["mining_start", config({ apiUrl: "null" }), start("invalid type: null, expected a string")],
      ["mining_start", config({ chainId: "42801" }), start("invalid type: integer `42801`, expected a string")],
      ["mining_start", config({ genesisHash: "[]" }), start("invalid type: sequence, expected a string")],
      ["mining_start", config({ payout: "({})" }), start("invalid type: map, expected a string")],
      ["mining_start", config({ cpuPercent: "2 ** 63" }), start("invalid value: integer `9223372036854776000`, expected u8")],
      ["mining_start", config({ cpuPercent: "-(2 ** 63)" }), start("invalid type: floating point `-9223372036854776000.0`, expected u8")],
      ["mining_start", config({ cpuPercent: "256" }), start("invalid value: integer `256`, expected u8")],
      ["mining_start", config({ cpuPercent: "-1" }), start("invalid value: integer `-1`, expected u8")],
      ["mining_start", config({ cpuPercent: "5.5" }), start("invalid type: floating point `5.5`, expected u8")],
      ["mining_start", config({ cpuPercent: `"5"` }), start('invalid type: string "5", expected u8')],
      ["mining_start", config({ maxDurationMs: "-(2 ** 63)" }), start("invalid type: floating point `-9223372036854776000.0`, expected u64")],
      ["mining_start", config({ maxDurationMs: "2 ** 64" }), start("invalid type: floating point `18446744073709552000.0`, expected u64")],
      ["mining_start", config({ maxDurationMs: "-1" }), start("invalid value: integer `-1`, expected u64")],
      ["mining_start", config({ maxDurationMs: "60000.5" }), start("invalid type: floating point `60000.5`, expected u64")],
      ["mining_start", config({ extra: "1" }), start(
        "unknown field `extra`, expected one of `sessionId`, `consent`, `apiUrl`, `chainId`, `genesisHash`, `payout`, `cpuPercent`, `maxDurationMs`")],
      // Decoded, then refused by the configuration check.
      ["mining_start", config({ maxDurationMs: "2 ** 63" }), { error: "Explicit consent and bounded mining limits are required" }],
      ["mining_start", config({ cpuPercent: "0" }), { error: "Explicit consent and bounded mining limits are required" }],
      ["mining_start", config({ apiUrl: huge }), { error: "Invalid mining API" }],
      ["mining_start", config({ apiUrl: `"http://127.0.0.1\\u0000:1/"` }), { error: "Invalid mining API" }],
      ["mining_start", config({ apiUrl: `"file:///etc/passwd"` }), { error: "Mining API requires HTTPS or loopback HTTP without credentials or path" }],
      ["mining_start", config({ sessionId: huge }), { error: "Invalid mining session or chain identity" }],
      ["mining_start", config({ sessionId: `"a\\u0000b"` }), { error: "Invalid mining session or chain identity" }],
      ["mining_start", config({ chainId: huge }), { error: "Invalid mining session or chain identity" }],
      ["mining_start", config({ genesisHash: huge }), { error: "Invalid fixed-size mining hex value" }],
      ["mining_start", config({ payout: huge }), { error: "Invalid fixed-size mining hex value" }],
      ["mining_start", config({ payout: `"0x" + "\\u0000".repeat(40)` }), { error: "Noncanonical mining hex value" }],
      ["mining_start", config({ chainId: lone }), malformed],
      ["mining_start", config({ payout: `"0x8ba1f109551bD432803012645Ac136ddd64DB\\udc00"` }), malformed],
      ["mining_stop", "({})", { error: argumentError("sessionId", "mining_stop", "command mining_stop missing required key sessionId") }],
      ...wrongTypes.map(([value, described]): [string, string, Answer] => [
        "mining_stop", `({ sessionId: ${value} })`, { error: notAString("sessionId", "mining_stop", described) }]),
      ["mining_stop", `({ sessionId: ${huge} })`, { error: "Invalid mining session" }],
      ["mining_stop", `({ sessionId: "a\\u0000b" })`, { error: "Invalid mining session" }],
      ["mining_stop", `({ sessionId: "" })`, { error: "Invalid mining session" }],
      ["mining_stop", `({ sessionId: ${lone} })`, malformed],
      ["mining_stop", `({ sessionId: "quiet", extra: ${huge} })`, { value: null }],
      ["mining_stop", `({ sessionId: "quiet", extra: ${oversized} })`, malformed],
    ];
    await recordMiningEvents(window);
    const seen: Array<[string, string, Answer]> = [];
    for (const [command, args] of rows) seen.push([command, args.slice(0, 160), await call(command, args)]);
    expect(seen).toEqual(rows.map(([command, args, answer]) => [command, args.slice(0, 160), answer]));
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await window.execute("return window.miningEvents")).toEqual([]);
  });

  it("answers every start and stop in quick alternation and is left with no session running", async () => {
    const ids = Array.from({ length: 12 }, (_, i) => `alternate-${i}`);
    const answers = await window.executeAsync<Array<{ value?: unknown; error?: unknown }>>(
      `const [ids, base, done] = arguments;
       const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
       const calls = [];
       for (const id of ids) {
         calls.push(settle(invokeCommand("mining_start", { config: { ...base, sessionId: id } })));
         calls.push(settle(invokeCommand("mining_stop", { sessionId: id })));
       }
       // Then in a chain: each start is answered, and the next start goes out with the stop of the one before.
       Promise.all(calls).then(async (burst) => {
         const chain = [];
         let previous = null;
         for (const id of ids.map((id) => id + "-chained")) {
           const start = settle(invokeCommand("mining_start", { config: { ...base, sessionId: id } }));
           const stop = previous && settle(invokeCommand("mining_stop", { sessionId: previous }));
           chain.push(await start);
           if (stop) chain.push(await stop);
           previous = id;
         }
         chain.push(await settle(invokeCommand("mining_stop", { sessionId: previous })));
         done([...burst, ...chain]);
       });`,
      ids,
      {
        consent: true,
        apiUrl: service.apiUrl,
        chainId: service.chainId,
        genesisHash: service.genesisHash,
        payout: "0x8ba1f109551bD432803012645Ac136ddd64DBA72",
        cpuPercent: 50,
        maxDurationMs: 120_000,
      },
    );
    const allowed = [
      JSON.stringify({ value: null }),
      JSON.stringify({ error: "Native miner is already running" }),
      JSON.stringify({ error: "Native mining start was cancelled or suspended" }),
    ];
    expect(answers).toHaveLength(ids.length * 4);
    for (const answer of answers) expect(allowed).toContain(JSON.stringify(answer));
    // The chain's first start found nothing running.
    expect(answers[ids.length * 2]).toEqual({ value: null });

    // Every session that started has stopped for the user, without a worker error.
    type MiningEvent = { type: string; sessionId: string; reason?: string };
    let events: MiningEvent[] = [];
    let started = new Set<string>();
    for (let i = 0; i < 100; i++) {
      events = await window.execute<MiningEvent[]>("return window.miningEvents");
      started = new Set(events.filter((e) => e.type === "started").map((e) => e.sessionId));
      if ([...started].every((id) => events.some((e) => e.sessionId === id && e.type === "stopped"))) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    expect(started.size).toBeGreaterThan(0);
    for (const id of started) {
      const own = events.filter((e) => e.sessionId === id);
      expect(own.at(-1), id).toEqual({ type: "stopped", reason: "user", sessionId: id });
      expect(own.map((e) => e.type), id).not.toContain("worker-error");
    }

    // Nothing is left running: a fresh session starts, mines and stops.
    expect(await call("mining_start", config({ sessionId: `"after-alternation"`, cpuPercent: "50" }))).toEqual({ value: null });
    expect(await call("mining_stop", `({ sessionId: "after-alternation" })`)).toEqual({ value: null });
    const own = (await window.execute<Array<{ type: string; sessionId: string }>>("return window.miningEvents")).filter(
      (e) => e.sessionId === "after-alternation",
    );
    expect(own.at(-1)).toEqual({ type: "stopped", reason: "user", sessionId: "after-alternation" });

    expect(await call("keystore_save", `({ json: ${JSON.stringify(keystore)} })`)).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: keystore });
    expect(await call("keystore_clear")).toEqual({ value: null });
  });

  it("answers the update commands as without arguments, whatever arguments they are given", async () => {
    const hostile = [`({ x: ${huge}, n: 2 ** 63, f: 1.5, z: "\\u0000" })`, `[${huge}]`, `"\\u0000"`, "-(2 ** 63)"];
    const expected: Record<string, Answer> = {
      update_status: { value: { enabled: false, installSupported: false, journal: null, target: "windows-x86_64" } },
      update_download: { error: "Check and select an update first" },
      update_save: { error: "Check and download an update first" },
      update_check: { error: "Updates are not configured in this build" },
      update_install: { error: "Start updates from a registered current-user Windows installation" },
      update_recover: { error: "Start updates from a registered current-user Windows installation" },
      update_health: { value: false },
    };
    for (const args of hostile) {
      const seen: Record<string, Answer> = {};
      for (const command of Object.keys(expected)) seen[command] = await call(command, args);
      expect(seen, args).toEqual(expected);
    }
    for (const command of Object.keys(expected)) expect(await call(command, `({ x: ${lone} })`), command).toEqual(malformed);
    expect(await call("keystore_load")).toEqual({ value: null });
  });
});
