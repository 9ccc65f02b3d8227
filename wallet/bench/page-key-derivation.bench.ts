// Times create (submit until the recovery dialog opens), unlock (submit until the badge reads
// "Entsperrt") and import by recovery phrase (the same) of the built wallet page in Chromium and in
// the desktop window, with the longest task the page's thread ran meanwhile, and the wallet's scrypt
// alone in the same page, beside Node's native scrypt on the same parameters (n 2^17, r 8, p 1),
// timed between the page's rounds. Prints figures only; QOR_BENCH_SHORT=1 runs one round per engine. Chromium needs wallet/dist; the desktop window needs the native build, a display
// and the services of scripts/with-services (its keystore goes to the Secret Service).
import { randomBytes, scryptSync } from "node:crypto";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { build, type Rollup } from "vite";
import { launchChromium, serveDist } from "../e2e/support/browser.ts";
import { startDesktopSession, waitForPage, walletBinary, walletPage } from "../e2e/support/webkit-driver.ts";

const short = process.env.QOR_BENCH_SHORT === "1";
const rounds = short ? 1 : 5;
const PASSWORD = "benchmark password";
const PHRASE = "test test test test test test test test test test test junk";
const OPERATIONS = ["create", "unlock", "import"] as const;
type Operation = (typeof OPERATIONS)[number];

type Round = Record<Operation, { ms: number; longestTaskMs: number }> & { scryptMs: number; nodeScryptMs: number };

// Runs in the page: create, lock, unlock, delete, import by phrase, delete, through the page's own
// forms. The longest task is the longest gap between two runs of a message-port heartbeat (a task
// of its own each, without the 4 ms clamp of nested timers; JavaScriptCore has no long-task
// entries), or the longest long-task entry where the engine reports them, whichever is longer.
const MEASURE_IN_PAGE = `async (password, phrase) => {
  const byId = (id) => document.getElementById(id);
  let last = performance.now();
  let longest = 0;
  let beating = true;
  const heart = new MessageChannel();
  heart.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (beating) heart.port2.postMessage(null);
  };
  heart.port2.postMessage(null);
  let observer = null;
  if (typeof PerformanceObserver === "function" && (PerformanceObserver.supportedEntryTypes ?? []).includes("longtask")) {
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({ type: "longtask" });
  }
  const until = (check) => new Promise((resolve, reject) => {
    const deadline = performance.now() + 60000;
    const poll = () => {
      if (check()) resolve(performance.now());
      else if (performance.now() > deadline) reject(new Error("page did not get there: " + byId("status").textContent));
      else setTimeout(poll, 0);
    };
    poll();
  });
  const timed = async (submit, done) => {
    // Long-task entries come late; those of the steps between the operations are let through first.
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer?.takeRecords();
    last = performance.now();
    longest = 0;
    const start = performance.now();
    submit();
    const end = await until(done);
    await new Promise((resolve) => setTimeout(resolve, 50));
    for (const entry of observer?.takeRecords() ?? []) if (entry.startTime < end) longest = Math.max(longest, entry.duration);
    return { ms: end - start, longestTaskMs: longest };
  };
  const removeWallet = async () => {
    window.prompt = () => "DELETE";
    byId("delete-wallet").click();
    await until(() => byId("lock-state").textContent === "Kein Wallet");
  };
  try {
    const create = byId("create-form");
    create.elements.namedItem("password").value = password;
    create.elements.namedItem("confirm").value = password;
    const created = await timed(() => create.requestSubmit(), () => byId("recovery-dialog").open);
    byId("recovery-confirm").click();
    byId("close-recovery").click();
    await until(() => byId("lock-state").textContent === "Entsperrt");
    byId("lock-wallet").click();
    await until(() => !byId("unlock-panel").hidden);
    const unlock = byId("unlock-form");
    unlock.elements.namedItem("password").value = password;
    const unlocked = await timed(() => unlock.requestSubmit(), () => byId("lock-state").textContent === "Entsperrt");
    await removeWallet();
    const restore = byId("mnemonic-form");
    restore.elements.namedItem("mnemonic").value = phrase;
    restore.elements.namedItem("password").value = password;
    const imported = await timed(() => restore.requestSubmit(), () => byId("lock-state").textContent === "Entsperrt");
    await removeWallet();
    await new Promise((resolve) => setTimeout(resolve, 50));
    const scryptMs = await globalThis.__qorBenchScrypt();
    return { create: created, unlock: unlocked, import: imported, scryptMs };
  } finally {
    beating = false;
    observer?.disconnect();
  }
}`;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function report(engine: string, key: string, all: Round[]): void {
  const figures = OPERATIONS.map((operation) => {
    const ms = median(all.map((round) => round[operation].ms));
    const longest = Math.max(...all.map((round) => round[operation].longestTaskMs));
    return `${operation} median ${ms.toFixed(0).padStart(5)} ms (longest task ${longest.toFixed(1)} ms)`;
  });
  const unlock = median(all.map((round) => round.unlock.ms));
  const scrypt = median(all.map((round) => round.scryptMs));
  const node = median(all.map((round) => round.nodeScryptMs));
  console.log(`${engine.padEnd(15)} ${figures.join("  ")}  unlock ${(unlock / node).toFixed(2)}x Node's native scrypt`);
  console.log(`scrypt_ms_${key}: ${scrypt.toFixed(0)}`);
  console.log(`scrypt_node_ms_${key}: ${node.toFixed(0)}`);
  console.log(`scrypt_ratio_${key}: ${(scrypt / node).toFixed(2)}`);
  console.log(`unlock_ratio_${key}: ${(unlock / node).toFixed(2)}`);
}

// Node's own scrypt, timed between two of the page's rounds so both see the machine alike.
function nodeScryptMs(): number {
  const start = performance.now();
  scryptSync(randomBytes(16), randomBytes(32), 64, { N: 2 ** 17, r: 8, p: 1, maxmem: 2 ** 30 });
  return performance.now() - start;
}

// The page's policy keeps out scripts of other origins; the bench's own script enters through the
// driver, as MEASURE_IN_PAGE does.
async function scryptScript(): Promise<string> {
  const output = (await build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      target: "es2022",
      minify: false,
      lib: { entry: resolve(import.meta.dirname, "page-scrypt-entry.ts"), formats: ["iife"], name: "qorBenchScryptEntry" },
    },
  })) as Rollup.RollupOutput[];
  const chunk = output[0]!.output.find((item) => item.type === "chunk") as Rollup.OutputChunk;
  return chunk.code;
}

async function inChromium(script: string): Promise<Round[]> {
  const site = await serveDist();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(`${site.origin}index.html`);
    const all: Round[] = [];
    for (let round = 0; round < rounds; round += 1) {
      await page.waitForFunction(() => document.getElementById("lock-state")?.textContent === "Kein Wallet");
      await page.evaluate(script);
      const nodeScrypt = nodeScryptMs();
      const round = (await page.evaluate(`(${MEASURE_IN_PAGE})(${JSON.stringify(PASSWORD)}, ${JSON.stringify(PHRASE)})`)) as Round;
      all.push({ ...round, nodeScryptMs: nodeScrypt });
    }
    return all;
  } finally {
    await browser.close();
    await site.close();
  }
}

async function inDesktopWindow(script: string): Promise<Round[]> {
  // The host inherits it through WebKitWebDriver; its keystore entry never touches the default names.
  process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
  const window = await startDesktopSession();
  try {
    await window.navigate(walletPage);
    const all: Round[] = [];
    for (let round = 0; round < rounds; round += 1) {
      await waitForPage(window, `return document.getElementById("lock-state").textContent`, "Kein Wallet");
      await window.execute(script);
      const nodeScrypt = nodeScryptMs();
      // The driver takes a bare result with an "error" member for its own error: wrapped.
      const answer = await window.executeAsync<{ round?: Round; failure?: string }>(
        `const [password, phrase, done] = arguments;
         (${MEASURE_IN_PAGE})(password, phrase).then((round) => done({ round }), (error) => done({ failure: String(error) }));`,
        PASSWORD,
        PHRASE,
      );
      if (!answer.round) throw new Error(answer.failure);
      all.push({ ...answer.round, nodeScryptMs: nodeScrypt });
    }
    return all;
  } finally {
    await window.quit();
  }
}

const script = await scryptScript();
nodeScryptMs(); // warm-up
console.log(`wallet page key derivation, ${rounds} round(s) per engine, scrypt n 131072 r 8 p 1`);
report("Chromium", "chromium", await inChromium(script));
if (!existsSync(walletBinary) || !process.env.DISPLAY || !process.env.QOR_WITH_SERVICES) {
  console.log("desktop window    skipped: needs the native build, a display and scripts/with-services");
} else {
  report("desktop window", "webkit", await inDesktopWindow(script));
}
