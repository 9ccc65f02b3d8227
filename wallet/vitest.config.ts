import { defineConfig } from "vitest/config";

// Unit tests; a file that needs a DOM asks for it with `// @vitest-environment happy-dom`.
// Tests against the local EVM node (test/node) share one chain, so their files run one at a time,
// after the unit tests; they skip themselves when QOR_TEST_RPC_URL is not set.
export default defineConfig({
  test: {
    environment: "node",
    testTimeout: 30_000,
    setupFiles: ["test/support/key-derivation-setup.ts"],
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          include: ["src/**/*.test.ts", "test/**/*.test.ts", "build/**/*.test.ts"],
          exclude: ["test/node/**", "**/node_modules/**"],
        },
      },
      {
        extends: true,
        test: {
          name: "node",
          include: ["test/node/**/*.test.ts"],
          fileParallelism: false,
          maxWorkers: 1,
          hookTimeout: 60_000,
          sequence: { groupOrder: 1 },
        },
      },
    ],
  },
});
