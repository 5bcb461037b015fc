import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import tailwind from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

const root = fileURLToPath(new URL(".", import.meta.url));

// Three pages share one origin: the main window, the island and the prompt. The bridge client
// is its own shared chunk, "recorder", used by the main window and the island; error reporting
// is the chunk "errors", loaded first by all three.
export default defineConfig(({ command }) => ({
  root,
  base: "/",
  plugins: [tailwind()],
  // The bundles are written in ASCII only, other characters as escapes: WebKit keeps a script
  // of Latin-1 characters in 8-bit form, and reads and parses it faster than one it has to widen
  // to 16 bits for a single character outside Latin-1 (about 3 ms of the main page's start).
  // Regular expressions are left as written, so theirs are written as escapes in the sources.
  esbuild: { charset: "ascii" },
  define: {
    // Only the development server's pages keep their error reports to the console; every build
    // sends them (whatever NODE_ENV the building process has).
    __ZUVO_DEV_SERVER__: JSON.stringify(command === "serve"),
  },
  // The remote services' hosts are settings of the build, read from the environment under the
  // same names as the native build's (see apps/context); unset means the build has no service.
  envPrefix: ["VITE_", "ZUVO_API_HOST", "ZUVO_WEBSITE_HOST", "ZUVO_ERROR_REPORT_HOST", "ZUVO_ERROR_REPORT_KEY", "ZUVO_OBJECT_STORAGE_DOMAIN", "ZUVO_STT_"],
  server: {
    // The development server (npm run dev); release builds embed dist/ instead.
    port: 1430,
    strictPort: true,
  },
  build: {
    outDir: resolve(root, "dist"),
    emptyOutDir: true,
    target: "es2022",
    // The pages carry no inline scripts: the policy allows scripts only by hash or nonce.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(root, "index.html"),
        island: resolve(root, "island.html"),
        prompt: resolve(root, "prompt.html"),
      },
      output: {
        manualChunks(id) {
          // Error reporting starts first on every page, from a chunk the three pages share.
          if (/\/src\/errors(-scrub)?\.ts$/.test(id) || id.includes("/node_modules/@sentry/")) return "errors";
          if (id.includes("/src/bridge/")) return "recorder";
          return undefined;
        },
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
  },
}));
