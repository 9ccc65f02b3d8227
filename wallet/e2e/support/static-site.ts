// Serves folders on a free loopback port for tests and benchmarks: each route maps a path prefix to a
// folder; nothing outside a folder is ever answered.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFile, stat } from "node:fs/promises";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".webmanifest": "application/manifest+json",
};

export interface StaticSite {
  /** Base address ending in "/", for example http://127.0.0.1:40123/ */
  readonly origin: string;
  close(): Promise<void>;
}

/**
 * Routes are tried in order; a prefix ends in "/" ("/" serves the first folder at the root). `handle`,
 * when given, sees every request first and says whether it answered it.
 */
export async function serveFolders(
  routes: readonly (readonly [prefix: string, folder: string])[],
  handle?: (request: IncomingMessage, response: ServerResponse) => boolean,
): Promise<StaticSite> {
  const server: Server = createServer(async (request, response) => {
    try {
      if (handle?.(request, response)) return;
      const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
      const route = routes.find(([prefix]) => path.startsWith(prefix));
      if (!route) throw new Error("no route");
      const [prefix, folder] = route;
      const rest = path.slice(prefix.length - 1);
      const file = normalize(join(folder, rest.endsWith("/") ? `${rest}index.html` : rest));
      if (!file.startsWith(folder + sep) || !(await stat(file)).isFile()) throw new Error("not found");
      response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache" });
      response.end(await readFile(file));
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
    close: () =>
      new Promise<void>((done, fail) => {
        server.closeAllConnections();
        server.close((error) => (error ? fail(error) : done()));
      }),
  };
}
