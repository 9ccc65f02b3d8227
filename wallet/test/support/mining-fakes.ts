// Stand-ins for the mining tests: a worker-shaped object that records what it is sent and delivers
// what the test sends as its messages, and a promise the test settles by hand.
import type { MiningWorkerLike } from "../../src/features/mining/mining-controller";

export class FakeMiningWorker extends EventTarget implements MiningWorkerLike {
  readonly posted: Record<string, unknown>[] = [];
  terminated = 0;
  postMessage(message: unknown) {
    this.posted.push(message as Record<string, unknown>);
  }
  terminate() {
    this.terminated += 1;
  }
  send(data: unknown) {
    this.dispatchEvent(new MessageEvent("message", { data }));
  }
}

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
