import { defineConfig } from "vitest/config";

// Each file starts its own Chromium; one file at a time keeps the machine's load low.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 180_000,
  },
});
