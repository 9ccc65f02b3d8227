// Bridge messages are bounded in the real window: an oversized message or one with too many values is
// refused with the malformed-call text while the host's resident memory stays near its start (read from
// /proc), event names and listeners are bounded, and a long command name is not echoed whole. The host
// answers its keystore commands afterwards. Under a fresh acceptance nonce, in the keyring of
// scripts/with-services.
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { shapedKeystore } from "../support/shaped-keystore.ts";
import { invokeInPage, startDesktopSession, walletPage, waitForPage, type DesktopSession } from "../support/webkit-driver.ts";

const keystore = shapedKeystore("bounds");
// The shell's bound on one relayed message, in characters of its text.
const messageBound = 2 * 1024 * 1024;
const MiB = 1024 * 1024;
const malformed = "Malformed command call";
// The answer to a call that finds too much of the page's call data still waiting for answers.
const busy = "Too much command data waiting for answers";

interface Memory {
  rss: number;
  hwm: number;
}

function memory(pid: number): Memory {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const bytes = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1]) * 1024;
  return { rss: bytes("VmRSS"), hwm: bytes("VmHWM") };
}

const mib = (bytes: number) => (bytes / MiB).toFixed(1);
const growth = (bytes: number) => (bytes < 0 ? "" : "+") + mib(bytes);

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("bounded bridge messages in the desktop window", () => {
  let window: DesktopSession;

  beforeAll(async () => {
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    window = await startDesktopSession();
    await window.navigate(walletPage);
    await waitForPage(window, "return typeof invokeCommand;", "function");
  });
  afterAll(async () => {
    await window?.quit();
  });

  const call = (command: string, args: unknown = {}) => invokeInPage(window, command, args);

  // Runs `script` (it builds the arguments in the page, so they never pass the driver) as one call and
  // gives its answer with the host's resident memory before, its peak during, and after.
  async function measured(name: string, command: string, build: string) {
    const pid = window.hostPid();
    const before = memory(pid);
    // Resets the peak to the current resident size, so VmHWM below is the peak of this call alone.
    writeFileSync(`/proc/${pid}/clear_refs`, "5");
    // Wrapped: the driver takes a bare result with an `error` member for its own error.
    const { answer } = await window.executeAsync<{ answer: { value?: unknown; error?: unknown } }>(
      `const done = arguments[arguments.length - 1];
       const args = (() => { ${build} })();
       invokeCommand(${JSON.stringify(command)}, args).then(
         (value) => done({ answer: { value } }), (error) => done({ answer: { error } }));`,
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    const after = memory(pid);
    console.log(
      `${name}: host VmRSS ${mib(before.rss)} MiB before, ${mib(after.rss)} MiB after (${growth(after.rss - before.rss)}); ` +
        `peak VmHWM ${mib(after.hwm)} MiB (${growth(after.hwm - before.rss)})`,
    );
    return { answer, before, after };
  }

  it("refuses a 200 MB keystore text and a million-object call without holding their memory", async () => {
    // Settles the page's start-up calls before the first figure.
    expect(await call("keystore_load")).toEqual({ value: null });
    const start = memory(window.hostPid());

    const huge = await measured("200 MB keystore_save", "keystore_save", `return { json: "x".repeat(200 * 1000 * 1000) };`);
    const objects = await measured(
      "a million small objects",
      "keystore_load",
      `return { pad: Array.from({ length: 1000000 }, (_, n) => ({ n })) };`,
    );
    // Under the size bound, packed with as many values as fit: refused for their number.
    const packed = await measured(
      "empty arrays up to the size bound",
      "keystore_load",
      `return { pad: Array.from({ length: ${Math.floor((messageBound - 200) / 3)} }, () => []) };`,
    );

    for (const { answer, after } of [huge, objects, packed]) {
      expect(answer).toEqual({ error: malformed });
      expect(after.hwm - start.rss).toBeLessThan(50 * MiB);
      expect(after.rss - start.rss).toBeLessThan(50 * MiB);
    }
    expect(await call("keystore_save", { json: keystore })).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: keystore });
    expect(await call("keystore_clear")).toEqual({ value: null });
  });

  it("takes a message of exactly the bound and refuses one character or byte more under its id", async () => {
    const answers = await window.executeAsync<string[]>(
      `const [bound, done] = arguments;
       const text = (id, pad, char) => JSON.stringify({ id, command: "keystore_load", args: { pad: char.repeat(pad) }, options: null });
       const size = (t) => JSON.stringify({ origin: location.origin, call: t }).length;
       const answers = [];
       document.addEventListener("qor-bridge:answer", (e) => answers.push(e.detail));
       // The last is at the bound in characters and twice over it in UTF-8 bytes, the unit the bound is
       // counted in: the relay refuses it before it is posted, under the id the call began with.
       for (const [id, over, char] of [[9001, 0, "x"], [9002, 1, "x"], [9003, 5 * bound, "x"], [9004, 0, "\u00e4"]]) {
         const pad = bound - size(text(id, 0, char)) + over;
         document.dispatchEvent(new CustomEvent("qor-bridge:call", { detail: text(id, pad, char) }));
       }
       setTimeout(() => done(answers), 1500);`,
      messageBound,
    );
    const received = answers.map((a) => JSON.parse(a) as { id: number; ok: boolean; text: string }).filter((a) => a.id > 9000);
    expect(received.sort((a, b) => a.id - b.id)).toEqual([
      { kind: "answer", id: 9001, ok: true, text: "null" },
      { kind: "answer", id: 9002, ok: false, text: malformed },
      { kind: "answer", id: 9003, ok: false, text: malformed },
      { kind: "answer", id: 9004, ok: false, text: malformed },
    ]);
  });

  it("keeps its peak flat under 800 messages just under the bound sent at once, and answers each", async () => {
    expect(await call("keystore_load")).toEqual({ value: null });
    const pid = window.hostPid();
    const before = memory(pid);
    writeFileSync(`/proc/${pid}/clear_refs`, "5");
    const started = Date.now();
    // One pad shared by every call, so the page holds it once; each call is its own text under its own id.
    const answers = await window.executeAsync<Array<{ id: number; ok: boolean; text: string }>>(
      `const [bound, count, done] = arguments;
       const head = (id) => '{"id":' + id + ',"command":"keystore_load","args":{"pad":"';
       const tail = '"},"options":null}';
       const size = (t) => JSON.stringify({ origin: location.origin, call: t }).length;
       const pad = "x".repeat(bound - size(head(10000) + tail) - 16);
       const answers = new Map();
       document.addEventListener("qor-bridge:answer", (e) => {
         const answer = JSON.parse(e.detail);
         if (answer.id >= 10000) answers.set(answer.id, answer);
         if (answers.size === count) done([...answers.values()]);
       });
       for (let n = 0; n < count; n++) {
         document.dispatchEvent(new CustomEvent("qor-bridge:call", { detail: head(10000 + n) + pad + tail }));
       }`,
      messageBound,
      800,
    );
    const after = memory(pid);
    const accepted = answers.filter((a) => a.ok).length;
    console.log(
      `800 messages just under the bound: ${accepted} answered, ${answers.length - accepted} refused in ${Date.now() - started} ms; ` +
        `host VmRSS ${mib(before.rss)} MiB before, peak VmHWM ${mib(after.hwm)} MiB (${growth(after.hwm - before.rss)})`,
    );
    expect(answers).toHaveLength(800);
    expect(accepted).toBeGreaterThan(0);
    // A call that finds too much waiting is told so; nothing else goes wrong.
    expect(new Set(answers.map((a) => (a.ok ? a.text : `refused: ${a.text}`)))).toEqual(
      new Set(accepted === 800 ? ["null"] : ["null", `refused: ${busy}`]),
    );
    expect(after.hwm - before.rss).toBeLessThan(128 * MiB);
    expect(await call("keystore_save", { json: keystore })).toEqual({ value: null });
    expect(await call("keystore_load")).toEqual({ value: keystore });
    expect(await call("keystore_clear")).toEqual({ value: null });
  });

  it("bounds event names and listeners, and cuts a long command name in its refusal", async () => {
    const listen = (names: string[]) =>
      window.executeAsync<Array<string | null>>(
        `const [names, done] = arguments;
         Promise.all(names.map((name) => listenEvent(name, () => {}).then(() => null, (error) => String(error)))).then(done);`,
        names,
      );
    expect(await listen(["e".repeat(128)])).toEqual([null]);
    expect(await listen(["e".repeat(129), "e".repeat(MiB)])).toEqual(["Event name too long", "Event name too long"]);
    // The page's own listeners count too (the start-up may have made some): fill up to the bound.
    const results = await listen(Array.from({ length: 300 }, (_, n) => `qor-bounds-${n}`));
    const refused = results.filter((r) => r !== null);
    expect(refused.length).toBeGreaterThan(0);
    expect(new Set(refused)).toEqual(new Set(["Too many event listeners"]));
    expect(results.indexOf("Too many event listeners")).toBeLessThanOrEqual(256);
    // A new document starts with none.
    await window.navigate(walletPage);
    expect(await listen(["qor-bounds-again"])).toEqual([null]);

    const long = "k".repeat(1024 * 1024);
    const refusal = (await call(long)).error as string;
    expect(refusal.length).toBeLessThan(200);
    expect(refusal).toBe(`Command ${"k".repeat(64)}… is not allowed for this window and page`);
    expect(await call("keystore_lost")).toEqual({ error: "Command keystore_lost is not allowed for this window and page" });
    expect(await call("keystore_load")).toEqual({ value: null });
  });
});
