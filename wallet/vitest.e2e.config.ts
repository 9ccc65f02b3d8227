import { defineConfig } from "vitest/config";

// Browser end-to-end tests: Playwright drives Debian's Chromium against the built wallet on loopback.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    // A page on a loaded machine can take seconds to answer; a poll that is met returns at once.
    expect: { poll: { timeout: 10_000 } },
  },
});
