// The island page's idle cost while a recording runs: CPU time of Chromium's renderer (and GPU)
// processes over 60 s with level events at 10 Hz, once with the bars animating and once with
// reduced motion. Prints the figures; asserts nothing about them.
//   npx vitest run -c vitest.bench.config.ts
import { readFileSync, readdirSync } from "node:fs";
import { afterAll, beforeAll, it } from "vitest";
import { bridgeStubScript, buildDesktopWeb, launchChromium, serveDir, type BuiltPages, type Served } from "../src/index";

const SECONDS = Number(process.env.ZUVO_BENCH_SECONDS ?? 60);
let pages: BuiltPages | undefined;
let served: Served;

beforeAll(async () => {
  pages = await buildDesktopWeb();
  served = await serveDir(pages.dir);
});
afterAll(async () => {
  await served?.close();
  pages?.remove();
});

function cmdline(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").replace(/\0/g, " ");
  } catch {
    return "";
  }
}

// The processes below `root` (the browser), with their kind (--type=...).
function descendants(root: number): Array<{ pid: number; type: string }> {
  const parent = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(pid, Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const out: Array<{ pid: number; type: string }> = [];
  for (const [pid] of parent) {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) {
      if (p === root) {
        out.push({ pid, type: /--type=([a-z-]+)/.exec(cmdline(pid))?.[1] ?? "browser" });
        break;
      }
    }
  }
  return out;
}

// CPU seconds (user + system) of a process.
function cpuSeconds(pid: number): number {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}

async function measure(reducedMotion: boolean): Promise<Record<string, number>> {
  const marker = `--zuvo-island-bench=${process.pid}-${reducedMotion ? "reduced" : "moving"}`;
  const browser = await launchChromium({ args: [marker] });
  try {
    const page = await browser.page();
    await page.emulateMedia({ reducedMotion: reducedMotion ? "reduce" : "no-preference" });
    const status = { recordingId: "r", run: 0, continued: false, fromMs: 0, title: null, dir: "/r", source: "mic", startedAtMs: Date.now(), origin: { kind: "manual" }, paused: false };
    await page.addInitScript(bridgeStubScript({ recording_status: status, island_fit: null }));
    await page.goto(`${served.origin}/island.html`);
    await page.locator("[data-elapsed]").waitFor();
    // The recorder's level events: ten a second, a speaking voice's ups and downs.
    await page.evaluate(() => {
      const started = performance.now();
      setInterval(() => {
        const t = performance.now() - started;
        const mic = 0.05 + 0.3 * Math.abs(Math.sin(t / 700));
        (window as unknown as { __bridgeStub: { emit(e: string, p: unknown): void } }).__bridgeStub.emit("recorder:level", { elapsedMs: Math.round(t), mic, system: null });
      }, 100);
    });
    const browserPid = [...readdirSync("/proc")].map(Number).find((pid) => Number.isInteger(pid) && cmdline(pid).includes(marker) && !cmdline(pid).includes("--type="));
    if (browserPid === undefined) throw new Error("browser process not found");
    await new Promise((ok) => setTimeout(ok, 2000));
    const procs = descendants(browserPid);
    const before = new Map(procs.map((p) => [p.pid, cpuSeconds(p.pid)]));
    await new Promise((ok) => setTimeout(ok, SECONDS * 1000));
    const byType: Record<string, number> = {};
    for (const p of procs) byType[p.type] = (byType[p.type] ?? 0) + cpuSeconds(p.pid) - (before.get(p.pid) ?? 0);
    for (const k of Object.keys(byType)) byType[k] = Math.round((byType[k]! / SECONDS) * 1000) / 10; // % of one core
    return byType;
  } finally {
    await browser.close();
  }
}

it(
  "island page idle CPU while recording",
  async () => {
    const moving = await measure(false);
    const reduced = await measure(true);
    console.log(`island idle CPU over ${SECONDS} s (% of one core, by process kind):`);
    console.log(`  bars animating: ${JSON.stringify(moving)}`);
    console.log(`  reduced motion: ${JSON.stringify(reduced)}`);
  },
  (SECONDS * 2 + 120) * 1000,
);
