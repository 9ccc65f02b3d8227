// Times create, unlock and importEncryptedKeystore with the wallet's own keystore parameters
// (scrypt n 2^17, r 8, p 1) and shows how often key derivation reports progress and how long it
// keeps timers (and so a page's rendering) from running. The wallet derives through its own
// sliced scrypt; the library's built-in one (which yields to microtasks only) is timed beside it.
// Prints figures only; QOR_BENCH_SHORT=1 runs one round.
import { randomBytes, scrypt, scryptSync } from "ethers";
import { registerWalletKeyDerivation, warmUpKeyDerivation } from "../src/core/key-derivation.ts";
import type { KeystoreStorage } from "../src/features/keystore/keystore-storage.ts";
import { scryptYielding } from "../src/core/scrypt.ts";
import { WalletCore } from "../src/core/wallet-core.ts";

// As the page's start-up does: the wallet's derivations in place, the library's tables built.
registerWalletKeyDerivation();
warmUpKeyDerivation();
await new Promise((resolve) => setTimeout(resolve, 50));
const rounds = process.env.QOR_BENCH_SHORT === "1" ? 1 : 5;
const PASSWORD = "benchmark password";

class MemoryStore implements KeystoreStorage {
  constructor(public text: string | null = null) {}
  async load() {
    return this.text;
  }
  async save(json: string) {
    this.text = json;
  }
  async clear() {
    this.text = null;
  }
}

interface Figures {
  ms: number;
  progressCalls: number;
  /** Between two reports of the derivation. */
  largestProgressGapMs: number;
  /** From the call to the first report, and from the last report to the end. */
  firstReportMs: number;
  afterLastReportMs: number;
  largestStallMs: number;
}

// Runs one operation, noting when it reports progress and whether timers could run meanwhile.
async function measure(run: (progress: (fraction: number) => void) => Promise<unknown>): Promise<Figures> {
  let lastTick = performance.now();
  let largestStallMs = 0;
  const ticker = setInterval(() => {
    const now = performance.now();
    largestStallMs = Math.max(largestStallMs, now - lastTick);
    lastTick = now;
  }, 1);
  const start = performance.now();
  let lastReport = start;
  let firstReportMs = Number.NaN;
  let largestProgressGapMs = 0;
  let progressCalls = 0;
  await run(() => {
    const now = performance.now();
    if (progressCalls === 0) firstReportMs = now - start;
    else largestProgressGapMs = Math.max(largestProgressGapMs, now - lastReport);
    lastReport = now;
    progressCalls += 1;
  });
  const end = performance.now();
  clearInterval(ticker);
  // A timer that never fired means the loop was held for the whole operation.
  largestStallMs = Math.max(largestStallMs, end - lastTick);
  return { ms: end - start, progressCalls, largestProgressGapMs, firstReportMs, afterLastReportMs: end - lastReport, largestStallMs };
}

function report(name: string, all: Figures[], withProgress: boolean): void {
  const times = all.map((figures) => figures.ms).sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)]!;
  const gap = Math.max(...all.map((figures) => figures.largestProgressGapMs));
  const stall = Math.max(...all.map((figures) => figures.largestStallMs));
  const calls = Math.min(...all.map((figures) => figures.progressCalls));
  const first = Math.max(...all.map((figures) => figures.firstReportMs));
  const after = Math.max(...all.map((figures) => figures.afterLastReportMs));
  const progress = withProgress
    ? `  ${calls} reports, largest gap ${gap.toFixed(1)} ms, first after ${first.toFixed(1)} ms, end ${after.toFixed(1)} ms after the last`
    : "  (no progress callback)";
  console.log(
    `${name.padEnd(24)} median ${median.toFixed(0).padStart(5)} ms  min ${times[0]!.toFixed(0).padStart(5)} ms  max ${times.at(-1)!.toFixed(0).padStart(5)} ms${progress}  largest event-loop stall ${stall.toFixed(1)} ms`,
  );
}

function median(all: Figures[]): number {
  const times = all.map((figures) => figures.ms).sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)]!;
}

const create: Figures[] = [];
const unlock: Figures[] = [];
const importKeystore: Figures[] = [];
for (let round = 0; round < rounds; round += 1) {
  const store = new MemoryStore();
  const core = new WalletCore({ storage: store, rpcUrl: null });
  create.push(await measure((progress) => core.create(PASSWORD, progress)));
  core.lock();
  unlock.push(await measure((progress) => core.unlock(PASSWORD, progress)));
  const fresh = new WalletCore({ storage: new MemoryStore(), rpcUrl: null });
  importKeystore.push(await measure(() => fresh.importEncryptedKeystore(store.text!, PASSWORD)));
}

// The bare derivations: the library's built-in ones (its asynchronous form and its blocking form)
// against the wallet's sliced one, on the same inputs.
const libraryAsync: Figures[] = [];
const librarySync: Figures[] = [];
const sliced: Figures[] = [];
const builtInAsync = scrypt._ as (
  password: Uint8Array, salt: Uint8Array, n: number, r: number, p: number, dkLen: number, progress?: (f: number) => void,
) => Promise<Uint8Array>;
for (let round = 0; round < rounds; round += 1) {
  const password = randomBytes(16);
  const salt = randomBytes(32);
  libraryAsync.push(await measure((progress) => builtInAsync(password, salt, 2 ** 17, 8, 1, 64, progress)));
  librarySync.push(await measure(async () => scryptSync(password, salt, 2 ** 17, 8, 1, 64)));
  sliced.push(await measure((progress) => scryptYielding(password, salt, 2 ** 17, 8, 1, 64, { progress })));
}

console.log(`wallet core key derivation, ${rounds} round(s), scrypt n 131072 r 8 p 1, Node ${process.version}`);
report("create", create, true);
report("unlock", unlock, true);
report("importEncryptedKeystore", importKeystore, false);
report("library scrypt (async)", libraryAsync, true);
report("library scryptSync", librarySync, false);
report("wallet scrypt (sliced)", sliced, true);
const gap = Math.max(...[...create, ...unlock].map((figures) => figures.largestProgressGapMs));
console.log(`largest gap between progress reports of create and unlock: ${gap.toFixed(1)} ms (required: at most 100 ms)`);
const unlockStall = Math.max(...unlock.map((figures) => figures.largestStallMs));
console.log(`largest gap between event-loop turns during unlock: ${unlockStall.toFixed(1)} ms`);
console.log(
  `sliced against the library's async derivation: ${(median(sliced) / median(libraryAsync)).toFixed(2)}x its time; ` +
    `unlock against it: ${(median(unlock) / median(libraryAsync)).toFixed(2)}x`,
);
