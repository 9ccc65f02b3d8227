// A small HTTP service on loopback for fake catalogs and metadata hosts: the test answers each
// request itself, and every answer allows any page origin (the wallet page is another origin).
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface LoopbackAnswer {
  readonly status?: number;
  readonly type?: string;
  readonly body: string | Uint8Array;
}

export type LoopbackHandler = (url: URL, request: IncomingMessage) => LoopbackAnswer | null | Promise<LoopbackAnswer | null>;

export interface LoopbackService {
  readonly origin: string;
  readonly requests: string[];
  handle(handler: LoopbackHandler): void;
  close(): Promise<void>;
}

export async function startLoopbackService(port = 0, initial: LoopbackHandler = () => null): Promise<LoopbackService> {
  let handler = initial;
  const requests: string[] = [];
  const server: Server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    requests.push(`${url.pathname}${url.search}`);
    try {
      const answer = await handler(url, request);
      const headers: Record<string, string> = { "access-control-allow-origin": "*", "cache-control": "no-store" };
      if (answer === null) {
        response.writeHead(404, headers).end();
        return;
      }
      if (answer.type !== undefined) headers["content-type"] = answer.type;
      response.writeHead(answer.status ?? 200, headers).end(answer.body);
    } catch (failure) {
      response.writeHead(500).end(String(failure));
    }
  });
  await new Promise<void>((done, fail) => {
    server.once("error", fail);
    server.listen(port, "127.0.0.1", done);
  });
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    requests,
    handle: (next) => {
      handler = next;
    },
    close: () =>
      new Promise<void>((done, fail) => {
        server.closeAllConnections();
        server.close((error) => (error ? fail(error) : done()));
      }),
  };
}
