// What a browser benchmark suite gets from the runner: a page of the built wallet in one engine.
export interface BenchPage {
  /** Evaluates a JavaScript expression in the page and gives its value (a promise is awaited). */
  run<T>(expression: string): Promise<T>;
}

export interface BenchOptions {
  /** QOR_BENCH_SHORT=1: a quick run that only shows the benchmarks still work. */
  readonly short: boolean;
  /** Page-relative addresses of the built workers by name, e.g. "contributor-worker". */
  readonly workerUrls: Readonly<Record<string, string>>;
}

/** A suite: `bench/web/NAME.suite.ts` whose default export gives its figures by name. */
export type BenchSuite = (page: BenchPage, options: BenchOptions) => Promise<Record<string, number>>;
