import { defineConfig } from "vitest/config";

// Browser end-to-end tests: Playwright drives Debian's Chromium against the built wallet on loopback.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
