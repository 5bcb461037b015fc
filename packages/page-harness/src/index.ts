// Page tests in Debian's Chromium: build pages with Vite, serve the output on 127.0.0.1 and
// drive Chromium through playwright-core, with the desktop bridge stubbed by an init script.
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import tailwind from "@tailwindcss/vite";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { build, type InlineConfig } from "vite";

export const CHROMIUM = process.env.ZUVO_CHROMIUM ?? "/usr/bin/chromium";

/** The flags Chromium needs as root on a machine without a display or GPU. */
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface BuiltPages {
  dir: string;
  remove(): void;
}

/** Builds HTML entries (name → file) into a new temporary folder. */
export async function buildPages(root: string, input: Record<string, string>, extra: InlineConfig = {}): Promise<BuiltPages> {
  const dir = mkdtempSync(join(tmpdir(), "zuvo-pages-"));
  await build({
    root,
    base: "/",
    logLevel: "warn",
    configFile: false,
    plugins: [tailwind()],
    ...extra,
    build: {
      outDir: dir,
      emptyOutDir: true,
      target: "es2022",
      modulePreload: { polyfill: false },
      rollupOptions: { input },
      ...extra.build,
    },
  });
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Builds the desktop program's pages (apps/desktop/web, its own Vite config) into a new temporary folder. */
export async function buildDesktopWeb(): Promise<BuiltPages> {
  const web = resolve(fileURLToPath(new URL("../../../apps/desktop/web", import.meta.url)));
  const dir = mkdtempSync(join(tmpdir(), "zuvo-desktop-web-"));
  await build({ configFile: join(web, "vite.config.ts"), logLevel: "warn", build: { outDir: dir, emptyOutDir: true } });
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

export interface Served {
  origin: string;
  close(): Promise<void>;
}

/** Serves a folder on 127.0.0.1 (a free port); paths outside it answer 404. */
export async function serveDir(dir: string): Promise<Served> {
  const base = resolve(dir);
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    let file = normalize(join(base, path));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(404).end();
      return;
    }
    if (existsSync(file) && statSync(file).isDirectory()) file = join(file, "index.html");
    if (!existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    createReadStream(file).pipe(res);
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as { port: number }).port;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export interface Browser {
  context: BrowserContext;
  page(): Promise<Page>;
  close(): Promise<void>;
}

/** Starts Chromium with a new, empty profile. */
export async function launchChromium(options: { args?: string[]; ignoreHTTPSErrors?: boolean } = {}): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "zuvo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, ...(options.args ?? [])],
    ignoreHTTPSErrors: options.ignoreHTTPSErrors ?? false,
    viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    page: () => context.newPage(),
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Stub answers for the main window's start: a window without a frame, events listened to. */
export const UNFRAMED_MAIN_WINDOW = {
  "plugin:window|is_decorated": false,
  "plugin:window|is_maximized": false,
  "plugin:window|is_fullscreen": false,
  "plugin:event|listen": 1,
};

/**
 * The desktop bridge as an init script: `isZuvo`, and `__ZUVO__` with `invoke` and `listen`.
 * Every call is recorded in `__bridgeStub.calls`; `__bridgeStub.answers[command]` is a value or a
 * function of the arguments (a thrown value or a rejected promise is the command's failure), and
 * `__bridgeStub.emit(event, payload)` delivers an event to the page's listeners. Commands without
 * an answer fail with "<command> is not stubbed".
 */
export function bridgeStubScript(answers: Record<string, unknown> = {}): string {
  return `(() => {
  const listeners = new Map();
  let nextId = 1;
  const stub = {
    calls: [],
    answers: ${JSON.stringify(answers)},
    emit(event, payload) {
      for (const h of [...(listeners.get(event) || [])]) h({ event, id: nextId++, payload });
    },
    listening(event) { return (listeners.get(event) || []).length; },
  };
  window.__bridgeStub = stub;
  window.isZuvo = true;
  window.__ZUVO__ = {
    invoke(command, args, options) {
      stub.calls.push({ command, args: args instanceof ArrayBuffer || ArrayBuffer.isView(args) ? { bytes: Array.from(new Uint8Array(args.buffer || args)) } : args, options });
      if (!(command in stub.answers)) return Promise.reject(command + " is not stubbed");
      const a = stub.answers[command];
      try { return Promise.resolve(typeof a === "function" ? a(args, options) : a); } catch (e) { return Promise.reject(e); }
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const l = listeners.get(event) || [];
        const i = l.indexOf(handler);
        if (i >= 0) l.splice(i, 1);
      });
    },
  };
})();`;
}

export interface PageRig {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
}

/** Builds HTML entries, serves them on 127.0.0.1 and starts Chromium; `close` undoes all three. */
export async function startPageRig(root: string, input: Record<string, string>, extra: InlineConfig = {}): Promise<PageRig> {
  return rigOver(await buildPages(root, input, extra));
}

/** The desktop web's pages as they ship (see buildDesktopWeb), served, with Chromium started. */
export async function startDesktopRig(): Promise<PageRig> {
  return rigOver(await buildDesktopWeb());
}

async function rigOver(built: BuiltPages): Promise<PageRig> {
  const served = await serveDir(built.dir);
  const browser = await launchChromium();
  return {
    origin: served.origin,
    browser,
    close: async () => {
      await browser.close();
      await served.close();
      built.remove();
    },
  };
}
