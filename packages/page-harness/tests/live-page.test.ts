// The live recording page, the start dialog and the recording limits in Chromium, with the frame
// of the shared application over a small live adapter of the fixture page that starts and
// finishes through the stubbed desktop bridge; the limits run on the page's fake clock.
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeStubScript, startPageRig, type PageRig } from "../src/index";
import { stubCalls } from "./bridge-stub";
import { countFrames, framesOver, setHidden } from "./frames";
import { has, plain, shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const fixture = fileURLToPath(new URL("../fixtures/live", import.meta.url));
const NOW = Date.UTC(2026, 0, 5, 9, 30, 0);
let rig: PageRig;

beforeAll(async () => {
  rig = await startPageRig(fixture, { live: `${fixture}/live.html` });
});
afterAll(async () => {
  await rig?.close();
});

async function open(query: string, setup?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await rig.browser.page();
  await setup?.(page);
  await page.addInitScript(bridgeStubScript({ start_recording: {}, stop_recording: {} }));
  await page.goto(`${rig.origin}/live.html?${query}`);
  await page.locator("nav[aria-label=Sections]").waitFor();
  return page;
}

// toast cards (the stack also repeats the latest for assistive technology)
const toasts = (page: Page, text: string) => page.locator("[data-toast-id]").filter({ hasText: has(text) });

async function startFromDialog(page: Page, shot?: string): Promise<void> {
  await page.getByRole("button", { name: shown("New recording") }).click();
  const dialog = page.getByRole("alertdialog");
  await dialog.waitFor();
  if (shots && shot) await page.screenshot({ path: join(shots, shot) });
  await dialog.getByRole("button", { name: shown("Start recording") }).click();
  await page.locator("[data-live-page]").waitFor();
}

/** A page whose clock stands still at NOW until the test runs it, with a recording started there. */
async function startOnPausedClock(): Promise<Page> {
  const page = await open("", async (p) => {
    await p.clock.install({ time: NOW - 60_000 });
    await p.clock.pauseAt(NOW);
  });
  try {
    await startFromDialog(page);
    return page;
  } catch (error) {
    await page.close();
    throw error;
  }
}

describe("start dialog", () => {
  it.each([
    ["0", "mic"],
    [null, "mic_and_system"],
  ])("a stored choice of %s starts the recording with source %s", async (stored, source) => {
    const page = await open("", async (p) => {
      // (the profile, and so the storage, is shared by the pages of this file)
      await p.addInitScript((v) => (v === null ? localStorage.removeItem("zuvo:record-meeting") : localStorage.setItem("zuvo:record-meeting", v)), stored);
    });
    try {
      await startFromDialog(page, `start-dialog-${source}.png`);
      const started = await stubCalls(page, "start_recording");
      expect(started.map((c) => c.args)).toEqual([{ source, device: null, into: null }]);
    } finally {
      await page.close();
    }
  });
});

describe("word picking", () => {
  it("sends only the first 2,000 of 3,000 picked characters, cut at a word, with one toast", async () => {
    const page = await open("recording=1&long=1&path=/app/record", async (p) => {
      await p.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: rig.origin });
    });
    try {
      const long = page.locator("[data-pick-text]").nth(3);
      expect(((await long.textContent()) ?? "").length).toBeGreaterThan(2_990);
      await long.click({ clickCount: 3 });
      const bar = page.getByRole("toolbar");
      await bar.waitFor();
      // the same words picked again by keyboard give no second toast
      await page.keyboard.down("Shift");
      await page.keyboard.up("Shift");
      await expect.poll(() => toasts(page, "That was a lot: only the first part goes with the question.").count()).toBe(1);
      await bar.getByRole("button", { name: "Copy" }).click();
      await bar.getByRole("button", { name: "Copied" }).waitFor();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      expect(copied.length).toBeLessThanOrEqual(2_000);
      expect(copied.length).toBeGreaterThan(1_990);
      expect(copied.endsWith("…")).toBe(true);
      const kept = copied.slice(0, -1);
      const whole = (await long.textContent()) ?? "";
      expect(whole.startsWith(kept) && whole[kept.length]).toBe(" ");
      await page.waitForTimeout(300);
      expect(await toasts(page, "That was a lot: only the first part goes with the question.").count()).toBe(1);
    } finally {
      await page.close();
    }
  });
});

// (before the tests that hold the page's clock: it would hold the glow's frames too)
describe("open turn and voice glow", () => {
  it("fades in only the words newly heard in the open turn, muted while not final", async () => {
    const page = await open("recording=1&path=/app/record");
    try {
      const open = page.locator("[data-open-turn]");
      await open.waitFor();
      await page.$$eval("[data-open-turn] [data-word]", (ws) => ws.forEach((w) => w.setAttribute("data-seen", "")));
      await page.evaluate(() => window.hear(" in the morning"));
      await expect.poll(() => open.textContent()).toMatch(/notes go to everyone in the morning$/);
      const words = await page.$$eval("[data-open-turn] [data-word]", (ws) =>
        ws.map((w) => {
          const cs = getComputedStyle(w);
          return { text: w.textContent, seen: w.hasAttribute("data-seen"), fade: cs.animationName, delay: parseFloat(cs.animationDelay), color: cs.color };
        }),
      );
      const fresh = words.filter((w) => !w.seen);
      expect(fresh.map((w) => [w.text, w.fade, w.delay])).toEqual([
        ["in", "zuvo-word-in", 0],
        ["the", "zuvo-word-in", 0.05],
        ["morning", "zuvo-word-in", 0.1],
      ]);
      // everything before them stayed as it was shown
      expect(words.slice(0, -3).every((w) => w.seen)).toBe(true);
      // the words still being heard (from "go" on) in the muted colour, the final ones not
      const muted = words.filter((w) => w.color === "rgb(114, 114, 110)").map((w) => w.text);
      expect(muted).toEqual(["go", "to", "everyone", "in", "the", "morning"]);
      expect(plain(await page.locator("[data-pick-text]").nth(3).textContent())).toBe(
        "I'll send the plan round this afternoon. And the notes go to everyone in the morning",
      );
    } finally {
      await page.close();
    }
  });

  it("puts the voice glow behind the header: three layers, holding its breath while a voice is heard, fading out on pause", async () => {
    const page = await open("recording=1&path=/app/record");
    try {
      const glow = page.locator("[data-live-page] header [data-voice-glow]");
      await glow.waitFor({ state: "attached" });
      expect(await glow.locator("[data-glow-layer]").evaluateAll((ls) => ls.map((l) => [l.getAttribute("data-glow-layer"), getComputedStyle(l).willChange]))).toEqual([
        ["bloom", "transform, opacity"],
        ["glow", "transform, opacity"],
        ["ring", "transform, opacity"],
      ]);
      const breath = () => glow.locator("[data-glow-breath]").evaluate((b) => [getComputedStyle(b).animationName, getComputedStyle(b).animationDuration, getComputedStyle(b).animationPlayState]);
      await expect.poll(breath).toEqual(["zuvo-glow-breathe", "5.2s", "paused"]);
      await expect.poll(() => glow.evaluate((g) => getComputedStyle(g).opacity)).toBe("1");
      await page.getByRole("button", { name: "Pause" }).click();
      await expect.poll(() => glow.evaluate((g) => getComputedStyle(g).transitionDuration)).toBe("0.5s");
      await expect.poll(() => glow.evaluate((g) => getComputedStyle(g).opacity)).toBe("0");
      // (switched off it holds its breath: nothing of it is drawn while it cannot be seen)
      await expect.poll(breath).toEqual(["zuvo-glow-breathe", "5.2s", "paused"]);
      await page.getByRole("button", { name: "Resume" }).click();
      await expect.poll(() => glow.evaluate((g) => getComputedStyle(g).transitionDuration)).toBe("0.6s");
      await expect.poll(() => glow.evaluate((g) => getComputedStyle(g).opacity)).toBe("1");
    } finally {
      await page.close();
    }
  });
});

describe("frames", () => {
  it("asks for frames while it records and shows, and for none while paused or while its window is hidden", async () => {
    const page = await open("recording=1&path=/app/record", countFrames);
    try {
      const header = "[data-live-page] > header";
      await page.locator(header).waitFor();
      // recording: the glow and the finish control follow the level, the dot's halo pings
      const recording = await framesOver(page, header);
      expect(recording.asked).toBeGreaterThan(0);
      expect(recording.running).toContain("ping");
      await page.getByRole("button", { name: "Pause" }).click();
      await expect.poll(() => framesOver(page, header)).toEqual({ asked: 0, running: [] });
      await page.getByRole("button", { name: "Resume" }).click();
      await expect.poll(async () => (await framesOver(page, header)).asked).toBeGreaterThan(0);
      await setHidden(page, true);
      await expect.poll(() => framesOver(page, header)).toEqual({ asked: 0, running: [] });
      await setHidden(page, false);
      await expect.poll(async () => (await framesOver(page, header)).running).toContain("ping");
    } finally {
      await page.close();
    }
  });
});

// (before the tests that hold the page's clock: the word-picking bar waits on a timer)
describe("asking the assistant", () => {
  let fake: FakeService;
  beforeAll(async () => {
    fake = await startFakeService({ origins: [rig.origin] });
  });
  afterAll(async () => {
    await fake?.close();
  });

  it("asks about words picked from the transcript, quoted before the question, and answers in the panel beside the page", async () => {
    fake.scriptStream({ events: [{ type: "text", text: "Dana wants the build frozen by the first." }, { type: "done" }] });
    const page = await open(`recording=1&path=/app/record&service=${encodeURIComponent(fake.url)}`);
    try {
      await page.locator("[data-pick-text]").nth(1).click({ clickCount: 3 });
      await page.getByRole("toolbar").getByRole("button", { name: shown("Ask about it") }).click();
      const held = page.locator("[data-held-words]");
      await held.waitFor();
      expect(plain(await held.textContent())).toContain("Asking about · Dana · 00:19");
      expect(await page.locator("[data-pick-tip]").count()).toBe(0);
      const field = page.getByRole("textbox", { name: shown("Write a note or ask about what was said") });
      expect(plain(await field.getAttribute("placeholder"))).toBe("Ask about these words, or just send");
      await field.fill("Who freezes it?");
      await page.keyboard.press("Enter");

      const answer = page.locator("[data-answer-state=done]");
      await answer.waitFor({ timeout: 30_000 });
      expect(plain(await answer.locator("[data-answer-text]").textContent())).toContain("Dana wants the build frozen by the first.");
      expect(await held.count()).toBe(0);
      if (shots) await page.screenshot({ path: join(shots, "live-ask.png") });
      const asked = fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
      expect(asked).toHaveLength(1);
      expect(asked[0]).toMatchObject({
        message: "> [00:19] Dana: That works if the build is frozen by the first. I'd rather not slip QA again.\n\nWho freezes it?",
        recordingId: "0190a6c2-4b1e-7000-8000-0000000000aa",
        citations: true,
      });
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("recording limits", () => {
  it("warns at 4:55:00 (not at 4:54:59), finishes at 5:00:00 and opens the recording's page", async () => {
    const page = await startOnPausedClock();
    try {
      const warning = toasts(page, "This recording finishes by itself at 5 hours");
      const finished = toasts(page, "Finished at 5 hours");
      await page.clock.fastForward(17_699_000);
      await page.clock.runFor(500);
      await expect.poll(() => page.locator("[data-live-time]").textContent()).toBe("4:54:59");
      expect(await warning.count()).toBe(0);
      await page.clock.runFor(1_000);
      await expect.poll(() => page.locator("[data-live-time]").textContent()).toBe("4:55:00");
      await expect.poll(() => warning.count()).toBe(1);
      await page.clock.runFor(10_000);
      expect(await warning.count()).toBe(1);
      expect(await stubCalls(page, "stop_recording")).toHaveLength(0);
      await page.clock.fastForward(299_000);
      await page.clock.runFor(1_000);
      await expect.poll(() => finished.count()).toBe(1);
      expect(await warning.count()).toBe(0);
      await page.locator("main").locator("[data-recording-page], [data-recording-loading], [data-recording-failed], [data-recording-missing]").first().waitFor();
      expect(await stubCalls(page, "stop_recording")).toHaveLength(1);
      await page.clock.runFor(60_000);
      expect(await finished.count()).toBe(1);
    } finally {
      await page.close();
    }
  });
});

describe("look", () => {
  it.each(["light", "dark"] as const)("shows a few turns in %s", async (theme) => {
    const page = await open(`recording=1&path=/app/record&theme=${theme}`, (p) => p.emulateMedia({ colorScheme: theme }));
    try {
      await page.locator("[data-pick-at]").nth(3).waitFor();
      expect(await page.getByRole("complementary", { name: shown("While recording") }).count()).toBe(1);
      expect(plain(await page.locator("[data-transcript-heading]").textContent())).toBe("Live transcript · 3 speakers");
      if (shots) await page.screenshot({ path: join(shots, `live-page-${theme}.png`) });
    } finally {
      await page.close();
    }
  });
});

describe("texts that change every second", () => {
  it("hold boxes of their own: the clocks at their text's size, following it when it widens, and the note field one line high", async () => {
    const page = await startOnPausedClock();
    try {
      // each clock's box against the text it holds, and what contains it
      const boxes = () =>
        page.evaluate(() =>
          ["[data-live-time]", "[data-now-time]"].map((at) => {
            const box = document.querySelector(at)!;
            const [outer, inner] = [box.getBoundingClientRect(), box.firstElementChild!.getBoundingClientRect()];
            return { text: box.textContent, contain: getComputedStyle(box).contain, dw: outer.width - inner.width, dh: outer.height - inner.height, width: outer.width };
          }),
        );
      // (the sidebar's clock and the field's placeholder follow the header's a few frames later)
      await page.clock.runFor(2_100);
      await expect.poll(async () => (await boxes()).map((b) => b.text)).toEqual(["0:02", "0:02"]);
      const short = await boxes();
      for (const b of short) expect(b).toMatchObject({ contain: "strict", dw: 0, dh: 0 });
      await page.clock.fastForward(597_000);
      await page.clock.runFor(1_200);
      await expect.poll(async () => (await boxes()).map((b) => b.text)).toEqual(["10:00", "10:00"]);
      await expect.poll(async () => (await boxes()).map((b) => [b.dw, b.dh])).toEqual([[0, 0], [0, 0]]);
      const long = await boxes();
      for (const [i, b] of long.entries()) expect(b.width).toBeGreaterThan(short[i]!.width);
      // the note field: the same box as when its size comes from its text
      const field = page.getByRole("textbox", { name: shown("Write a note or ask about what was said") });
      expect(await field.getAttribute("placeholder")).toContain("10:00");
      const sizes = await field.evaluate((el) => {
        const held = el.getBoundingClientRect();
        const contain = getComputedStyle(el).contain;
        el.style.contain = "none";
        el.style.height = "auto";
        const free = el.getBoundingClientRect();
        return { contain, held: [held.width, held.height], free: [free.width, free.height] };
      });
      expect(sizes.contain).toBe("strict");
      expect(sizes.held).toEqual(sizes.free);
    } finally {
      await page.close();
    }
  });
});

describe("notice card", () => {
  it("never covers the composer: an earlier recording's card leaves \"Save note\" in reach", async () => {
    const page = await open("recording=1&path=/app/record&notice=saved", async (p) => {
      await p.setViewportSize({ width: 1000, height: 700 });
    });
    try {
      const card = page.locator("[data-notice]");
      await card.waitFor();
      await page.getByRole("textbox", { name: shown("Write a note or ask about what was said") }).fill("Send the plan to QA");
      const save = page.getByRole("button", { name: shown("Save note") });
      const [a, b] = [await save.boundingBox(), await card.boundingBox()];
      expect(a && b).toBeTruthy();
      const overlap = a!.x < b!.x + b!.width && b!.x < a!.x + a!.width && a!.y < b!.y + b!.height && b!.y < a!.y + a!.height;
      expect(overlap).toBe(false);
      await save.click({ timeout: 10_000 });
      await page.locator("[data-card=notes]").getByText(/Send the plan to QA/).waitFor();
      if (shots) await page.screenshot({ path: join(shots, "live-notice-card.png") });
    } finally {
      await page.close();
    }
  });
});
