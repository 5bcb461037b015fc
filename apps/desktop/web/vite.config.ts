import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import tailwind from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const root = fileURLToPath(new URL(".", import.meta.url));

/**
 * Error reporting runs before anything else on every page. Every page's module imports the
 * reporting module first, but the bundler writes a chunk's imports in the order the chunk's own
 * modules first need them: the main page's chunk imports React's chunk first, which would run
 * before the reporting one. Such a page loads the reporting chunk by a module script of its own,
 * ahead of the page's module: module scripts run in the order of the document, and the page's
 * import of the chunk then finds it already run. (The development server serves the modules one
 * by one, in the order they are imported.)
 */
function reportingFirst(): Plugin {
  return {
    name: "zuvo-reporting-first",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        const chunk = Object.values(context.bundle ?? {}).find((c) => c.type === "chunk" && c.name === "errors");
        if (!chunk || context.chunk?.imports[0] === chunk.fileName) return html;
        const at = html.indexOf('<script type="module"');
        if (at < 0) throw new Error(`${context.path}: no module script to put error reporting ahead of`);
        return `${html.slice(0, at)}<script type="module" crossorigin src="/${chunk.fileName}"></script>\n    ${html.slice(at)}`;
      },
    },
  };
}

// Three pages share one origin: the main window, the island and the prompt. The bridge client
// is its own shared chunk, "recorder", used by the main window and the island; error reporting
// is the chunk "errors", run first by all three (reportingFirst).
export default defineConfig(({ command }) => ({
  root,
  base: "/",
  plugins: [tailwind(), reportingFirst()],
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
