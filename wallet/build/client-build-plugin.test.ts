import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { computeCacheBuild, precacheList, precacheTypes } from "./client-build-plugin.ts";

const root = resolve(import.meta.dirname, "..");

// The exact bytes of the build record, written out by hand: member order, two-space indent, LF, final LF.
const expectedRecord = (cacheBuild: string) =>
  [
    "{",
    '  "schema": "qor.wallet-client-build/v1",',
    '  "target": "desktop",',
    '  "version": "0.2.20",',
    '  "sharedWalletVersion": "0.4.16",',
    '  "sharedSource": "../wallet",',
    `  "cacheBuild": "${cacheBuild}",`,
    '  "networkIdentity": null,',
    '  "networkIdentityFileSha256": null,',
    '  "defaultRpcUrl": null,',
    '  "serviceEndpoints": {',
    '    "miningApiUrl": null,',
    '    "contributorUrl": null,',
    '    "rewardFeedUrl": null,',
    '    "rewardRelayerUrl": null,',
    '    "inventoryCatalogUrl": null,',
    '    "rewardFeedFingerprint": null,',
    '    "contributorFingerprint": null,',
    '    "miningChainId": null,',
    '    "miningGenesisHash": null',
    "  },",
    '  "networkEnabled": false,',
    '  "mainnetReady": false,',
    '  "operatorSignature": false',
    "}",
    "",
  ].join("\n");

describe("client build record", () => {
  let outDir: string;

  beforeAll(async () => {
    // scripts/test runs the unit tests before the real build, so build into a folder of our own.
    outDir = mkdtempSync(join(tmpdir(), "qor-client-build-"));
    await build({ root, configFile: join(root, "vite.config.ts"), logLevel: "silent", build: { outDir, emptyOutDir: true } });
  }, 60_000);
  afterAll(() => rmSync(outDir, { recursive: true, force: true }));

  it("writes the same cacheBuild into client-build.json and sw.js", () => {
    const record = JSON.parse(readFileSync(join(outDir, "client-build.json"), "utf8")) as { cacheBuild: string };
    expect(record.cacheBuild).toMatch(/^[0-9a-f]{64}$/);
    const sw = readFileSync(join(outDir, "sw.js"), "utf8");
    const builds = [...sw.matchAll(/^const BUILD = "([0-9a-f]{64})";$/gm)].map((m) => m[1]);
    expect(builds).toEqual([record.cacheBuild]);
    expect(record.cacheBuild).toBe(computeCacheBuild(outDir));
  });

  it("writes the precache list into sw.js: the five pages and the ten hashed files, nothing else", () => {
    const sw = readFileSync(join(outDir, "sw.js"), "utf8");
    const lines = [...sw.matchAll(/^const ASSETS = (\[.*\]);$/gm)].map((m) => JSON.parse(m[1]!) as string[]);
    expect(lines).toHaveLength(1);
    const assets = lines[0]!;
    expect(assets).toEqual(precacheList(outDir));
    expect(assets.slice(0, 5)).toEqual(["./", "./index.html", "./marketplace.html", "./manifest.webmanifest", "./qor-icon.svg"]);
    const hashed = assets.slice(5);
    expect(hashed).toHaveLength(10);
    for (const entry of hashed) expect(entry).toMatch(/^\.\/assets\/[A-Za-z-]+-[A-Za-z0-9_-]{8}\.(js|css)$/);
    for (const left of ["mining.html", "client-build.json", "sw.js", "update.html", "update.js", "update.css"]) {
      expect(assets.some((entry) => entry.endsWith(left))).toBe(false);
    }
  });

  it("writes the SHA-256 of each listed file's bytes as served into sw.js", () => {
    const sw = readFileSync(join(outDir, "sw.js"), "utf8");
    const lines = [...sw.matchAll(/^const DIGESTS = (\{.*\});$/gm)].map((m) => JSON.parse(m[1]!) as Record<string, string>);
    expect(lines).toHaveLength(1);
    const digests = lines[0]!;
    expect(Object.keys(digests)).toEqual(precacheList(outDir));
    const sha256 = (file: string) => createHash("sha256").update(readFileSync(join(outDir, file))).digest("hex");
    // The directory is served as its start page.
    expect(digests["./"]).toBe(sha256("index.html"));
    expect(digests["./index.html"]).toBe(sha256("index.html"));
    for (const entry of Object.keys(digests).slice(2)) expect(digests[entry]).toBe(sha256(entry));
  });

  it("writes the type each listed file is served with into sw.js", () => {
    const sw = readFileSync(join(outDir, "sw.js"), "utf8");
    const lines = [...sw.matchAll(/^const TYPES = (\{.*\});$/gm)].map((m) => JSON.parse(m[1]!) as Record<string, string>);
    expect(lines).toHaveLength(1);
    const types = lines[0]!;
    expect(Object.keys(types)).toEqual(precacheList(outDir));
    const expected = (entry: string) =>
      entry === "./" || entry.endsWith(".html")
        ? "text/html; charset=utf-8"
        : entry.endsWith(".js")
          ? "text/javascript; charset=utf-8"
          : entry.endsWith(".css")
            ? "text/css; charset=utf-8"
            : { "./manifest.webmanifest": "application/manifest+json", "./qor-icon.svg": "image/svg+xml" }[entry];
    for (const [entry, type] of Object.entries(types)) expect(type, entry).toBe(expected(entry));
  });

  it("writes client-build.json in its exact byte form", () => {
    const text = readFileSync(join(outDir, "client-build.json"), "utf8");
    const cacheBuild = (JSON.parse(text) as { cacheBuild: string }).cacheBuild;
    expect(text).toBe(expectedRecord(cacheBuild));
    expect(text).not.toContain("\r");
  });
});

describe("precacheTypes", () => {
  it("refuses a precached file of a kind it has no type for, rather than guess one", () => {
    expect(() => precacheTypes(["./", "./assets/font-AAAAAAAA.woff2"])).toThrow("no content type is known for the precached file ./assets/font-AAAAAAAA.woff2");
    expect(() => precacheTypes(["./assets/README"])).toThrow("./assets/README");
  });
});

describe("computeCacheBuild", () => {
  it("covers every file but the two that carry it, and changes with any of them", () => {
    const dir = mkdtempSync(join(tmpdir(), "qor-cache-build-"));
    try {
      mkdirSync(join(dir, "assets"));
      writeFileSync(join(dir, "index.html"), "<!doctype html>");
      writeFileSync(join(dir, "assets", "wallet-AAAAAAAA.js"), "export {};\n");
      writeFileSync(join(dir, "sw.js"), 'const BUILD = "0";\n');
      writeFileSync(join(dir, "client-build.json"), "{}\n");
      const first = computeCacheBuild(dir);
      expect(first).toMatch(/^[0-9a-f]{64}$/);

      writeFileSync(join(dir, "sw.js"), `const BUILD = "${first}";\n`);
      writeFileSync(join(dir, "client-build.json"), `{"cacheBuild":"${first}"}\n`);
      expect(computeCacheBuild(dir)).toBe(first);

      writeFileSync(join(dir, "assets", "wallet-AAAAAAAA.js"), "export {};\r\n");
      const changed = computeCacheBuild(dir);
      expect(changed).not.toBe(first);

      // A renamed file (new build tag) changes it too, even with the same bytes.
      rmSync(join(dir, "assets", "wallet-AAAAAAAA.js"));
      writeFileSync(join(dir, "assets", "wallet-BBBBBBBB.js"), "export {};\r\n");
      expect(computeCacheBuild(dir)).not.toBe(changed);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
