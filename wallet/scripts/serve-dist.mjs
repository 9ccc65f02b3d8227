// Serves the built web wallet on loopback: `node scripts/serve-dist.mjs [port]` (default 4173).
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, resolve, sep } from "node:path";

const root = resolve(import.meta.dirname, "..", "dist");
const port = Number(process.argv[2] ?? process.env.PORT ?? 4173);
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// No other site may frame the wallet (a decoy over a see-through wallet); a meta policy cannot say
// this, only these headers can.
export const FRAMING_HEADERS = Object.freeze({ "content-security-policy": "frame-ancestors 'none'", "x-frame-options": "DENY" });

/** `dir` serves another built folder (the update tests switch between two builds). */
export function startServer(listenPort = port, host = "127.0.0.1", dir = () => root) {
  const server = createServer(async (req, res) => {
    try {
      const base = dir();
      const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
      const file = normalize(join(base, path.endsWith("/") ? `${path}index.html` : path));
      // Never answer outside the build folder.
      if (file !== base && !file.startsWith(base + sep)) throw new Error("outside");
      if (!(await stat(file)).isFile()) throw new Error("not a file");
      const body = await readFile(file);
      res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream", "cache-control": "no-cache", ...FRAMING_HEADERS });
      res.end(body);
    } catch {
      res.writeHead(404, { "content-type": "text/plain", ...FRAMING_HEADERS });
      res.end("not found");
    }
  });
  return new Promise((done) => server.listen(listenPort, host, () => done(server)));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const server = await startServer();
  const { port: bound } = server.address();
  console.log(`QOR web wallet: http://127.0.0.1:${bound}/index.html`);
}
