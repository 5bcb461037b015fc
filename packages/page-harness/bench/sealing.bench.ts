// Seal and open throughput of a 30 MB piece in Chromium: the page script the program's
// end-to-end tests use (the stand-in service's build, scripts/web build) measures itself in a
// page served on 127.0.0.1, as it does in the program's WebKitGTK. Prints the figures; asserts
// nothing about them.
//   npx vitest run -c vitest.bench.config.ts bench/sealing.bench.ts
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { launchChromium, serveDir } from "../src/index";

const FAKE_DIST = fileURLToPath(new URL("../../fake-service/dist", import.meta.url));

it("seals and opens a 30 MB piece", async () => {
  expect(existsSync(`${FAKE_DIST}/e2e-page.js`), "build the stand-in first: scripts/web build").toBe(true);
  const served = await serveDir(FAKE_DIST);
  const browser = await launchChromium();
  try {
    const page = await browser.page();
    await page.goto(`${served.origin}/e2e-page.js`);
    await page.addScriptTag({ url: "/e2e-page.js" });
    const figures = await page.evaluate(() => (globalThis as unknown as { __zuvoE2E: { benchSealing(mb: number, rounds: number): Promise<unknown> } }).__zuvoE2E.benchSealing(30, 3));
    console.log(`Chromium, 30 MB piece, MB/s (best of 3): ${JSON.stringify(figures)}`);
    expect(figures).toMatchObject({ megabytes: 30 });
  } finally {
    await browser.close();
    await served.close();
  }
}, 600_000);
