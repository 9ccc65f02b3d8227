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

/** What an engine process does: the page's renderer (WebKit's web process), the browser (the desktop host), the network service, the GPU process, anything else. */
export type ProcessKind = "renderer" | "browser" | "network" | "gpu" | "other";

/** The engine's CPU during one phase of a suite, each in % of one core, as the runner measured it. */
export interface PhaseCpu {
  readonly seq: number;
  readonly label: string;
  readonly ms: number;
  /** Every process of the engine. */
  readonly percent: number;
  /** By process kind; a renderer other than the one running a worker thread counts as "other". */
  readonly kinds: Readonly<Partial<Record<ProcessKind, number>>>;
  /** By thread, "<kind>/<thread name without digits>"; the worker's own thread is "renderer/worker". */
  readonly threads: Readonly<Record<string, number>>;
}

/** What `__qorBenchPhase(label)` gives: when the runner has read the CPU at its start, and its record once the next phase began. */
export interface BenchPhase {
  readonly seen: Promise<void>;
  readonly cpu: Promise<PhaseCpu>;
}

export interface BenchSuite {
  readonly name: string;
  readonly services?: readonly BenchService[];
  run(context: BenchContext): Promise<Record<string, number>>;
  /** Figures made in Node from all of the suite's figures, those the runner measured included. */
  derive?(figures: Readonly<Record<string, number>>): Record<string, number>;
}
