// A JSON-RPC node of the test's own on a loopback port the page may reach: it passes each call on to
// the real local node and lets the test answer chosen methods itself, change the real answer, drip
// the body or never answer. It records every method the page called.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RpcCall {
  readonly id: unknown;
  readonly method: string;
  readonly params: unknown[];
}

/** What the node does with one call: pass it on, or answer in its own way. */
export type HostileAnswer =
  | { readonly kind: "forward" }
  /** The real answer's `result` changed by `change`. */
  | { readonly kind: "alter"; readonly change: (result: unknown, call: RpcCall) => unknown }
  /** The real call is made, and then its answer replaced by this whole JSON-RPC reply. */
  | { readonly kind: "after"; readonly reply: (call: RpcCall, real: Record<string, unknown>) => unknown }
  /** This text as the whole body, status 200. */
  | { readonly kind: "body"; readonly text: string }
  /** Headers, then a byte now and then, never ending. */
  | { readonly kind: "drip" }
  /** No answer at all. */
  | { readonly kind: "silent" };

export type HostileRule = (call: RpcCall) => HostileAnswer;

export interface HostileNode {
  /** Address without a trailing "/", e.g. http://127.0.0.1:8800 */
  readonly url: string;
  /** Every method called since the last `reset`, in order. */
  readonly calls: string[];
  /** The signed transactions the page broadcast since the last `reset`. */
  readonly sent: string[];
  /** Sets how calls are answered from now on and forgets the calls seen. */
  reset(rule?: HostileRule): void;
  close(): Promise<void>;
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "POST, OPTIONS",
  "access-control-allow-headers": "content-type",
};

async function readBody(request: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString("utf8");
}

async function forward(upstream: string, body: string): Promise<Record<string, unknown>> {
  const response = await fetch(upstream, { method: "POST", headers: { "content-type": "application/json" }, body });
  return (await response.json()) as Record<string, unknown>;
}

/** `port` 0 takes a free one. */
export async function startHostileNode(port: number, upstream: string): Promise<HostileNode> {
  let rule: HostileRule = () => ({ kind: "forward" });
  const calls: string[] = [];
  const sent: string[] = [];
  const open = new Set<ServerResponse>();
  const timers = new Set<ReturnType<typeof setInterval>>();

  const answer = async (request: IncomingMessage, response: ServerResponse) => {
    if (request.method === "OPTIONS") {
      response.writeHead(204, CORS).end();
      return;
    }
    const text = await readBody(request);
    const payload = JSON.parse(text) as RpcCall;
    // The page's provider sends one call per request.
    const call: RpcCall = { id: payload.id, method: payload.method, params: payload.params ?? [] };
    calls.push(call.method);
    if (call.method === "eth_sendRawTransaction") sent.push(String(call.params[0]));
    const chosen = rule(call);
    const send = (body: string) => response.writeHead(200, { ...CORS, "content-type": "application/json" }).end(body);
    switch (chosen.kind) {
      case "forward":
        send(JSON.stringify(await forward(upstream, text)));
        return;
      case "alter": {
        const real = await forward(upstream, text);
        send(JSON.stringify("result" in real ? { ...real, result: chosen.change(real.result, call) } : real));
        return;
      }
      case "after":
        send(JSON.stringify(chosen.reply(call, await forward(upstream, text))));
        return;
      case "body":
        send(chosen.text);
        return;
      case "drip": {
        response.writeHead(200, { ...CORS, "content-type": "application/json" });
        response.write("{");
        open.add(response);
        const timer = setInterval(() => response.write(" "), 200);
        timers.add(timer);
        response.on("close", () => {
          clearInterval(timer);
          timers.delete(timer);
          open.delete(response);
        });
        return;
      }
      case "silent":
        open.add(response);
        response.on("close", () => open.delete(response));
        return;
    }
  };

  const server: Server = createServer((request, response) => {
    answer(request, response).catch(() => {
      if (!response.headersSent) response.writeHead(500, CORS);
      response.end();
    });
  });
  await new Promise<void>((done, fail) => {
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => done());
  });
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    calls,
    sent,
    reset(next = () => ({ kind: "forward" })) {
      rule = next;
      calls.length = 0;
      sent.length = 0;
    },
    close: () =>
      new Promise<void>((done, fail) => {
        for (const timer of timers) clearInterval(timer);
        server.closeAllConnections();
        server.close((error) => (error ? fail(error) : done()));
      }),
  };
}
