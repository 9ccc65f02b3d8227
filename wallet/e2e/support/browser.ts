// Shared launcher for the browser tests: Debian's Chromium through playwright-core, and the built
// wallet (wallet/dist) served on a free loopback port.
import { accessSync, constants, existsSync, mkdirSync } from "node:fs";
import type { AddressInfo } from "node:net";
import { delimiter, join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { startServer } from "../../scripts/serve-dist.mjs";

const walletRoot = resolve(import.meta.dirname, "..", "..");
export const artifactsRoot = resolve(walletRoot, "..", "artifacts");

// Keep Chromium from calling hosts this closed network refuses.
const CHROMIUM_FLAGS = ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];

export function findChromium(): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  throw new Error("chromium not found on PATH");
}

/** `extraArgs` adds flags for one test's browser only, such as trust in a certificate made by that test. */
export async function launchChromium(extraArgs: readonly string[] = []): Promise<Browser> {
  // A fresh temporary profile per launch; Playwright adds --no-sandbox itself.
  return chromium.launch({ executablePath: findChromium(), headless: true, args: [...CHROMIUM_FLAGS, ...extraArgs] });
}

export interface DistServer {
  /** Base address ending in "/", for example http://127.0.0.1:40123/ */
  readonly origin: string;
  close(): Promise<void>;
}

export async function serveDist(): Promise<DistServer> {
  if (!existsSync(join(walletRoot, "dist", "index.html"))) throw new Error("wallet/dist is missing: run `npm run build` first");
  const server = await startServer(0, "127.0.0.1");
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise<void>((done, fail) => {
        server.closeAllConnections();
        server.close((error) => (error ? fail(error) : done()));
      }),
  };
}

/** Collects uncaught page errors and console errors (policy violations show there). */
export function watchPageProblems(page: Page): string[] {
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  return problems;
}

export function artifactPath(...parts: string[]): string {
  const path = join(artifactsRoot, ...parts);
  mkdirSync(resolve(path, ".."), { recursive: true });
  return path;
}
