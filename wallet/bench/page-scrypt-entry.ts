// Bundled by page-key-derivation.bench.ts and run inside the wallet page: the wallet's own sliced
// scrypt on the keystore's parameters, alone, so the page's figure sits beside Node's native one.
import { scryptYielding } from "../src/core/scrypt.ts";

(globalThis as { __qorBenchScrypt?: () => Promise<number> }).__qorBenchScrypt = async () => {
  const password = crypto.getRandomValues(new Uint8Array(16));
  const salt = crypto.getRandomValues(new Uint8Array(32));
  const start = performance.now();
  await scryptYielding(password, salt, 2 ** 17, 8, 1, 64);
  return performance.now() - start;
};
