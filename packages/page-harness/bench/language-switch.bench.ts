// Choosing Arabic on the frame in Chromium: the time from `setLanguage("ar")` to the first frame
// painted after the rail shows its Arabic labels, with Arabic's chunk not yet loaded (a new page
// each time) and already loaded (back to English, then Arabic again on the same page). Medians of
// ten; prints the figures and asserts only that the frame came up in Arabic.
//   npx vitest run -c vitest.bench.config.ts bench/language-switch.bench.ts
import type { Page } from "playwright-core";
import { expect, it } from "vitest";
import { startFixtureRig } from "../tests/fixture-rig";

const RUNS = Number(process.env.ZUVO_BENCH_RUNS ?? 10);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Switches to `code` and resolves with the milliseconds until a frame painted with the rail's
 * first label in that language (`label` tells it apart). */
const switchTo = (page: Page, code: string, label: string) =>
  page.evaluate(
    ([code, label]) =>
      new Promise<number>((resolve) => {
        const first = () => document.querySelector("nav a[aria-label]")?.getAttribute("aria-label") ?? "";
        const started = performance.now();
        (window as unknown as { zuvoSetLanguage: (c: string) => void }).zuvoSetLanguage(code!);
        const check = () => {
          if (first() === label) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - started), 0));
          else requestAnimationFrame(check);
        };
        check();
      }),
    [code, label] as const,
  );

it("switches the frame to Arabic", { timeout: 300_000 }, async () => {
  const started = await startFixtureRig("frame");
  try {
    const { rig, fake } = started;
    const open = async () => {
      const page = await rig.browser.page();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(`${rig.origin}/frame.html?service=${encodeURIComponent(fake.url)}`);
      await page.locator("nav a[aria-label='Home']").waitFor();
      return page;
    };
    const cold: number[] = [];
    const warm: number[] = [];
    let arabic = "";
    for (let i = 0; i <= RUNS; i++) {
      const page = await open();
      try {
        if (!arabic) {
          await page.evaluate(() => (window as unknown as { zuvoSetLanguage: (c: string) => void }).zuvoSetLanguage("ar"));
          const label = () => page.locator("nav a[aria-label]").first().getAttribute("aria-label");
          await expect.poll(async () => /[\u0600-\u06FF]/.test((await label()) ?? ""), { timeout: 30_000 }).toBe(true);
          arabic = (await label())!;
          await switchTo(page, "en", "Home");
          await page.close();
          continue;
        }
        cold.push(await switchTo(page, "ar", arabic));
        await switchTo(page, "en", "Home");
        warm.push(await switchTo(page, "ar", arabic));
        expect(arabic).toMatch(/[\u0600-\u06FF]/);
      } finally {
        if (!page.isClosed()) await page.close();
      }
    }
    console.log(
      `language switch to Arabic, ms from setLanguage to the painted frame (median of ${cold.length}): chunk not loaded ${median(cold).toFixed(1)}, loaded ${median(warm).toFixed(1)}`,
    );
  } finally {
    await started.close();
  }
});
