// The recording page's first render with a 20,000-segment transcript (about 28 hours of talk), in
// Chromium against the fake service, from a production build: the time from the navigation's
// start until the page stands (the recording read, decoded and its Summary tab painted), and the
// time from pressing "Transcript" until its 20,000 lines are painted. 2,000 segments for scale.
// Prints the figures; asserts only that the runs finish.
//   npx vitest run -c vitest.bench.config.ts bench/recording-page.bench.ts
import { fileURLToPath } from "node:url";
import { recordingDetail, startFakeService } from "@zuvo/fake-service";
import { expect, it } from "vitest";
import { bridgeStubScript, startPageRig } from "../src/index";

const ID = "0190a6c2-4b1e-7000-8000-00000000be01";

function transcript(count: number) {
  const out: { s: number; e: number; sp: number | null; t: string }[] = [];
  let at = 0;
  for (let i = 0; i < count; i++) {
    const length = 2_000 + ((i * 7919) % 9_000);
    out.push({ s: at, e: at + length, sp: i % 50 === 49 ? null : (i * 31) % 8, t: "word ".repeat(5 + (i % 40)).trim() });
    at += length;
  }
  return out;
}

it("renders the recording page with 20,000 segments", async () => {
  const fixture = fileURLToPath(new URL("../fixtures/recording", import.meta.url));
  // a production build, as the program ships it (under the test runner React would build for development)
  const mode = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  const rig = await startPageRig(fixture, { recording: `${fixture}/recording.html` }).finally(() => {
    process.env.NODE_ENV = mode;
  });
  const fake = await startFakeService({ origins: [rig.origin] });
  try {
    for (const count of [2_000, 20_000]) {
      const lines = transcript(count);
      fake.state.details.set(
        ID,
        recordingDetail({
          id: ID,
          title: "A very long day",
          durationMs: lines[lines.length - 1]!.e,
          transcript: lines,
          summaryMarkdown: `The day in **three** parts [[cite:${ID}:0-4000]].\n\n- One\n- Two\n- Three`,
        }),
      );
      const shown: number[] = [];
      const tab: number[] = [];
      for (let run = 0; run < 3; run++) {
        const page = await rig.browser.page();
        await page.addInitScript(bridgeStubScript({}));
        await page.goto(`${rig.origin}/recording.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/recordings/${ID}`)}`);
        await page.waitForSelector("[data-recording-page] [data-markdown]", { timeout: 120_000 });
        shown.push(
          await page.evaluate(async () => {
            await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
            return performance.now();
          }),
        );
        tab.push(
          await page.evaluate(async (n) => {
            const start = performance.now();
            document.querySelector<HTMLButtonElement>("#recording-tab-transcript")!.click();
            while (document.querySelectorAll("[data-line]").length < n) await new Promise((ok) => setTimeout(ok, 5));
            await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
            return performance.now() - start;
          }, count),
        );
        await page.close();
      }
      const best = (xs: number[]) => Math.min(...xs).toFixed(0);
      console.log(`recording page, ${count} segments: shown ${best(shown)} ms after the navigation started; Transcript tab painted in ${best(tab)} ms (best of 3)`);
      expect(shown.length).toBe(3);
    }
  } finally {
    await fake.close();
    await rig.close();
  }
}, 600_000);
