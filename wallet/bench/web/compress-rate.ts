// The ceiling both worker benchmarks are read against: the synchronous SHA-256 compression the
// workers use, on independent blocks, measured in the page of the engine under test.
import { sha256OneBlock } from "../../src/base/sha256-compress.ts";

/** One-block compressions per second, hashing without a pause for about `ms` milliseconds. */
export function compressionsPerSecond(ms: number): number {
  const state = new Int32Array(8);
  const block = new Int32Array(64);
  for (let word = 0; word < 16; word += 1) block[word] = (word * 0x9e3779b9) | 0;
  let count = 0;
  let sink = 0;
  const start = performance.now();
  let now = start;
  while (now - start < ms) {
    for (let round = 0; round < 4096; round += 1) {
      block[9] = count | 0;
      sha256OneBlock(state, block);
      sink ^= state[0]!;
      count += 1;
    }
    now = performance.now();
  }
  (globalThis as { qorBenchSink?: number }).qorBenchSink = sink;
  return (count * 1000) / (now - start);
}
