import { defineConfig } from "vitest/config";

// Unit tests; a file that needs a DOM asks for it with `// @vitest-environment happy-dom`.
export default defineConfig({
  test: {
    include: ["src/**/*.test.ts", "test/**/*.test.ts", "build/**/*.test.ts"],
    environment: "node",
    testTimeout: 30_000,
  },
});
