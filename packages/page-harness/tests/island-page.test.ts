// The island page in Chromium with the bridge stubbed and the page's clock faked: elapsed time,
// the meter, click against drag, the finish dialog with the window's fit, and the fades.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeStubScript, startDesktopRig, type Browser, type PageRig } from "../src/index";
import { emit, stubCalls, untilListening } from "./bridge-stub";
import { setHidden } from "./frames";

const shots = process.env.ZUVO_SCREENSHOTS;
const NOW = Date.UTC(2026, 0, 5, 9, 30, 0);
let rig: PageRig | undefined;
let served: { origin: string };
let browser: Browser;

beforeAll(async () => {
  rig = await startDesktopRig();
  served = rig;
  browser = rig.browser;
});
afterAll(async () => {
  await rig?.close();
});

function status(startedAtMs: number, paused = false) {
  return {
    recordingId: "0190a6c2-4b1e-7000-8000-000000000001",
    run: 0,
    continued: false,
    fromMs: 0,
    title: null,
    dir: "/rec/1",
    source: "mic",
    startedAtMs,
    origin: { kind: "manual" },
    paused,
  };
}

const EVENT_NAMES = ["recorder:started", "recorder:stopped", "recorder:paused", "recorder:level", "island:show", "island:hide"];

async function open(options: { running?: ReturnType<typeof status> | null; reducedMotion?: boolean } = {}): Promise<Page> {
  const page = await browser.page();
  await page.emulateMedia({ reducedMotion: options.reducedMotion ? "reduce" : "no-preference", colorScheme: "light" });
  // The page's time stands still at NOW; the tests move it on.
  await page.clock.install({ time: NOW - 60_000 });
  await page.clock.pauseAt(NOW);
  await page.addInitScript(bridgeStubScript({ recording_status: options.running ?? null, "plugin:window|start_dragging": null }));
  await page.goto(`${served.origin}/island.html`);
  await page.locator("[data-elapsed]").waitFor();
  // (polled from here: the page's own timers and frames are the fake clock's)
  await untilListening(page, ...EVENT_NAMES);
  return page;
}

const elapsed = (page: Page) => page.locator("[data-elapsed]").textContent();
const bars = (page: Page) => page.$$eval("[data-meter] > span", (els) => els.map((e) => (e as HTMLElement).style.transform));
const lastFit = async (page: Page) => (await stubCalls(page, "island_fit")).at(-1)?.args;

describe("island page", () => {
  it("shows a running recording's time at once and then moves whole second by whole second", async () => {
    const page = await open({ running: status(NOW - 65_000) });
    try {
      await expect.poll(() => elapsed(page)).toBe("00:01:05");
      await emit(page, "recorder:started", status(NOW));
      await expect.poll(() => elapsed(page)).toBe("00:00:00");
      await emit(page, "recorder:level", { elapsedMs: 4_100, mic: 0.1, system: null });
      await expect.poll(() => elapsed(page)).toBe("00:00:04");
      await emit(page, "recorder:level", { elapsedMs: 4_900, mic: 0.1, system: null });
      expect(await elapsed(page)).toBe("00:00:04");
      await emit(page, "recorder:level", { elapsedMs: 5_000, mic: 0.1, system: 0.2 });
      await expect.poll(() => elapsed(page)).toBe("00:00:05");
      // a whole recording's worth of hours keeps two digits at least
      await emit(page, "recorder:level", { elapsedMs: 247_000, mic: 0, system: null });
      await expect.poll(() => elapsed(page)).toBe("00:04:07");
    } finally {
      await page.close();
    }
  });

  it("animates the bars only while a status is known, not paused, motion is allowed and the window shows", async () => {
    const page = await open();
    try {
      expect(await bars(page)).toEqual(Array(5).fill("scaleY(0.25)"));
      await emit(page, "recorder:started", status(NOW));
      await emit(page, "recorder:level", { elapsedMs: 100, mic: 1, system: null });
      await page.clock.runFor(50);
      const first = await bars(page);
      await page.clock.runFor(400);
      const later = await bars(page);
      expect(first).not.toEqual(Array(5).fill("scaleY(0.25)"));
      expect(later).not.toEqual(first);
      for (const t of later) expect(Number(/scaleY\(([\d.]+)\)/.exec(t)?.[1])).toBeGreaterThanOrEqual(0.2);
      // silence leaves every bar at 20 %
      await emit(page, "recorder:level", { elapsedMs: 200, mic: 0.001, system: null });
      await page.clock.runFor(50);
      expect(await bars(page)).toEqual(Array(5).fill("scaleY(0.2)"));
      // a hidden window holds them whatever is heard, and they move again once it shows
      await emit(page, "recorder:level", { elapsedMs: 300, mic: 1, system: null });
      await setHidden(page, true);
      await expect.poll(() => bars(page)).toEqual(Array(5).fill("scaleY(0.25)"));
      await page.clock.runFor(400);
      expect(await bars(page)).toEqual(Array(5).fill("scaleY(0.25)"));
      await setHidden(page, false);
      await page.clock.runFor(50);
      expect(await bars(page)).not.toEqual(Array(5).fill("scaleY(0.25)"));
      await emit(page, "recorder:paused", true);
      await expect.poll(() => bars(page)).toEqual(Array(5).fill("scaleY(0.25)"));
      expect(await page.getAttribute("[role=group]", "aria-label")).toBe("Recording paused");
      expect(await page.getAttribute("button[aria-label=Resume]", "title")).toBe("Resume");
    } finally {
      await page.close();
    }
  });

  it("opens the recording on a click or a 3 px move, drags from 4 px, and a button press does neither", async () => {
    const page = await open({ running: status(NOW - 1_000) });
    try {
      const box = (await page.locator("[data-elapsed]").boundingBox())!;
      const x = box.x + 4;
      const y = box.y + box.height / 2;
      const gesture = async (dx: number) => {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx, y);
        await page.mouse.up();
      };
      await gesture(0);
      await gesture(3);
      expect((await stubCalls(page, "island_open")).length).toBe(2);
      expect(await stubCalls(page, "plugin:window|start_dragging")).toEqual([]);

      await gesture(4);
      expect((await stubCalls(page, "plugin:window|start_dragging")).length).toBe(1);
      expect((await stubCalls(page, "island_open")).length).toBe(2);

      // the pause button: a press that moves on it neither drags nor opens; its click asks to pause
      const pause = (await page.locator("button[aria-label=Pause]").boundingBox())!;
      await page.mouse.move(pause.x + 16, pause.y + 16);
      await page.mouse.down();
      await page.mouse.move(pause.x + 16, pause.y + 22);
      await page.mouse.up();
      expect((await stubCalls(page, "plugin:window|start_dragging")).length).toBe(1);
      expect((await stubCalls(page, "island_open")).length).toBe(2);
      expect((await stubCalls(page, "pause_recording")).map((c) => c.args)).toEqual([{ paused: true }]);
    } finally {
      await page.close();
    }
  });

  it("names the pause button and its tooltip for what it does now, and keeps the pill's tooltip off both buttons", async () => {
    const page = await open({ running: status(NOW - 1_000) });
    // The advisory title shown for the point: the nearest title up from the element there.
    const tooltipAt = (x: number, y: number) =>
      page.evaluate(
        ([px, py]) => {
          let e: Element | null = document.elementFromPoint(px!, py!);
          while (e && !e.hasAttribute("title")) e = e.parentElement;
          return e?.getAttribute("title") ?? null;
        },
        [x, y],
      );
    try {
      const centre = async (selector: string) => {
        const b = (await page.locator(selector).boundingBox())!;
        return [b.x + b.width / 2, b.y + b.height / 2] as const;
      };
      const [px, py] = await centre("button[aria-label=Pause]");
      const [sx, sy] = await centre("button[aria-label='Stop recording']");
      const [tx, ty] = await centre("[data-elapsed]");
      await page.mouse.move(px, py);
      for (const paused of [false, true, false]) {
        if (paused !== ((await page.locator("button[aria-label=Resume]").count()) === 1)) {
          await emit(page, "recorder:paused", paused);
          await page.locator(`button[aria-label=${paused ? "Resume" : "Pause"}]`).waitFor();
        }
        const name = paused ? "Resume" : "Pause";
        expect(await page.locator("button[aria-label=Resume], button[aria-label=Pause]").getAttribute("aria-label")).toBe(name);
        expect([await tooltipAt(px, py), await tooltipAt(sx, sy), await tooltipAt(tx, ty)]).toEqual([name, "Stop recording", "Open the recording"]);
      }
    } finally {
      await page.close();
    }
  });

  it("keeps the pause icon when the pause is refused and follows recorder:paused only", async () => {
    const page = await open({ running: status(NOW - 1_000) });
    try {
      await page.evaluate(() => {
        (window as unknown as { __bridgeStub: { answers: Record<string, unknown> } }).__bridgeStub.answers.pause_recording = () => {
          throw "Not recording.";
        };
      });
      await page.click("button[aria-label=Pause]");
      await page.clock.runFor(100);
      expect(await page.locator("button[aria-label=Pause]").count()).toBe(1);
      await emit(page, "recorder:paused", true);
      await page.locator("button[aria-label=Resume]").waitFor();
      await page.click("button[aria-label=Resume]");
      expect((await stubCalls(page, "pause_recording")).map((c) => c.args)).toEqual([{ paused: true }, { paused: false }]);
    } finally {
      await page.close();
    }
  });

  it("asks before stopping and fits the window to the pill and to the dialog, rounded up", async () => {
    const page = await open({ running: status(NOW - 75_000) });
    try {
      // A face that comes in late widens the pill and the page fits again: the last fit is the
      // pill's size once it rests.
      const wrapperWidth = () => page.$eval(".island", (e) => e.parentElement!.getBoundingClientRect().width);
      await expect
        .poll(async () => ((await lastFit(page)) as { width: number } | undefined)?.width === Math.ceil(await wrapperWidth()))
        .toBe(true);
      const pill = (await lastFit(page)) as { width: number; height: number };
      expect(Number.isInteger(pill.width) && Number.isInteger(pill.height)).toBe(true);
      expect(pill.height).toBe(68);
      expect(pill.width).toBe(Math.ceil(await wrapperWidth()));

      await page.click("button[aria-label='Stop recording']");
      const dialog = page.locator("[role=alertdialog]");
      await dialog.waitFor();
      expect(await dialog.getAttribute("aria-label")).toBe("Finish recording?");
      expect((await dialog.textContent())?.replace(/\u00a0/g, " ")).toContain("00:01:15 so far. Your notes are written next.");
      await expect.poll(async () => ((await lastFit(page)) as { width: number }).width).toBe(312);
      expect(await stubCalls(page, "stop_recording")).toEqual([]);
      // the time goes on while the dialog asks, and the pill shown again starts from it
      await emit(page, "recorder:level", { elapsedMs: 80_000, mic: 0.1, system: null });
      await expect.poll(async () => (await dialog.textContent())?.replace(/\u00a0/g, " ")).toContain("00:01:20 so far.");

      await page.getByRole("button", { name: "Keep recording" }).click();
      await page.locator("[role=group]").waitFor();
      expect(await elapsed(page)).toBe("00:01:20");
      await expect.poll(() => lastFit(page)).toEqual(pill);
      expect(await stubCalls(page, "stop_recording")).toEqual([]);

      await page.click("button[aria-label='Stop recording']");
      await page.getByRole("button", { name: "Finish", exact: true }).click();
      await page.locator("[role=group]").waitFor();
      expect((await stubCalls(page, "stop_recording")).length).toBe(1);
      if (shots) await page.screenshot({ path: join(shots, "island-pill.png"), clip: { x: 0, y: 0, width: 320, height: 80 } });
    } finally {
      await page.close();
    }
  });

  it("fades out for 180 ms before island_faded, and island:show in between cancels it", async () => {
    const page = await open({ running: status(NOW - 1_000) });
    try {
      await emit(page, "island:hide");
      await expect.poll(() => page.getAttribute(".island", "data-leaving")).toBe("true");
      await page.clock.runFor(179);
      expect(await stubCalls(page, "island_faded")).toEqual([]);
      await page.clock.runFor(1);
      expect((await stubCalls(page, "island_faded")).length).toBe(1);
      expect(await page.$eval(".island", (e) => getComputedStyle(e).animationName)).toBe("island-out");

      await emit(page, "island:hide");
      await expect.poll(() => page.getAttribute(".island", "data-leaving")).toBe("true");
      await page.clock.runFor(100);
      await emit(page, "island:show");
      await expect.poll(() => page.getAttribute(".island", "data-leaving")).toBe("false");
      await page.clock.runFor(500);
      expect((await stubCalls(page, "island_faded")).length).toBe(1);
      expect(await page.$eval(".island", (e) => getComputedStyle(e).animationName)).toBe("island-in");
    } finally {
      await page.close();
    }
  });

  it("with reduced motion holds the bars, runs no fade and calls island_faded at once", async () => {
    const page = await open({ running: status(NOW - 1_000), reducedMotion: true });
    try {
      await emit(page, "recorder:level", { elapsedMs: 1_100, mic: 1, system: null });
      await page.clock.runFor(500);
      expect(await bars(page)).toEqual(Array(5).fill("scaleY(0.25)"));
      expect(await page.$eval(".island", (e) => getComputedStyle(e).animationName)).toBe("none");
      await emit(page, "island:hide");
      await expect.poll(() => page.getAttribute(".island", "data-leaving")).toBe("true");
      await page.clock.runFor(0);
      expect((await stubCalls(page, "island_faded")).length).toBe(1);
      expect(await page.$eval(".island", (e) => getComputedStyle(e).opacity)).toBe("0");
    } finally {
      await page.close();
    }
  });
});
