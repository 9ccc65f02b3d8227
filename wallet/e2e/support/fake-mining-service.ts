// The native-miner tests' fake mining service as a process of its own, for the browser, desktop and
// benchmark runs: real templates and targets, proofs checked and confirmed, stopped by its own id.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { walletBinary } from "./webkit-driver.ts";

export const fakeMiningServiceBinary = join(walletBinary, "..", "..", "native-miner", "qor-fake-mining-service");

export interface FakeMiningService {
  readonly process: ChildProcess;
  readonly port: number;
  /** Origin without a trailing "/", e.g. http://127.0.0.1:8791 */
  readonly apiUrl: string;
  readonly chainId: string;
  readonly genesisHash: string;
}

/** Starts the service and reads the line in which it gives its port and chain identity. */
/** `keepAlive`: connections stay open between requests, as a real service keeps them (the benchmarks). */
export async function startFakeMiningService(options: { port?: number; target?: string; keepAlive?: boolean } = {}): Promise<FakeMiningService> {
  if (!existsSync(fakeMiningServiceBinary)) throw new Error(`the fake mining service is not built: ${fakeMiningServiceBinary}`);
  const args = [
    ...(options.port ? ["--port", String(options.port)] : []),
    ...(options.target ? ["--target", options.target] : []),
    ...(options.keepAlive ? ["--keep-alive"] : []),
  ];
  const child = spawn(fakeMiningServiceBinary, args, { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  const first = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the fake mining service did not start")), 15_000);
    child.once("exit", (code) => reject(new Error(`the fake mining service ended (${code})`)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
  });
  lines.close();
  const ready = JSON.parse(first) as { port: number; chainId: string; genesisHash: string };
  return { process: child, port: ready.port, apiUrl: `http://127.0.0.1:${ready.port}`, chainId: ready.chainId, genesisHash: ready.genesisHash };
}

export async function stopFakeMiningService(service: FakeMiningService): Promise<void> {
  const child = service.process;
  if (child.exitCode !== null || child.signalCode !== null || !child.pid) return;
  await new Promise<void>((done) => {
    const force = setTimeout(() => child.pid && process.kill(child.pid, "SIGKILL"), 5_000);
    child.once("exit", () => {
      clearTimeout(force);
      done();
    });
    process.kill(child.pid!, "SIGTERM");
  });
}
