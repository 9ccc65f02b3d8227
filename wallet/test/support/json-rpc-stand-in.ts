// A scripted JSON-RPC node on loopback, for what a real node will not do on demand: answers that
// change between reads, silence, malformed values. Each method is answered by the script; a method
// without a script is forwarded to `upstream` when given, else answered "method not found".
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export type RpcAnswer = unknown | Promise<unknown>;
export type RpcScript = Record<string, (params: unknown[], call: number) => RpcAnswer>;

/** Thrown from a script to answer with a JSON-RPC error object. */
export class RpcFault extends Error {
  constructor(readonly rpcCode: number, message: string, readonly data?: string) {
    super(message);
  }
}

/** Returned from a script to never answer. */
export const SILENCE = Symbol("silence");

export interface RecordedCall {
  method: string;
  params: unknown[];
}

export class JsonRpcStandIn {
  readonly calls: RecordedCall[] = [];
  script: RpcScript;
  upstream: string | null;
  #server: Server | null = null;
  #counts = new Map<string, number>();

  constructor(script: RpcScript = {}, upstream: string | null = null) {
    this.script = script;
    this.upstream = upstream;
  }

  get url(): string {
    const address = this.#server?.address() as AddressInfo | null;
    if (!address) throw new Error("stand-in not started");
    return `http://127.0.0.1:${address.port}/`;
  }

  count(method: string): number {
    return this.calls.filter((call) => call.method === method).length;
  }

  async start(): Promise<this> {
    this.#server = createServer((request, response) => {
      void this.#answer(request).then((body) => {
        if (body === SILENCE) return;
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify(body));
      });
    });
    await new Promise<void>((resolve) => this.#server!.listen(0, "127.0.0.1", resolve));
    return this;
  }

  async stop(): Promise<void> {
    const server = this.#server;
    this.#server = null;
    if (!server) return;
    server.closeAllConnections();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  async #answer(request: IncomingMessage): Promise<unknown> {
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const payload = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    if (Array.isArray(payload)) {
      const answers = await Promise.all(payload.map((one) => this.#answerOne(one)));
      return answers.includes(SILENCE) ? SILENCE : answers;
    }
    return this.#answerOne(payload);
  }

  async #answerOne(payload: { id: number; method: string; params?: unknown[] }): Promise<unknown> {
    const params = payload.params ?? [];
    this.calls.push({ method: payload.method, params });
    const call = (this.#counts.get(payload.method) ?? 0) + 1;
    this.#counts.set(payload.method, call);
    const handler = this.script[payload.method];
    try {
      if (handler) {
        const result = await handler(params, call);
        if (result === SILENCE) return SILENCE;
        return { jsonrpc: "2.0", id: payload.id, result };
      }
      if (this.upstream) return { ...(await forward(this.upstream, payload)), id: payload.id };
      return { jsonrpc: "2.0", id: payload.id, error: { code: -32601, message: "method not found" } };
    } catch (error) {
      if (error instanceof RpcFault) {
        return { jsonrpc: "2.0", id: payload.id, error: { code: error.rpcCode, message: error.message, data: error.data } };
      }
      return { jsonrpc: "2.0", id: payload.id, error: { code: -32603, message: String(error) } };
    }
  }
}

async function forward(upstream: string, payload: unknown): Promise<Record<string, unknown>> {
  const response = await fetch(upstream, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(payload),
  });
  return (await response.json()) as Record<string, unknown>;
}
