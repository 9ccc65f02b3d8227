// What a browser benchmark suite (`bench/web/<name>.suite.ts`) exports for the runner: a name, the
// loopback services it needs, and `run`, which measures inside the page and gives named figures.

export interface MiningServiceInfo {
  /** Origin of the fake mining service, e.g. http://127.0.0.1:40123 */
  readonly apiUrl: string;
  readonly chainId: string;
  readonly genesisHash: string;
}

export interface BenchContext {
  /** QOR_BENCH_SHORT=1: a run that only proves the suite still works. */
  readonly short: boolean;
  /** Paths of the built wallet's files on the bench page's origin, e.g. "/dist/assets/mining-worker-….js". */
  readonly distFiles: readonly string[];
  readonly miningService?: MiningServiceInfo;
}

export type BenchService = "mining-service";

export interface BenchSuite {
  readonly name: string;
  readonly services?: readonly BenchService[];
  run(context: BenchContext): Promise<Record<string, number>>;
  /** Figures made in Node from all of the suite's figures, those the runner measured included. */
  derive?(figures: Readonly<Record<string, number>>): Record<string, number>;
}
