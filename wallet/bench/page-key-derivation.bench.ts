// Times create (submit until the recovery dialog opens) and unlock (submit until the badge reads
// "Entsperrt") of the built wallet page in Chromium and in the desktop window, with the longest
// stretch in which the page's thread ran no timer, beside Node's native scrypt on the same
// parameters (n 2^17, r 8, p 1). Prints figures only; QOR_BENCH_SHORT=1 runs one round per engine.
// Chromium needs wallet/dist; the desktop window needs the native build, a display and the
// services of scripts/with-services (its keystore goes to the Secret Service).
import { randomBytes, scryptSync } from "node:crypto";
import { existsSync } from "node:fs";
import { launchChromium, serveDist } from "../e2e/support/browser.ts";
import { startDesktopSession, waitForPage, walletBinary, walletPage } from "../e2e/support/webkit-driver.ts";

const short = process.env.QOR_BENCH_SHORT === "1";
const rounds = short ? 1 : 3;
const PASSWORD = "benchmark password";

interface Round {
  createMs: number;
  createStallMs: number;
  unlockMs: number;
  unlockStallMs: number;
}

// Runs in the page: one create, lock and unlock through the page's own forms, then deletes the
// wallet again. A zero-delay timer chain notes the longest gap between two of its runs.
const MEASURE_IN_PAGE = `async (password) => {
  const byId = (id) => document.getElementById(id);
  let last = performance.now();
  let longest = 0;
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const until = (check) => new Promise((resolve, reject) => {
    const deadline = performance.now() + 60000;
    const poll = () => {
      if (check()) resolve(performance.now());
      else if (performance.now() > deadline) reject(new Error("page did not get there: " + byId("status").textContent));
      else setTimeout(poll, 0);
    };
    poll();
  });
  const restart = () => {
    last = performance.now();
    longest = 0;
  };
  try {
    const create = byId("create-form");
    create.elements.namedItem("password").value = password;
    create.elements.namedItem("confirm").value = password;
    restart();
    const createStart = performance.now();
    create.requestSubmit();
    const createEnd = await until(() => byId("recovery-dialog").open);
    const createStallMs = longest;
    byId("recovery-confirm").click();
    byId("close-recovery").click();
    await until(() => byId("lock-state").textContent === "Entsperrt");
    byId("lock-wallet").click();
    await until(() => !byId("unlock-panel").hidden);
    const unlock = byId("unlock-form");
    unlock.elements.namedItem("password").value = password;
    restart();
    const unlockStart = performance.now();
    unlock.requestSubmit();
    const unlockEnd = await until(() => byId("lock-state").textContent === "Entsperrt");
    const unlockStallMs = longest;
    window.prompt = () => "DELETE";
    byId("delete-wallet").click();
    await until(() => byId("lock-state").textContent === "Kein Wallet");
    return { createMs: createEnd - createStart, createStallMs, unlockMs: unlockEnd - unlockStart, unlockStallMs };
  } finally {
    ticking = false;
  }
}`;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function report(engine: string, all: Round[], nativeScryptMs: number): void {
  const create = median(all.map((round) => round.createMs));
  const unlock = median(all.map((round) => round.unlockMs));
  const createStall = Math.max(...all.map((round) => round.createStallMs));
  const unlockStall = Math.max(...all.map((round) => round.unlockStallMs));
  console.log(
    `${engine.padEnd(15)} create median ${create.toFixed(0).padStart(5)} ms (longest stall ${createStall.toFixed(1)} ms)  ` +
      `unlock median ${unlock.toFixed(0).padStart(5)} ms (longest stall ${unlockStall.toFixed(1)} ms)  ` +
      `unlock ${(unlock / nativeScryptMs).toFixed(2)}x Node's native scrypt`,
  );
}

async function inChromium(): Promise<Round[]> {
  const site = await serveDist();
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(`${site.origin}index.html`);
    const all: Round[] = [];
    for (let round = 0; round < rounds; round += 1) {
      await page.waitForFunction(() => document.getElementById("lock-state")?.textContent === "Kein Wallet");
      all.push((await page.evaluate(`(${MEASURE_IN_PAGE})(${JSON.stringify(PASSWORD)})`)) as Round);
    }
    return all;
  } finally {
    await browser.close();
    await site.close();
  }
}

async function inDesktopWindow(): Promise<Round[]> {
  // The host inherits it through WebKitWebDriver; its keystore entry never touches the default names.
  process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
  const window = await startDesktopSession();
  try {
    await window.navigate(walletPage);
    const all: Round[] = [];
    for (let round = 0; round < rounds; round += 1) {
      await waitForPage(window, `return document.getElementById("lock-state").textContent`, "Kein Wallet");
      // The driver takes a bare result with an "error" member for its own error: wrapped.
      const answer = await window.executeAsync<{ round?: Round; failure?: string }>(
        `const [password, done] = arguments;
         (${MEASURE_IN_PAGE})(password).then((round) => done({ round }), (error) => done({ failure: String(error) }));`,
        PASSWORD,
      );
      if (!answer.round) throw new Error(answer.failure);
      all.push(answer.round);
    }
    return all;
  } finally {
    await window.quit();
  }
}

const nativeTimes: number[] = [];
for (let round = 0; round < rounds; round += 1) {
  const start = performance.now();
  scryptSync(randomBytes(16), randomBytes(32), 64, { N: 2 ** 17, r: 8, p: 1, maxmem: 2 ** 30 });
  nativeTimes.push(performance.now() - start);
}
const nativeScryptMs = median(nativeTimes);
console.log(`wallet page key derivation, ${rounds} round(s) per engine, scrypt n 131072 r 8 p 1`);
console.log(`Node's native scrypt (node:crypto) median ${nativeScryptMs.toFixed(0)} ms`);
report("Chromium", await inChromium(), nativeScryptMs);
if (!existsSync(walletBinary) || !process.env.DISPLAY || !process.env.QOR_WITH_SERVICES) {
  console.log("desktop window    skipped: needs the native build, a display and scripts/with-services");
} else {
  report("desktop window", await inDesktopWindow(), nativeScryptMs);
}
