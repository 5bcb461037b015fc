// Benchmarks of the wire codec, the answer-stream parser and the size of what the pages ship.
// Run: npm run bench -w @zuvo/api-client (after ./scripts/web build for the page sizes).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build, type BuildOptions } from "esbuild";
import { AnswerEvent } from "@zuvo/contract/answer";
import { recordingDetail } from "@zuvo/fake-service/recording-detail";
import { AnswerParser, decodeRpc, encodeRpc } from "../src/index";

function time(run: () => void, rounds: number): number {
  run();
  const start = performance.now();
  for (let i = 0; i < rounds; i++) run();
  return (performance.now() - start) / rounds;
}

function recordingAnswer(segments: number) {
  return recordingDetail({
    id: "018bcfe5-6800-745c-b58c-edad021b883d",
    title: "Weekly planning",
    recordedAt: new Date("2026-01-27T09:30:00Z"),
    durationMs: segments * 4000,
    transcript: Array.from({ length: segments }, (_, i) => ({
      s: i * 4000,
      e: i * 4000 + 3500,
      sp: i % 4,
      t: `Segment ${i}: we agreed to move the release to Thursday and to check the numbers again.`,
    })),
    speakerNames: { "0": "Ana", "1": "Ben" },
    me: 0,
    notesMarkdown: "# Notes",
    summaryMarkdown: "# Summary",
  });
}

function codec() {
  const answer = recordingAnswer(20_000);
  const text = encodeRpc(answer);
  const rpc = time(() => decodeRpc(encodeRpc(answer)), 20);
  const json = time(() => JSON.parse(JSON.stringify(answer)), 20);
  console.log(
    `codec: recordings.get with 20,000 segments (${(text.length / 1e6).toFixed(1)} MB): ` +
      `round trip ${rpc.toFixed(1)} ms, plain JSON ${json.toFixed(1)} ms, ratio ${(rpc / json).toFixed(2)} (goal ≤ 3)`,
  );
}

function streamBody(bytes: number): Uint8Array {
  const block = `data: ${JSON.stringify({ type: "text", text: "Die Zahlen für Donnerstag — ein kurzer Überblick. " })}\n\n`;
  return new TextEncoder().encode(block.repeat(Math.ceil(bytes / block.length))).subarray(0, bytes);
}

function parse(body: Uint8Array, chunk: number): number {
  const parser = new AnswerParser(AnswerEvent);
  let events = 0;
  for (let at = 0; at < body.length; at += chunk) events += parser.push(body.subarray(at, at + chunk)).length;
  return events;
}

function stream() {
  const big = streamBody(5_000_000);
  const small = streamBody(500_000);
  for (const chunk of [1, 16, 1024, 65_536]) {
    const ms = time(() => parse(big, chunk), chunk === 1 ? 1 : 3);
    console.log(`stream: 5 MB in ${chunk} B chunks: ${ms.toFixed(0)} ms, ${(5 / (ms / 1000)).toFixed(1)} MB/s`);
  }
  for (const chunk of [1, 65_536]) {
    const tSmall = time(() => parse(small, chunk), 3);
    const tBig = time(() => parse(big, chunk), 1);
    console.log(`stream: 10x the input (${chunk} B chunks) takes ${(tBig / tSmall).toFixed(1)}x the time (goal ≤ 12)`);
  }
}

const brotli = (data: Uint8Array | string) => brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

async function sizes() {
  const here = new URL(".", import.meta.url).pathname;
  const english = await build({
    entryPoints: [join(here, "../../app/src/i18n/catalogs/en.ts")],
    bundle: true,
    minify: true,
    format: "esm",
    write: false,
    logLevel: "silent",
  });
  const catalog = english.outputFiles[0]!.contents;
  console.log(`size: English catalog ${catalog.length} B, Brotli ${brotli(catalog)} B`);
  const dist = join(here, "../../../apps/desktop/web/dist");
  let page: string;
  try {
    page = readFileSync(join(dist, "index.html"), "utf8");
  } catch {
    console.log("size: no web build (run ./scripts/web build)");
    return;
  }
  for (const file of readdirSync(join(dist, "assets")).filter((f) => /^main-.*\.js$/.test(f))) {
    const script = readFileSync(join(dist, "assets", file));
    const schemas = ["pieceUrl", "sendFollowUp", "createEndpoint"].filter((name) => script.includes(name));
    console.log(`size: namespace schemas in ${file}: ${schemas.length ? schemas.join(", ") : "none"}`);
  }
  firstLoad(dist, page);
  for (const chunk of LAZY_CHUNKS) await lazyChunk(dist, page, chunk);
  chunksHolding(dist, page, SCHEMA_LIBRARY_MARK, "schema library", "no page checks answers against the contract's schemas");
  for (const [mark, what] of lazyTexts(join(here, "../../app/src/i18n/catalogs"))) chunksHolding(dist, page, mark, what, "no page shows them");
}

/**
 * For each lazy area's English texts (a `<area>-en.ts` that adds its texts with its chunk), a text
 * that no other catalog file holds: it must come with the area's chunk, never first. Plain texts
 * only, so the minified bundle holds them as written.
 */
function lazyTexts(folder: string): [mark: string, what: string][] {
  const sources = new Map(readdirSync(folder).filter((f) => f.endsWith(".ts")).map((f) => [f, readFileSync(join(folder, f), "utf8")]));
  const marks: [string, string][] = [];
  for (const [file, source] of sources) {
    if (!file.endsWith("-en.ts") || !source.includes("addTexts(")) continue;
    const others = [...sources].filter(([other]) => other !== file).map(([, text]) => text);
    const mark = [...source.matchAll(/"([A-Za-z0-9 ,.:()-]{24,})"/g)].map((m) => m[1]!).find((text) => others.every((o) => !o.includes(text)));
    const what = `${file.slice(0, -"-en.ts".length)} area's English texts`;
    if (mark) marks.push([mark, what]);
    else {
      console.log(`size: ${what}: no text of their own to look for`);
      process.exitCode = 1;
    }
  }
  return marks;
}

interface LazyChunk {
  /** The module that loads the chunk, bundled alone. */
  entry: string;
  /** Text only the chunk holds. */
  mark: string;
  /** What the chunk is, and what the entry's other outputs are. */
  chunk: string;
  rest: string;
  /** How the entry was bundled, and why no desktop chunk may hold the mark. */
  alone: string;
  none: string;
  build?: Pick<BuildOptions, "external" | "jsx">;
}

/** Chunks loaded on first use, which must stay out of the main page's first load. */
const LAZY_CHUNKS: LazyChunk[] = [
  // The speech SDK, loaded by the live session (in the desktop build once a page uses the
  // session). Its mark is one of its error messages: the endpoint's path is also in our own
  // speech address, which the main page carries.
  {
    entry: "../../recorder/src/live-session.ts",
    mark: "Connection is already being established",
    chunk: "speech SDK chunk",
    rest: "session",
    alone: "bundled alone",
    none: "no page loads the live session",
  },
  // The formula library, loaded by the Markdown view the first time a text holds math. Its mark
  // is one of its error messages.
  {
    entry: "../../app/src/markdown/view.tsx",
    mark: "need to increase maxExpand setting",
    chunk: "formula library chunk",
    rest: "Markdown view",
    alone: "bundled alone, React left out",
    none: "no page renders Markdown yet",
    build: { external: ["react", "react-dom", "react/jsx-runtime"], jsx: "automatic" },
  },
  // The settings overlay with its sections, loaded the first time the settings open. Its mark is
  // the attribute its section pane carries.
  {
    entry: "../../app/src/settings/overlay.tsx",
    mark: "data-settings-section",
    chunk: "settings chunk",
    rest: "what the overlay shares with the page",
    alone: "bundled alone, React left out",
    none: "no page opens the settings",
    build: { external: ["react", "react-dom", "react/jsx-runtime"], jsx: "automatic" },
  },
  // The welcome screen, loaded when the page starts at /app/welcome (signed out). Its mark is
  // one of its idle lines.
  {
    entry: "../../app/src/welcome/welcome-screen.tsx",
    mark: "Take your time. I'm not looking.",
    chunk: "welcome chunk",
    rest: "welcome screen's shared code",
    alone: "bundled alone, React left out",
    none: "no page shows the welcome screen",
    build: { external: ["react", "react-dom", "react/jsx-runtime"], jsx: "automatic" },
  },
  // The assistant's chat page, chat list and side panel, each loaded the first time it shows.
  // Their marks are the attributes their roots carry.
  ...(
    [
      ["../../app/src/assistant/chat-page.tsx", "data-chat-page", "chat page chunk", "no page shows a chat"],
      ["../../app/src/assistant/chats-screen.tsx", "data-chats-screen", "chat list chunk", "no page lists chats"],
      ["../../app/src/assistant/panel.tsx", "data-assistant-panel", "assistant panel chunk", "no page opens the assistant panel"],
      ["../../app/src/billing/plans-page.tsx", "data-plans-page", "plans page chunk", "no page opens the plans"],
      ["../../app/src/billing/usage-section.tsx", "data-usage-section", "usage settings chunk", "no page shows the usage settings"],
      ["../../app/src/billing/plan-section.tsx", "data-plan-section", "plan settings chunk", "no page shows the plan settings"],
      ["../../app/src/search/search-screen.tsx", "data-search-screen", "search chunk", "no page searches"],
      ["../../app/src/folders/folder-page.tsx", "data-folder-page", "folder page chunk", "no page shows a folder"],
      ["../../app/src/shared-recording/shared-page.tsx", "data-shared-state", "shared recording chunk", "no page opens a shared recording"],
      ["../../app/src/calendar/calendar-screen.tsx", "data-calendar-screen", "calendar chunk", "no page shows the calendar"],
      ["../../app/src/todos/todos-screen.tsx", "data-todos-screen", "to-dos chunk", "no page lists to-dos"],
      ["../../app/src/places/places-screen.tsx", "data-places-screen", "places chunk", "no page lists places"],
      ["../../app/src/settings/sections/developers.tsx", "data-developers", "developers settings chunk", "no page opens the developers settings"],
      ["../../app/src/settings/sections/connectors.tsx", "data-connectors", "connectors settings chunk", "no page opens the connectors settings"],
    ] as const
  ).map(([entry, mark, chunk, none]) => ({
    entry,
    mark,
    chunk,
    rest: "what it shares with the page",
    alone: "bundled alone, React left out",
    none,
    build: { external: ["react", "react-dom", "react/jsx-runtime"], jsx: "automatic" as const },
  })),
];

/**
 * A chunk loaded on first use: `entry` bundled alone (esbuild, minified, split at its dynamic
 * imports), each output named by whether it holds `mark`, then the desktop build's chunks that
 * hold it.
 */
async function lazyChunk(dist: string, page: string, o: LazyChunk) {
  const here = new URL(".", import.meta.url).pathname;
  const bundled = await build({
    entryPoints: [join(here, o.entry)],
    bundle: true,
    minify: true,
    splitting: true,
    format: "esm",
    outdir: "out",
    write: false,
    logLevel: "silent",
    ...o.build,
  });
  for (const file of bundled.outputFiles) {
    const name = file.path.split("/").pop()!;
    const what = new TextDecoder().decode(file.contents).includes(o.mark) ? o.chunk : o.rest;
    console.log(`size: ${what} (${name}, ${o.alone}): raw ${file.contents.length} B, Brotli ${brotli(file.contents)} B`);
  }
  chunksHolding(dist, page, o.mark, o.chunk, o.none);
}

/** Text only the schema library holds (its base type's name, kept by the minifier as a string). */
const SCHEMA_LIBRARY_MARK = "$ZodType";

/**
 * The desktop build's chunks that hold `mark`, and whether the main page's first load names them
 * (none of them should be: the speech SDK, the schema library and the screens' chunks load on
 * first use only). One that does fails the run.
 */
function chunksHolding(dist: string, page: string, mark: string, what: string, none: string) {
  const firstLoad = new Set([...page.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]!));
  const holding = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js") && readFileSync(join(dist, "assets", f), "utf8").includes(mark));
  if (holding.length === 0) console.log(`size: ${what} in the desktop build: none (${none})`);
  for (const file of holding) {
    const data = readFileSync(join(dist, "assets", file));
    const first = firstLoad.has(file);
    if (first) process.exitCode = 1;
    const where = first ? "IN THE MAIN PAGE'S FIRST LOAD (goal: loaded on first use only)" : "outside the first load";
    console.log(`size: ${what} in the desktop build ${file}: raw ${data.length} B, Brotli ${brotli(data)} B, ${where}`);
  }
}

/**
 * The main page's first load: the scripts and styles its HTML names (entry, preloads, style
 * sheets), raw, Brotli at quality 11 and as the program embeds them (the compressed sizes the
 * native build wrote into its asset table, when a build folder has one).
 */
function firstLoad(dist: string, page: string) {
  // A file the page names twice (a module script that is also preloaded) is loaded once.
  const urls = [
    ...new Set([...page.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]!)),
  ];
  const embedded = new Map<string, number>();
  const table = join(dist, "../../../../build/apps/context/generated/embedded_assets.cpp");
  try {
    for (const m of readFileSync(table, "utf8").matchAll(/^\/\/ (\S+): (\d+) bytes, (\d+) compressed$/gm)) embedded.set(m[1]!, Number(m[3]));
  } catch {
    // no native build: the embedded column stays empty
  }
  const total = { raw: 0, brotli: 0, embedded: 0 };
  for (const url of urls) {
    const data = readFileSync(join(dist, url));
    const packed = brotli(data);
    const stored = embedded.get(url);
    total.raw += data.length;
    total.brotli += packed;
    total.embedded += stored ?? 0;
    console.log(`size: first load ${url}: raw ${data.length} B, Brotli ${packed} B, embedded ${stored ?? "?"} B`);
  }
  const goal = Math.floor(4_033_265 / 3);
  console.log(
    `size: main page first load (${urls.length} scripts and styles): raw ${total.raw} B, Brotli ${total.brotli} B, ` +
      `embedded ${embedded.size ? total.embedded : "?"} B (goal: raw under ${goal} B)`,
  );
}

codec();
stream();
await sizes();
