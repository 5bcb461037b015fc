// The formatting inside the catalogs' texts in Debian's Chromium against Node: the two carry their
// own ICU, and a text must read the same in the page as the checks in Node saw it.
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, expect, it } from "vitest";
import { startPageRig, type PageRig } from "../src/index";
import { figures } from "../fixtures/intl/figures";

const fixture = fileURLToPath(new URL("../fixtures/intl", import.meta.url));
let rig: PageRig;

beforeAll(async () => {
  rig = await startPageRig(fixture, { intl: `${fixture}/intl.html` });
});
afterAll(async () => {
  await rig?.close();
});

it("formats plurals, numbers, sizes and dates for ar, fa, hi and zh-HK as Node does", async () => {
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/intl.html`);
  await page.waitForSelector("body[data-ready]", { state: "attached" });
  const inPage = await page.evaluate(() => (window as unknown as { figures: Record<string, string> }).figures);
  const inNode = figures();
  expect(Object.keys(inNode).length).toBeGreaterThan(150);
  expect(Object.keys(inPage).sort()).toEqual(Object.keys(inNode).sort());
  const differ = Object.keys(inNode).filter((name) => inPage[name] !== inNode[name]).map((name) => `${name}: page ${JSON.stringify(inPage[name])}, node ${JSON.stringify(inNode[name])}`);
  expect(differ).toEqual([]);
});
