// The UI kit in Debian's Chromium: type scale, dialog focus, reduced motion, icon motion, robot face.
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPageRig, type PageRig } from "../src/index";

const fixture = fileURLToPath(new URL("../fixtures/kit", import.meta.url));
let rig: PageRig;

beforeAll(async () => {
  rig = await startPageRig(fixture, { kit: `${fixture}/kit.html` });
});
afterAll(async () => {
  await rig?.close();
});

async function open(width = 1280, setup?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await rig.browser.page();
  await page.setViewportSize({ width, height: 800 });
  await setup?.(page);
  await page.goto(`${rig.origin}/kit.html`);
  await page.waitForSelector("#text-title");
  return page;
}

const fontPx = (page: Page, id: string) =>
  page.$eval(`#${id}`, (el) => parseFloat(getComputedStyle(el).fontSize));

// size at 390 px → size at 1280 px, and whether the text-size factor applies
const SCALE: Array<[string, number, number, boolean]> = [
  ["title", 25, 31, true],
  ["summary", 16.5, 17.5, true],
  ["reading", 16, 16.5, true],
  ["prompt", 16, 15.5, true],
  ["ui", 16, 15, true],
  ["input", 16, 16, true],
  ["body", 15.5, 14.5, true],
  ["label", 14.5, 14, false],
  ["meta", 13.5, 13.5, false],
  ["small", 13, 13, false],
  ["caption", 12.5, 12.5, false],
  ["timer", 20, 22, false],
];
const FACTOR = { small: 0.9, default: 1, large: 1.12, larger: 1.25 } as const;

describe("type scale", () => {
  it.each([390, 835, 1280, 1600])("follows the window at %i px for every text size", async (width) => {
    const page = await open(width);
    try {
      for (const [size, factor] of Object.entries(FACTOR)) {
        await page.evaluate((s) => {
          if (s === "default") document.documentElement.removeAttribute("data-text-size");
          else document.documentElement.setAttribute("data-text-size", s);
        }, size);
        for (const [name, a, b, scaled] of SCALE) {
          const t = Math.min(1, Math.max(0, (width - 390) / 890));
          const want = (a + (b - a) * t) * (scaled ? factor : 1);
          expect(await fontPx(page, `text-${name}`), `${name} at ${width} px, ${size}`).toBeCloseTo(want, 1);
        }
      }
    } finally {
      await page.close();
    }
  });
});

describe("confirmation dialog", () => {
  it("keeps Tab inside, cancels on Escape and gives the focus back", async () => {
    const page = await open();
    try {
      await page.focus("#open");
      await page.keyboard.press("Enter");
      await page.waitForSelector("[role=alertdialog]");
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Delete");
      const seen = new Set<string>();
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press("Tab");
        seen.add(await page.evaluate(() => (document.activeElement?.closest("[role=alertdialog]") ? document.activeElement.textContent || document.activeElement.id : "OUTSIDE")));
      }
      expect([...seen].sort()).toEqual(["Cancel", "Delete", "field"]);
      await page.keyboard.press("Shift+Tab");
      expect(await page.evaluate(() => !!document.activeElement?.closest("[role=alertdialog]"))).toBe(true);
      // the page behind is inert: a click there does nothing
      expect(await page.evaluate(() => document.getElementById("root")!.hasAttribute("inert"))).toBe(true);
      await page.keyboard.press("Escape");
      await page.waitForSelector("[role=alertdialog]", { state: "detached" });
      expect(await page.evaluate(() => document.activeElement?.id)).toBe("open");
      expect(await page.evaluate(() => document.getElementById("root")!.hasAttribute("inert"))).toBe(false);
    } finally {
      await page.close();
    }
  });
});

async function iconPlays(page: Page, host: string, icon: string): Promise<boolean> {
  await page.mouse.move(0, 0);
  await page.hover(host);
  return page
    .waitForSelector(`${icon}[data-playing]`, { timeout: 400 })
    .then(() => true)
    .catch(() => false);
}

describe("motion", () => {
  it("restores an icon exactly after it played, and ignores starts while it plays", async () => {
    const page = await open();
    try {
      for (const [host, icon] of [["#spin", "#spin-icon"], ["#download", "#download-icon"], ["#bell", "#bell-icon"]] as const) {
        const before = await page.$eval(icon, (el) => el.outerHTML);
        expect(await iconPlays(page, host, icon), icon).toBe(true);
        const started = await page.$eval(icon, (el) => el.querySelectorAll("*").length && el.getAnimations({ subtree: true }).length);
        await page.mouse.move(0, 0);
        await page.hover(host);
        expect(await page.$eval(icon, (el) => el.getAnimations({ subtree: true }).length)).toBe(started);
        await page.waitForSelector(`${icon}:not([data-playing])`, { timeout: 2000 });
        expect(await page.$eval(icon, (el) => el.outerHTML)).toBe(before);
        expect(await page.$eval(icon, (el) => el.getAnimations({ subtree: true }).length)).toBe(0);
        const transforms = await page.$eval(icon, (el) =>
          Array.from(el.querySelectorAll("[data-track]"), (g) => getComputedStyle(g).transform),
        );
        expect(transforms.every((t) => t === "none")).toBe(true);
      }
    } finally {
      await page.close();
    }
  });

  it.each([
    ["the user's setting", false],
    ["the system's", true],
  ])("under reduced motion (%s) nothing moves: transitions, the press scale, icons", async (_, system) => {
    const page = await open(1280, async (p) => p.emulateMedia({ reducedMotion: system ? "reduce" : "no-preference" }));
    try {
      if (!system) await page.evaluate(() => document.documentElement.setAttribute("data-reduced-motion", "true"));
      const duration = await page.$eval("#spin", (el) => getComputedStyle(el).transitionDuration);
      expect(duration.split(",").every((d) => parseFloat(d) === 0)).toBe(true);
      const box = (await page.$("#spin"))!;
      const b = (await box.boundingBox())!;
      await page.mouse.move(b.x + 5, b.y + 5);
      await page.mouse.down();
      expect(await page.$eval("#spin", (el) => getComputedStyle(el).transform)).toBe("none");
      await page.mouse.up();
      expect(await iconPlays(page, "#bell", "#bell-icon")).toBe(false);
    } finally {
      await page.close();
    }
  });

  it("scales a pressed element without reduced motion", async () => {
    const page = await open(1280, async (p) => p.emulateMedia({ reducedMotion: "no-preference" }));
    try {
      const b = (await (await page.$("#spin"))!.boundingBox())!;
      await page.mouse.move(b.x + 5, b.y + 5);
      await page.mouse.down();
      await page.waitForTimeout(250);
      expect(await page.$eval("#spin", (el) => getComputedStyle(el).transform)).toMatch(/^matrix\(0\.97/);
      await page.mouse.up();
    } finally {
      await page.close();
    }
  });
});

describe("robot face", () => {
  it("takes a size of 12em as 112 px", async () => {
    const page = await open();
    try {
      const box = await page.$eval("#robot", (el) => {
        const r = el.getBoundingClientRect();
        return [r.width, r.height];
      });
      expect(box).toEqual([112, 112]);
    } finally {
      await page.close();
    }
  });
});
