import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync, statSync } from "node:fs";
import { extname, join, relative } from "node:path";
import type { Plugin } from "vite";
import { OFFLINE_NETWORK } from "../src/page/offline-network.ts";

// Files whose content the cache identity does not cover: they carry it themselves.
const SELF_NAMING = new Set(["client-build.json", "sw.js"]);

function listFiles(dir: string, root = dir): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path, root) : [relative(root, path).split("\\").join("/")];
  });
}

/** SHA-256 over every built file's path and bytes, in byte order of the paths. */
export function computeCacheBuild(dist: string): string {
  const hash = createHash("sha256");
  const files = listFiles(dist)
    .filter((f) => !SELF_NAMING.has(f))
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  for (const file of files) {
    const bytes = readFileSync(join(dist, file));
    hash.update(`${file}\0${bytes.length}\0`);
    hash.update(bytes);
  }
  return hash.digest("hex");
}

/** The application's version, from the one file that holds it for the native build and this record. */
export const appVersion = readFileSync(join(import.meta.dirname, "..", "..", "VERSION"), "utf8").trim();

export function clientBuildRecord(cacheBuild: string): string {
  const record = {
    schema: "qor.wallet-client-build/v1",
    target: "desktop",
    version: appVersion,
    sharedWalletVersion: "0.4.16",
    sharedSource: "../wallet",
    cacheBuild,
    networkIdentity: OFFLINE_NETWORK.networkIdentity,
    networkIdentityFileSha256: null,
    defaultRpcUrl: OFFLINE_NETWORK.defaultRpcUrl,
    serviceEndpoints: OFFLINE_NETWORK.serviceEndpoints,
    networkEnabled: false,
    mainnetReady: false,
    operatorSignature: false,
  };
  return `${JSON.stringify(record, null, 2)}\n`;
}

// The lines the build writes; a stamped worker matches them too, so a copied build can be stamped again.
const BUILD_LINE = /^const BUILD = "[0-9a-f]{64}";$/m;
const ASSETS_LINE = /^const ASSETS = \[.*\];$/m;
const DIGESTS_LINE = /^const DIGESTS = \{.*\};$/m;
const TYPES_LINE = /^const TYPES = \{.*\};$/m;
// What the service worker precaches besides the hashed files under assets/; the worker script, the
// update page, the personal mining page and the build record are fetched as ordinary requests.
const PRECACHED_PAGES = ["./", "./index.html", "./marketplace.html", "./manifest.webmanifest", "./qor-icon.svg"];

/** The service worker's precache list for a built dist: the pages above and every file under assets/. */
export function precacheList(dist: string): string[] {
  const assets = listFiles(join(dist, "assets"))
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
    .map((file) => `./assets/${file}`);
  return [...PRECACHED_PAGES, ...assets];
}

/** SHA-256 of each listed file's bytes as served; "./" is served as the directory's index.html. */
export function precacheDigests(dist: string, entries: readonly string[]): Record<string, string> {
  return Object.fromEntries(
    entries.map((entry) => {
      const file = entry.endsWith("/") ? `${entry}index.html` : entry;
      return [entry, createHash("sha256").update(readFileSync(join(dist, file))).digest("hex")];
    }),
  );
}

// The type the service worker answers each kind of precached file with; it never takes one from a
// stored or fetched answer, so a file of a kind not named here fails the build.
const SERVED_TYPES: Readonly<Record<string, string>> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
};

/** The content type of each listed file as served; "./" is served as the directory's index.html. */
export function precacheTypes(entries: readonly string[]): Record<string, string> {
  return Object.fromEntries(
    entries.map((entry) => {
      const type = SERVED_TYPES[extname(entry.endsWith("/") ? `${entry}index.html` : entry)];
      if (type === undefined) throw new Error(`no content type is known for the precached file ${entry}`);
      return [entry, type];
    }),
  );
}

/** Writes BUILD, ASSETS, DIGESTS and TYPES of the built files in `dist` into its sw.js; gives BUILD. */
export function stampServiceWorker(dist: string): string {
  const cacheBuild = computeCacheBuild(dist);
  const swPath = join(dist, "sw.js");
  const sw = readFileSync(swPath, "utf8");
  for (const [line, name] of [[BUILD_LINE, "BUILD"], [ASSETS_LINE, "ASSETS"], [DIGESTS_LINE, "DIGESTS"], [TYPES_LINE, "TYPES"]] as const) {
    if (!line.test(sw)) throw new Error(`sw.js has no ${name} line to stamp`);
  }
  const assets = precacheList(dist);
  const stamped = sw
    .replace(BUILD_LINE, `const BUILD = "${cacheBuild}";`)
    .replace(ASSETS_LINE, `const ASSETS = ${JSON.stringify(assets)};`)
    .replace(DIGESTS_LINE, `const DIGESTS = ${JSON.stringify(precacheDigests(dist, assets))};`)
    .replace(TYPES_LINE, `const TYPES = ${JSON.stringify(precacheTypes(assets))};`);
  writeFileSync(swPath, stamped);
  return cacheBuild;
}

/** Writes the build's cache identity into client-build.json and the service worker. */
export function clientBuildPlugin(): Plugin {
  let outDir = "dist";
  return {
    name: "qor-client-build",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir.startsWith("/") ? config.build.outDir : join(config.root, config.build.outDir);
    },
    closeBundle() {
      const cacheBuild = stampServiceWorker(outDir);
      writeFileSync(join(outDir, "client-build.json"), clientBuildRecord(cacheBuild));
    },
  };
}
