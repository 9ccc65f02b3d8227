// Runs one TypeScript module in Node through Vite's module runner (Node 20 cannot strip types).
// Usage: node scripts/run-ts.mjs FILE.ts
import { runnerImport } from "vite";

const [file] = process.argv.slice(2);
if (!file) {
  console.error("usage: node scripts/run-ts.mjs FILE.ts");
  process.exit(2);
}
await runnerImport(file, { configFile: false, logLevel: "error" });
