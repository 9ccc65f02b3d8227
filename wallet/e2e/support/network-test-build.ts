// A test-only build of the web wallet that names an approved network identity and node, made in
// the Vite mode "network-test" into a private folder; the shipped build never sees these values.
import { join, resolve } from "node:path";
import { build } from "vite";
import { serveFolders, type StaticSite } from "./static-site.ts";

const walletRoot = resolve(import.meta.dirname, "..", "..");
export type NetworkTestSite = StaticSite;

export interface NetworkTestSettings {
  readonly networkIdentity: unknown;
  readonly defaultRpcUrl: string | null;
  readonly serviceEndpoints?: Record<string, string>;
  readonly itemGrantTrust?: unknown;
}

export async function buildNetworkTestSite(network: NetworkTestSettings): Promise<NetworkTestSite> {
  const outDir = join(walletRoot, ".cache", "dist-network-test");
  process.env.VITE_QOR_TEST_NETWORK = JSON.stringify(network);
  try {
    await build({ root: walletRoot, configFile: join(walletRoot, "vite.config.ts"), mode: "network-test", logLevel: "warn", build: { outDir, emptyOutDir: true } });
  } finally {
    delete process.env.VITE_QOR_TEST_NETWORK;
  }
  return serveFolders([["/", outDir]]);
}
