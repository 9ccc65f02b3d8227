// Times create (click until the recovery dialog opens), unlock (submit until the badge reads
// "Entsperrt") and import by recovery phrase (the same) of the built wallet page in Chromium and in
// the desktop window, with the longest task the page's thread ran meanwhile, the longest gap of a
// 10 ms timer from the create click until the dialog is drawn (and the wallet view behind it), and
// the wallet's scrypt alone in the same page, beside Node's native scrypt on the same parameters
// (n 2^17, r 8, p 1), timed between the page's rounds. Each round runs in a fresh engine. Prints
// figures only; QOR_BENCH_SHORT=1 runs one round per engine. Chromium needs wallet/dist; the desktop
// window needs the native build (QOR_WALLET_BIN names another), a display and the services of
// scripts/with-services (its keystore goes to the Secret Service).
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

type Round = Record<Operation, { ms: number; longestTaskMs: number; timerGapMs: number; viewTimerGapMs?: number }> & { scryptMs: number; nodeScryptMs: number };

// Runs in the page: create, lock, unlock, delete, import by phrase, delete, through the page's own
// forms. The longest task is the longest gap between two runs of a message-port heartbeat (a task
// of its own each, without the 4 ms clamp of nested timers; JavaScriptCore has no long-task
// entries), or the longest long-task entry where the engine reports them, whichever is longer.
const MEASURE_IN_PAGE = `async (password, phrase) => {
  const byId = (id) => document.getElementById(id);
  let last = performance.now();
  let longest = 0;
  let beating = true;
  let paused = false;
  const heart = new MessageChannel();
  heart.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (beating && !paused) heart.port2.postMessage(null);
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
  // What a user feels: the longest gap between two runs of a 10 ms interval timer, as an animation
  // or a typed character would wait.
  let timerLast = 0;
  let timerGap = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    timerGap = Math.max(timerGap, now - timerLast);
    timerLast = now;
  }, 10);
  // Shown means painted: the frame after the change has been drawn once the task after its
  // animation-frame callback runs.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // The moment the dialog opens, not a poll's later turn: the frame that draws it comes next.
  const opened = (dialog) => new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (!dialog.open) return;
      watch.disconnect();
      resolve(performance.now());
    });
    watch.observe(dialog, { attributes: true, attributeFilter: ["open"] });
  });
  // quiet: the heartbeat rests, as its stream of tasks changes when the engine draws; the 10 ms
  // timer's gap stands in for the longest task then.
  const timed = async (submit, done, quiet = false) => {
    paused = quiet;
    // Long-task entries come late; those of the steps between the operations are let through first.
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer?.takeRecords();
    last = performance.now();
    longest = 0;
    const start = performance.now();
    timerLast = start;
    timerGap = 0;
    const finished = typeof done === "function" ? null : done;
    submit();
    const end = finished ? await finished : await until(done);
    await painted();
    const gap = Math.max(timerGap, performance.now() - timerLast);
    await new Promise((resolve) => setTimeout(resolve, 50));
    for (const entry of observer?.takeRecords() ?? []) if (entry.startTime < end) longest = Math.max(longest, entry.duration);
    if (quiet) {
      longest = Math.max(longest, gap);
      paused = false;
      last = performance.now();
      heart.port2.postMessage(null);
    }
    return { ms: end - start, longestTaskMs: longest, timerGapMs: gap };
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
    // A user types the password twice first; the page's start-up work is over by then.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const created = await timed(() => create.querySelector('button[type="submit"]').click(), opened(byId("recovery-dialog")), true);
    // The wallet view behind the dialog is drawn after it; the timer's gaps since the click go on.
    await until(() => byId("lock-state").textContent === "Entsperrt");
    await painted();
    created.viewTimerGapMs = Math.max(timerGap, performance.now() - timerLast);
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
    clearInterval(timer);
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
  // Each round's create is the first of a fresh engine, as a user's one create is.
  const gaps = all.map((round) => round.create.timerGapMs);
  const viewGaps = all.map((round) => round.create.viewTimerGapMs ?? 0);
  console.log(
    `longest gap of a 10 ms timer from the create click until the recovery dialog shows, ${engine}: median ${median(gaps).toFixed(1)} ms, worst ${Math.max(...gaps).toFixed(1)} ms`,
  );
  console.log(
    `longest gap of a 10 ms timer from the create click until the wallet view behind the dialog shows, ${engine}: median ${median(viewGaps).toFixed(1)} ms, worst ${Math.max(...viewGaps).toFixed(1)} ms`,
  );
  console.log(`create_timer_gap_ms_${key}: ${median(gaps).toFixed(1)}`);
  console.log(`create_timer_gap_worst_ms_${key}: ${Math.max(...gaps).toFixed(1)}`);
  console.log(`create_view_timer_gap_ms_${key}: ${median(viewGaps).toFixed(1)}`);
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

// A fresh engine each round: the costs of a first create (code, fonts, first layouts) come once
// per engine, and the first create is what a user meets.
async function inChromium(script: string): Promise<Round[]> {
  const site = await serveDist();
  try {
    const all: Round[] = [];
    for (let round = 0; round < rounds; round += 1) {
      const browser = await launchChromium();
      try {
        const page = await browser.newPage();
        await page.goto(`${site.origin}index.html`);
        await page.waitForFunction(() => document.getElementById("lock-state")?.textContent === "Kein Wallet");
        await page.evaluate(script);
        const nodeScrypt = nodeScryptMs();
        const round = (await page.evaluate(`(${MEASURE_IN_PAGE})(${JSON.stringify(PASSWORD)}, ${JSON.stringify(PHRASE)})`)) as Round;
        all.push({ ...round, nodeScryptMs: nodeScrypt });
      } finally {
        await browser.close();
      }
    }
    return all;
  } finally {
    await site.close();
  }
}

async function inDesktopWindow(script: string): Promise<Round[]> {
  // The host inherits it through WebKitWebDriver; its keystore entry never touches the default names.
  process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
  const all: Round[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const window = await startDesktopSession();
    try {
      await window.navigate(walletPage);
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
    } finally {
      await window.quit();
    }
  }
  return all;
}

const script = await scryptScript();
nodeScryptMs(); // warm-up
console.log(`wallet page key derivation, ${rounds} round(s) per engine, each in a fresh one, scrypt n 131072 r 8 p 1`);
report("Chromium", "chromium", await inChromium(script));
if (!existsSync(walletBinary) || !process.env.DISPLAY || !process.env.QOR_WITH_SERVICES) {
  console.log("desktop window    skipped: needs the native build, a display and scripts/with-services");
} else {
  report("desktop window", "webkit", await inDesktopWindow(script));
}
