import { defineConfig } from "vitest/config";

// Benchmarks of pages in Chromium (run by hand, never with the tests): figures are printed.
export default defineConfig({
  test: {
    include: ["bench/**/*.bench.ts"],
    environment: "node",
    fileParallelism: false,
    hookTimeout: 180_000,
  },
});
