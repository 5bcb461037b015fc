// Sealing a Blob from slice reads in Chromium's Web Crypto, where the reads and the sealed chunks
// are freed as soon as their bytes are copied: the sealed bytes must still be those of one-piece
// sealing, across read and chunk boundaries, and every read and chunk must have been let go of.
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startPageRig, type PageRig } from "../src/index";

const fixture = fileURLToPath(new URL("../fixtures/sealing", import.meta.url));
const CHUNK = 65_536;
let rig: PageRig;
let page: Page;

beforeAll(async () => {
  rig = await startPageRig(fixture, { sealing: `${fixture}/sealing.html` });
  page = await rig.browser.page();
  await page.goto(`${rig.origin}/sealing.html`);
  await page.waitForFunction(() => "sealing" in window);
});
afterAll(async () => {
  await rig?.close();
});

it.each([
  [0, 2 * CHUNK],
  [CHUNK + 1, CHUNK],
  [2 * CHUNK, 2 * CHUNK],
  [5 * CHUNK + 7, 2 * CHUNK],
  [64 * CHUNK + 1, 64 * CHUNK],
])("seals %i bytes read %i at a time as one-piece sealing does, and lets go of every buffer", async (size, readBytes) => {
  const outcome = await page.evaluate(([size, readBytes]) => window.sealing.compare(size!, readBytes!), [size, readBytes]);
  const chunks = Math.max(1, Math.ceil(size / CHUNK));
  expect(outcome).toEqual({
    sealedBytes: 56 + size + 16 * chunks,
    sameAsOnePiece: true,
    opensToPlain: true,
    reads: Math.ceil(chunks / (readBytes / CHUNK)),
    readsStillHeld: 0,
    chunks,
    chunksStillHeld: 0,
  });
});
