// The UI kit in Debian's Chromium: type scale, dialog focus, reduced motion, icon motion, robot face,
// the word reveal, the streaming text and the voice glow.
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
      // (the press is taken at the page's next frame, which a busy machine may hold back)
      await expect
        .poll(() => page.$eval("#spin", (el) => getComputedStyle(el).transform), { timeout: 10_000 })
        .toMatch(/^matrix\(0\.97/);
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

interface WordStyle {
  text: string;
  name: string;
  duration: string;
  delay: string;
  easing: string;
}

/** The words of `scope`: their text and the animation their style gives them. */
const wordStyles = (page: Page, scope: string) =>
  page.$$eval(`${scope} [data-word]`, (words) =>
    words.map((w) => {
      const cs = getComputedStyle(w);
      return { text: w.textContent ?? "", name: cs.animationName, duration: cs.animationDuration, delay: cs.animationDelay, easing: cs.animationTimingFunction };
    }),
  );

/** Opacity and offset of the `index`th word of `scope` with its fade held at `ms`, then let go to its end. */
const wordAt = (page: Page, scope: string, index: number, ms: number) =>
  page.$$eval(
    `${scope} [data-word]`,
    (words, [i, t]) => {
      const w = words[i as number] as HTMLElement;
      const fade = w.getAnimations()[0];
      if (!fade) return null;
      fade.pause();
      fade.currentTime = t as number;
      const cs = getComputedStyle(w);
      const held = { opacity: parseFloat(cs.opacity), top: parseFloat(cs.top) };
      fade.finish();
      return held;
    },
    [index, ms],
  );

const stream = (page: Page, text: string, mutedFrom?: number) =>
  page.evaluate(
    ([t, m]) =>
      new Promise<void>((done) => {
        window.kit.stream(t as string, m as number | undefined);
        requestAnimationFrame(() => {
          // held where they are, so that a busy machine cannot let them end before they are read
          for (const w of document.querySelectorAll("[data-stream] [data-word]")) for (const a of w.getAnimations()) a.pause();
          done();
        });
      }),
    [text, mutedFrom] as const,
  );

declare global {
  interface Window {
    kit: { stream(text: string, mutedFrom?: number): void; level: number; glow(active: boolean): void };
  }
}

describe("word reveal and streaming text", () => {
  it("reveals a text word by word: each fades in and rises 10px over the 2 s spring, 0.05 s after the one before", async () => {
    const page = await open();
    try {
      // the fades held as soon as the words are there, so that a busy machine cannot let them end before they are read
      await page.waitForFunction(() => {
        const words = document.querySelectorAll("#reveal[data-revealed] [data-word]");
        for (const w of words) for (const a of w.getAnimations()) a.pause();
        return words.length > 0;
      });
      const words = await wordStyles(page, "#reveal");
      expect(words.map((w) => w.text).join(" ")).toBe("Every word of this line comes in on its own");
      expect(words.every((w) => w.name === "zuvo-word-in" && w.duration === "2s" && w.easing.startsWith("linear("))).toBe(true);
      expect(words.map((w) => parseFloat(w.delay))).toEqual(words.map((_, i) => +(i * 0.05).toFixed(4)));
      // at its start a word is transparent and 10px lower; half a second in it is mostly there;
      // at the end it stands where the text puts it
      expect(await wordAt(page, "#reveal", 0, 0)).toEqual({ opacity: 0, top: 10 });
      const early = (await wordAt(page, "#reveal", 1, 50 + 500))!;
      expect(early.opacity).toBeGreaterThan(0.5);
      expect(early.opacity).toBeLessThan(0.95);
      expect(early.top).toBeCloseTo(10 * (1 - early.opacity), 1);
      expect(await page.$eval("#reveal [data-word]", (w) => [getComputedStyle(w).opacity, getComputedStyle(w).top])).toEqual(["1", "0px"]);
    } finally {
      await page.close();
    }
  });

  it("fades in only the words added to a streaming text, and mutes the text from the position given", async () => {
    const page = await open();
    try {
      await stream(page, "Right, shall we");
      await page.$$eval("[data-stream] [data-word]", (words) => words.forEach((w) => w.setAttribute("data-seen", "")));
      await stream(page, "Right, shall we start with the launch", "Right, shall we start".length);
      const words = await wordStyles(page, "[data-stream]");
      expect(words.map((w) => w.text)).toEqual(["Right,", "shall", "we", "start", "with", "the", "launch"]);
      // the words shown before are the same elements, their fade not played again; the new
      // ones start one after another from now
      expect(await page.$$eval("[data-stream] [data-word]", (ws) => ws.map((w) => w.hasAttribute("data-seen")))).toEqual([true, true, true, false, false, false, false]);
      expect(words.slice(3).map((w) => [w.name, w.duration, parseFloat(w.delay)])).toEqual([
        ["zuvo-word-in", "2s", 0],
        ["zuvo-word-in", "2s", 0.05],
        ["zuvo-word-in", "2s", 0.1],
        ["zuvo-word-in", "2s", 0.15],
      ]);
      expect(await wordAt(page, "[data-stream]", 3, 0)).toEqual({ opacity: 0, top: 10 });
      // not yet final: from "with" on, in the muted colour
      const colours = await page.$$eval("[data-stream] [data-word]", (ws) => ws.map((w) => getComputedStyle(w).color));
      expect(colours).toEqual([...Array(4).fill("rgb(41, 41, 41)"), ...Array(3).fill("rgb(114, 114, 110)")]);
      // any other change replaces the text at once
      await stream(page, "Something else entirely");
      expect(await page.$eval("[data-stream]", (el) => [el.textContent, el.querySelectorAll("[data-word]").length])).toEqual(["Something else entirely", 0]);
    } finally {
      await page.close();
    }
  });

  it("merges all but the last four of 24 segments into one plain segment", async () => {
    const page = await open();
    try {
      let text = "";
      const segments = () => page.$$eval("[data-stream] [data-segment]", (s) => s.map((g) => [g.getAttribute("data-segment"), g.textContent]));
      for (let i = 0; i < 23; i++) {
        text += ` w${i}`;
        await stream(page, text);
      }
      expect(await segments()).toHaveLength(23);
      text += " w23";
      await stream(page, text);
      const merged = await segments();
      expect(merged.map(([kind]) => kind)).toEqual(["plain", "", "", "", ""]);
      expect(merged[0]![1]).toBe(Array.from({ length: 20 }, (_, i) => ` w${i}`).join(""));
      expect(merged.slice(1).map(([, t]) => t)).toEqual([" w20", " w21", " w22", " w23"]);
      expect(await page.$eval("[data-stream]", (el) => el.textContent)).toBe(text);
      // while the fourth-last is still muted (not final), nothing merges
      text = "";
      await stream(page, "");
      for (let i = 0; i < 24; i++) {
        text += ` w${i}`;
        await stream(page, text, 0);
      }
      expect(await segments()).toHaveLength(24);
    } finally {
      await page.close();
    }
  });
});

describe("voice glow", () => {
  const breath = (page: Page) =>
    page.$eval("[data-glow-breath]", (el) => {
      const cs = getComputedStyle(el);
      return { name: cs.animationName, duration: cs.animationDuration, count: cs.animationIterationCount, state: cs.animationPlayState };
    });

  it("draws a ring, an inner glow and a bloom, each on its own layer, and breathes over 5.2 s while idle", async () => {
    const page = await open();
    try {
      const layers = await page.$$eval("[data-voice-glow] [data-glow-layer]", (ls) =>
        ls.map((l) => {
          const cs = getComputedStyle(l);
          return { layer: l.getAttribute("data-glow-layer"), willChange: cs.willChange, filter: cs.filter, mask: cs.maskComposite || cs.getPropertyValue("-webkit-mask-composite") };
        }),
      );
      expect(layers.map((l) => l.layer).sort()).toEqual(["bloom", "glow", "ring"]);
      for (const l of layers) expect(l.willChange, l.layer!).toBe("transform, opacity");
      const by = Object.fromEntries(layers.map((l) => [l.layer, l]));
      // (the stroke: the padding box's layer without the content box's)
      expect(by.ring!.mask.split(", ")).toContain("exclude");
      expect(by.glow!.filter).toMatch(/^blur\(/);
      expect(by.bloom!.filter).toMatch(/^blur\(/);
      expect(parseFloat(by.bloom!.filter.slice(5))).toBeGreaterThan(parseFloat(by.glow!.filter.slice(5)));

      expect(await breath(page)).toEqual({ name: "zuvo-glow-breathe", duration: "5.2s", count: "infinite", state: "running" });
      const bloom = () => page.$eval("[data-glow-layer=bloom]", (l) => parseFloat(getComputedStyle(l).opacity));
      const quiet = await bloom();
      // a voice: it follows the level and holds its breath
      await page.evaluate(() => (window.kit.level = 0.5));
      await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-glow-breath]")!).animationPlayState === "paused");
      await expect.poll(bloom).toBeGreaterThan(0.7);
      expect(quiet).toBeLessThan(0.2);
      // silence again: it settles and breathes
      await page.evaluate(() => (window.kit.level = 0));
      await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-glow-breath]")!).animationPlayState === "running");
      expect(await bloom()).toBeLessThan(0.2);
    } finally {
      await page.close();
    }
  });

  it("fades out over 0.5 s when switched off and in over 0.6 s when switched on", async () => {
    const page = await open();
    try {
      await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-voice-glow]")!).opacity === "1");
      /** Switches the glow and answers the fade that starts: its duration and the target opacity. */
      const fade = (active: boolean) =>
        page.evaluate(async (on) => {
          const glow = document.querySelector<HTMLElement>("[data-voice-glow]")!;
          window.kit.glow(on);
          while (glow.hasAttribute("data-active") !== on) await new Promise(requestAnimationFrame);
          const running = glow.getAnimations().filter((a) => (a as CSSTransition).transitionProperty === "opacity");
          return { fades: running.map((a) => a.effect!.getTiming().duration), to: getComputedStyle(glow).getPropertyValue("opacity") };
        }, active);
      const off = await fade(false);
      expect(off.fades).toEqual([500]);
      await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-voice-glow]")!).opacity === "0");
      const on = await fade(true);
      expect(on.fades).toEqual([600]);
      await page.waitForFunction(() => getComputedStyle(document.querySelector("[data-voice-glow]")!).opacity === "1");
    } finally {
      await page.close();
    }
  });

  it("under reduced motion shows the words at once and neither breathes nor fades", async () => {
    const page = await open(1280, async (p) => p.emulateMedia({ reducedMotion: "reduce" }));
    try {
      await page.waitForSelector("#reveal[data-revealed]");
      const words = await wordStyles(page, "#reveal");
      expect(words.every((w) => parseFloat(w.duration) === 0 && parseFloat(w.delay) === 0)).toBe(true);
      expect(await page.$eval("#reveal [data-word]:last-child", (w) => getComputedStyle(w).opacity)).toBe("1");
      expect(parseFloat((await breath(page)).duration)).toBe(0);
      expect(await page.$eval("[data-voice-glow]", (g) => parseFloat(getComputedStyle(g).transitionDuration))).toBe(0);
    } finally {
      await page.close();
    }
  });
});
