// Seal and open throughput of a 30 MB piece in Chromium: the page script the program's
// end-to-end tests use (the stand-in service's build, scripts/web build) measures itself in a
// page served on 127.0.0.1, as it does in the program's WebKitGTK. Prints the figures; asserts
// nothing about them.
//   npx vitest run -c vitest.bench.config.ts bench/sealing.bench.ts
import { closeSync, existsSync, mkdtempSync, openSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

// The same page seals a picked file of nearly 600 MB on disk as an import does (slice reads into a
// Blob), next to the 30 MB figure above; Chromium reports its JS heap precisely with this flag.
it("seals a 600 MB import from slices", async () => {
  expect(existsSync(`${FAKE_DIST}/e2e-page.js`), "build the stand-in first: scripts/web build").toBe(true);
  const dir = mkdtempSync(join(tmpdir(), "zuvo-import-bench-"));
  const picked = join(dir, "meeting.wav");
  const block = Buffer.alloc(4 * 1024 * 1024, 0x5a);
  const out = openSync(picked, "w");
  for (let made = 0; made < 599_850_000; made += block.length) writeSync(out, block, 0, Math.min(block.length, 599_850_000 - made));
  closeSync(out);
  const served = await serveDir(FAKE_DIST);
  const browser = await launchChromium({ args: ["--enable-precise-memory-info", "--js-flags=--expose-gc"] });
  try {
    const page = await browser.page();
    await page.goto(`${served.origin}/e2e-page.js`);
    await page.addScriptTag({ url: "/e2e-page.js" });
    await page.evaluate(() => {
      const input = document.createElement("input");
      input.type = "file";
      document.body.append(input);
    });
    await page.locator("input[type=file]").setInputFiles(picked);
    const readBytes = Number(process.env.ZUVO_READ_BYTES ?? 0) || undefined;
    const figures = await page.evaluate((readBytes) =>
      (globalThis as unknown as { __zuvoE2E: { benchImportSealing(file: Blob, readBytes?: number): Promise<unknown> } }).__zuvoE2E.benchImportSealing(
        document.querySelector<HTMLInputElement>("input[type=file]")!.files![0]!,
        readBytes,
      ),
    readBytes);
    const small = await page.evaluate(() => (globalThis as unknown as { __zuvoE2E: { benchSealing(mb: number, rounds: number): Promise<unknown> } }).__zuvoE2E.benchSealing(30, 3));
    console.log(`Chromium, 600 MB import sealed from slices: ${JSON.stringify(figures)}; 30 MB piece, MB/s: ${JSON.stringify(small)}`);
    expect(figures).toMatchObject({ bytes: 599_850_000 });
  } finally {
    await browser.close();
    await served.close();
    rmSync(dir, { recursive: true, force: true });
  }
}, 1_200_000);
