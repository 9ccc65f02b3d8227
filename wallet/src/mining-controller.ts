export function createMiningController(): Worker {
  return new Worker(new URL("./workers/mining-worker.ts", import.meta.url), { type: "module", name: "mining" });
}
