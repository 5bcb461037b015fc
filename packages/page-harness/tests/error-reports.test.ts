// Error reports of the built pages in Chromium: the pages are built with a test key and the host
// of a loopback receiver (HTTPS with a throw-away certificate), which checks every envelope.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { makeThrowawayCertificate, startErrorReportReceiver, type ErrorReportReceiver } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { build, createServer, type ViteDevServer } from "vite";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { UNFRAMED_MAIN_WINDOW, bridgeStubScript, launchChromium, serveDir, type Browser, type Served } from "../src/index";

const web = fileURLToPath(new URL("../../../apps/desktop/web", import.meta.url));
const KEY = "5f0c3a9e1b7d46c28e0f9a1b3c5d7e9f";
const ID = "AbCdEfGhIjKlMnOpQrStUv"; // a share link's 22 characters

type Event = Record<string, any>;

let tmp: string;
let receiver: ErrorReportReceiver;
let served: Served;
let browser: Browser;

beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), "zuvo-reports-"));
  const { cert, key } = makeThrowawayCertificate(tmp);
  receiver = await startErrorReportReceiver({ cert: readFileSync(cert), key: readFileSync(key), publicKey: KEY });
  for (const k of ["ZUVO_API_HOST", "ZUVO_WEBSITE_HOST"]) delete process.env[k];
  process.env.ZUVO_ERROR_REPORT_KEY = KEY;
  process.env.ZUVO_ERROR_REPORT_HOST = receiver.host;
  const dist = join(tmp, "dist");
  await build({ configFile: join(web, "vite.config.ts"), logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  served = await serveDir(dist);
  // the receiver's certificate is the test's own
  browser = await launchChromium({ ignoreHTTPSErrors: true });
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  await receiver?.close();
  delete process.env.ZUVO_ERROR_REPORT_KEY;
  delete process.env.ZUVO_ERROR_REPORT_HOST;
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

async function open(path: string): Promise<Page> {
  const page = await browser.page();
  await page.addInitScript(bridgeStubScript(UNFRAMED_MAIN_WINDOW));
  await page.goto(`${served.origin}${path}`);
  return page;
}

/** Rejects a promise in the page with an error of this name, message and (optionally) stack. */
async function rejectIn(page: Page, error: { name: string; message: string; stack?: string }): Promise<void> {
  await page.evaluate((e) => {
    const error = new Error(e.message);
    error.name = e.name;
    if (e.stack) error.stack = e.stack;
    void Promise.reject(error);
  }, error);
}

async function eventOf(type: string): Promise<Event> {
  return vi.waitFor(
    () => {
      const event = (receiver.events() as Event[]).find((e) => e.exception?.values?.some((v: Event) => v.type === type));
      if (!event) throw new Error(`no report of ${type} yet`);
      return event;
    },
    { timeout: 15_000, interval: 50 },
  );
}

describe("reports of the built pages", () => {
  it.each([
    {
      name: "ShareLink",
      message: `Couldn't load https://zuvo.app/s/${ID}?token=abc#top`,
      value: "Couldn't load https://zuvo.app/s/…",
    },
    {
      name: "FrameQuery",
      message: "failed in http://127.0.0.1/assets/x.js?v=3:10:5",
      stack: "FrameQuery: failed\n    at run (http://127.0.0.1/assets/x.js?v=3:10:5)",
      value: "failed in http://127.0.0.1/assets/x.js:10:5",
      frame: { filename: "http://127.0.0.1/assets/x.js", lineno: 10, colno: 5 },
    },
    {
      name: "Quoted",
      message: `Saving “Budget for Dana” as "plan" for 'lunch with Dana' failed`,
      value: `Saving “…” as "plan" for '…' failed`,
    },
    {
      name: "HomeFolder",
      message: "cannot open /home/alice/Music/call.ogg",
      value: "cannot open ~/Music/call.ogg",
    },
  ])("main: $name is sent scrubbed, with the request URL and breadcrumbs cut down", async (c) => {
    const page = await open(`/index.html?code=secret#frag`);
    try {
      await page.locator("nav[aria-label=Sections]").waitFor();
      await page.evaluate(async () => {
        console.log("said on the console");
        await fetch("/nothing-here?token=1").catch(() => undefined);
        history.pushState(null, "", "/index.html?moved=1#x");
      });
      await page.locator("nav[aria-label=Sections] a").nth(1).click();
      await rejectIn(page, c);
      const event = await eventOf(c.name);
      const exception = event.exception.values.find((v: Event) => v.type === c.name);
      expect(exception.value).toBe(c.value);
      if (c.frame) expect(exception.stacktrace.frames.at(-1)).toMatchObject(c.frame);
      expect(event.request).toEqual({ url: `${served.origin}/index.html` });
      expect(event).not.toHaveProperty("user");
      expect(event).not.toHaveProperty("extra");
      expect(event).toMatchObject({ release: "0.2.0", environment: "production", tags: { app: "desktop", window: "main", os: "linux" } });
      const crumbs = event.breadcrumbs as Event[];
      for (const crumb of crumbs) {
        expect(crumb.category).toMatch(/^(navigation|fetch|xhr|sentry\..+)$/);
        expect(crumb).not.toHaveProperty("message");
      }
      expect(crumbs).toContainEqual(expect.objectContaining({ category: "fetch", data: { method: "GET", url: "/nothing-here", status_code: 404 } }));
      expect(crumbs).toContainEqual(expect.objectContaining({ category: "navigation", data: { from: "/index.html", to: "/index.html" } }));
      expect(JSON.stringify(event)).not.toMatch(/secret|token=|moved=|alice|said on the console/);
    } finally {
      await page.close();
    }
  });

  it("main: a boundary's report carries its name; an abort is not sent", async () => {
    const page = await open("/index.html");
    try {
      // the stub does not answer minimize: the window button's failure is reported
      await page.locator("[data-window-controls] button").first().click();
      const boundary = await vi.waitFor(
        () => {
          const event = (receiver.events() as Event[]).find((e) => e.tags?.boundary === "window.minimize");
          if (!event) throw new Error("no report of the minimize button yet");
          return event;
        },
        { timeout: 15_000, interval: 50 },
      );
      expect(boundary.tags).toMatchObject({ app: "desktop", window: "main" });

      await page.evaluate(() => {
        void Promise.reject(new DOMException("stopped", "AbortError"));
      });
      await rejectIn(page, { name: "AfterAbort", message: "sent after the abort" });
      await eventOf("AfterAbort");
      await page.waitForTimeout(300);
      expect(JSON.stringify(receiver.events())).not.toContain("AbortError");
      expect(receiver.envelopes.flatMap((e) => e.items.map((i) => i.header.type))).toEqual(expect.arrayContaining(["event"]));
      expect(new Set(receiver.envelopes.flatMap((e) => e.items.map((i) => i.header.type)))).toEqual(new Set(["event"]));
    } finally {
      await page.close();
    }
  });

  it.each([
    ["island", "/island.html"],
    ["prompt", "/prompt.html"],
  ])("%s: its reports say which window they come from", async (window, path) => {
    const page = await open(path);
    try {
      const name = `From_${window}`;
      await rejectIn(page, { name, message: "broken" });
      const event = await eventOf(name);
      expect(event.tags).toMatchObject({ app: "desktop", window, os: "linux" });
      expect(event.request).toEqual({ url: `${served.origin}${path}` });
    } finally {
      await page.close();
    }
  });

  it("kept to the protocol throughout", () => {
    expect(receiver.problems).toEqual([]);
    for (const envelope of receiver.envelopes) expect(envelope.header).toHaveProperty("event_id");
  });
});

async function freePort(): Promise<number> {
  const server = createNetServer();
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const port = (server.address() as { port: number }).port;
  await new Promise<void>((ok) => server.close(() => ok()));
  return port;
}

describe("the development server's pages", () => {
  let dev: ViteDevServer | undefined;
  afterAll(async () => {
    await dev?.close();
  });

  it("write a report to the console and send nothing", async () => {
    const port = await freePort();
    dev = await createServer({
      configFile: join(web, "vite.config.ts"),
      logLevel: "warn",
      cacheDir: join(tmp, "vite-cache"),
      server: { host: "127.0.0.1", port, strictPort: true, hmr: false },
    });
    await dev.listen();
    const before = receiver.envelopes.length;
    const page = await browser.page();
    try {
      const notes: string[] = [];
      page.on("console", (m) => notes.push(m.text()));
      await page.goto(`http://127.0.0.1:${port}/island.html`);
      // Module scripts have run once the page has loaded (they hold up the load event).
      await page.waitForFunction(() => document.readyState === "complete");
      await rejectIn(page, { name: "InDevelopment", message: "broken in development" });
      await vi.waitFor(
        () => {
          if (!notes.some((n) => n.startsWith("[errors] Development: not sent."))) throw new Error("no note yet");
        },
        { timeout: 15_000, interval: 50 },
      );
      await page.waitForTimeout(300);
      expect(receiver.envelopes.length).toBe(before);
    } finally {
      await page.close();
    }
  });
});
