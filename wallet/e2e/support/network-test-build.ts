// A test-only build of the web wallet that names an approved network identity and node, made in
// the Vite mode "network-test" into a private folder; the shipped build never sees these values.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve, sep } from "node:path";
import { build } from "vite";

const walletRoot = resolve(import.meta.dirname, "..", "..");
const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".webmanifest": "application/manifest+json",
};

export interface NetworkTestSite {
  readonly origin: string;
  close(): Promise<void>;
}

export async function buildNetworkTestSite(network: {
  networkIdentity: unknown;
  defaultRpcUrl: string | null;
  serviceEndpoints?: Record<string, string>;
}): Promise<NetworkTestSite> {
  const outDir = join(walletRoot, ".cache", "dist-network-test");
  process.env.VITE_QOR_TEST_NETWORK = JSON.stringify(network);
  try {
    await build({ root: walletRoot, configFile: join(walletRoot, "vite.config.ts"), mode: "network-test", logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    delete process.env.VITE_QOR_TEST_NETWORK;
  }
  const server: Server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
      const file = normalize(join(outDir, path.endsWith("/") ? `${path}index.html` : path));
      if (!file.startsWith(outDir + sep) || !(await stat(file)).isFile()) throw new Error("not found");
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
