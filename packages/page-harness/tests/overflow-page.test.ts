// Every interface language at the smallest window (820 × 560), at the default and the largest text
// size: no screen scrolls sideways, no label is cut (an ellipsis is allowed only where the full
// text is in the title or label), and no row's buttons run into one another. Then the right-to-left
// languages at a normal window: the rail and sidebar on the right, the player's keys keeping their
// meaning, and (with ZUVO_SCREENSHOTS=<dir>) screenshots of the main screens in light and dark.
import { join } from "node:path";
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import { UI_LANGUAGES } from "@zuvo/app/languages";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bridgeStubScript, type PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { layoutProblems, settled, type LayoutScope } from "./layout-checks";
import { givePlayback } from "./playback";

const shots = process.env.ZUVO_SCREENSHOTS;
const ID = "0190a6c2-4b1e-7000-8000-00000000ab01";
const DEVICE = "0190a6c2-4b1e-7000-8000-00000000cc01";
const MIN = 60_000;
let rig: PageRig;
let fake: FakeService;
let started: FixtureRig | undefined;

const rowId = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
const seg = (s: number, e: number, sp: number, t: string) => ({ s, e, sp, t });

/** A meeting held in Persian whose summary quotes an English paragraph. */
function recording(): RecordingDetail {
  return recordingDetail({
    id: ID,
    title: "Quarterly planning with marketing, sales and the product team",
    recordedAt: new Date(Date.UTC(2026, 0, 5, 9, 0)),
    durationMs: 95 * 60_000,
    language: "fa",
    transcript: [
      seg(0, 6000, 1, "سلام به همه، جلسه را با تاریخ عرضه شروع کنیم؟"),
      seg(6000, 12_000, 2, "هفته دوم اسفند برای تیم Marketing مناسب است، ساعت 10:30 جلسه داریم."),
      seg(12_000, 18_000, 3, "موافقم. نسخه 2.4 را تا روز اول ماه نهایی می‌کنیم."),
    ],
    summaryMarkdown: [
      "تیم درباره‌ی **تاریخ عرضه** توافق کرد: هفته‌ی دوم اسفند، با ۳ جلسه‌ی هفتگی تا آن روز. بودجه‌ی 12,500 یورو برای Marketing Campaign تأیید شد.",
      "The launch checklist stays in English for the partners: freeze the build on March 1, send the press kit by 10:00, and keep QA open for a week.",
      "- نسخه‌ی 2.4 روز اول ماه بسته می‌شود\n- Dana برای QA برنامه می‌فرستد",
    ].join("\n\n"),
  });
}

function row(n: number, title: string, hour: number) {
  return {
    id: rowId(n),
    title,
    kind: "meeting" as const,
    status: "ready" as const,
    recordedAt: new Date(Date.UTC(2026, 0, 5, hour, 0)),
    durationMs: 40 * MIN,
    organizationId: null,
    placeName: null,
    place: null,
    fresh: false,
  };
}

beforeAll(async () => {
  started = await startFixtureRig("overflow");
  ({ rig, fake } = started);
  const detail = recording();
  givePlayback(fake, detail, [detail.durationMs], DEVICE, new Uint8Array(32).fill(7));
  fake.state.details.set(ID, detail);
  fake.state.recordingRows = [
    { ...row(0, detail.title, 9), id: ID, durationMs: detail.durationMs },
    row(1, "Weekly check-in with the design and research people", 11),
    row(2, "Interview", 14),
  ];
  fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
  fake.state.usage = [
    {
      organizationId: null,
      plan: "free",
      weekStart: new Date("2026-12-14T00:00:00Z"),
      resetsAt: new Date("2027-01-01T00:00:00Z"),
      limitMs: 90 * MIN,
      usedMs: 10 * MIN,
      boughtMs: 0,
      returnedMs: 0,
    },
  ];
});
afterAll(async () => {
  await started?.close();
});

async function open(lang: string, viewport: { width: number; height: number }, theme: "light" | "dark" = "light"): Promise<Page> {
  // the frame takes the account's language when it reads it: the account speaks the page's language
  fake.state.profile.language = lang;
  const page = await rig.browser.page();
  await page.setViewportSize(viewport);
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/overflow.html?service=${encodeURIComponent(fake.url)}&lang=${lang}&theme=${theme}&path=/app`);
  await page.locator("[data-home-screen]").waitFor();
  return page;
}

const go = (page: Page, path: string) => page.evaluate((p) => window.__screens.go(p), path);
const say = (page: Page, key: string, ...args: unknown[]) => page.evaluate(([k, a]) => window.__screens.say(k, ...a), [key, args] as const);

interface Check extends LayoutScope {
  row: string;
  /** Brings the screen up and waits for it. */
  open(page: Page): Promise<void>;
  /** Problems of its own beyond the layout's. */
  more?(page: Page): Promise<string[]>;
  /** Puts the page back for the next row. */
  leave?(page: Page): Promise<void>;
}

const RAIL = 'nav:has(> a[href="/app/calendar"])';
const TOP_BAR = "header:has([data-breadcrumb])";
const DIALOG = "[role=alertdialog]";
const DIALOG_TEXTS = `${DIALOG} :is(h2, p, dl, button, [role=radiogroup])`;
const DIALOG_BARS = `${DIALOG} div:has(> button + button), ${DIALOG} [role=radiogroup], ${DIALOG} dl > div`;

const CHECKS: Check[] = [
  {
    row: "rail",
    open: (page) => go(page, "/app").then(() => page.locator("[data-home-screen]").waitFor()),
    texts: RAIL,
    bars: `${RAIL}, ${RAIL} > div`,
  },
  {
    row: "recording page header",
    async open(page) {
      await go(page, `/app/recordings/${ID}`);
      await page.locator("[data-recording-page] [data-markdown]").first().waitFor();
    },
    texts: "[data-recording-page] > div > header",
    bars: "[data-header-buttons], [data-recording-page] [role=tablist]",
    // "Export" is in the header where it fits (the layout check holds it to that), else in "More"
    async more(page) {
      if ((await page.locator("[data-export-button]").count()) > 0) return [];
      await page.locator("[data-more-menu] > button").click();
      const listed = await page.locator('[data-more-entry="export"]').isVisible();
      await page.keyboard.press("Escape");
      return listed ? [] : ['"Export" is neither in the header nor in "More"'];
    },
  },
  {
    row: "top bar",
    open: async () => undefined,
    texts: `${TOP_BAR} :is(button, a, [aria-current=page])`,
    bars: `${TOP_BAR}, ${TOP_BAR} [data-breadcrumb] ol`,
  },
  {
    row: "start dialog",
    open: (page) => page.evaluate(() => window.__screens.startDialog()).then(() => page.locator(DIALOG).waitFor()),
    texts: DIALOG_TEXTS,
    bars: DIALOG_BARS,
    leave: (page) => page.keyboard.press("Escape").then(() => page.locator(DIALOG).waitFor({ state: "detached" })),
  },
  {
    row: "merge dialog",
    async open(page) {
      await go(page, "/app/recordings");
      await page.locator("[data-select-button]").click();
      for (const id of [ID, rowId(1)]) await page.locator(`[data-recording-row="${id}"] input[type=checkbox]`).check();
      await page.locator("[data-picking-bar] > button").nth(1).click();
      await page.locator(DIALOG).waitFor();
    },
    texts: `${DIALOG_TEXTS}, [data-picking-bar]`,
    bars: `${DIALOG_BARS}, [data-picking-bar]`,
    async leave(page) {
      await page.keyboard.press("Escape");
      await page.locator(DIALOG).waitFor({ state: "detached" });
      await page.locator("[data-select-button]").click();
    },
  },
  {
    row: "settings navigation",
    open: (page) => go(page, "/app/settings").then(() => page.locator("[data-overlay] nav button").first().waitFor()),
    texts: "[data-overlay] nav",
    bars: "[data-overlay] nav button",
  },
  {
    row: "settings row with a switch",
    open: (page) => go(page, "/app/settings/notifications").then(() => page.locator('[data-settings-row="digest"] [role=switch]').waitFor()),
    texts: "[data-settings-section] [data-settings-row]",
    bars: "[data-settings-section] [data-settings-row] > div:first-child",
    leave: (page) => go(page, "/app"),
  },
  {
    row: "plans cards",
    open: (page) => go(page, "/app/plans").then(() => page.locator("[data-plan-card]").first().waitFor()),
    texts: "[data-plan-card]",
    bars: ":has(> [data-plan-card])",
    leave: (page) => go(page, "/app"),
  },
  {
    row: "calendar week's header",
    open: (page) => go(page, "/app/calendar").then(() => page.locator("[data-week] [data-day]").first().waitFor()),
    texts: "[data-calendar-screen] > header, [data-week] [data-day]",
    bars: "[data-calendar-screen] > header, [data-calendar-view], [data-week] [data-day] > div:first-child",
  },
  {
    row: "live page's composer",
    async open(page) {
      await page.evaluate(() => window.__screens.recording(true));
      await go(page, "/app/record");
      await page.locator("[data-live-composer]").waitFor();
    },
    texts: "[data-live-composer]",
    bars: "[data-live-composer] > div, [data-live-composer] [role=radiogroup]",
    leave: (page) => page.evaluate(() => window.__screens.recording(false)),
  },
  {
    row: "failure view",
    open: (page) => go(page, "/app/__crash").then(() => page.locator("main [role=alert] h1").waitFor()),
    texts: "main [role=alert] :is(h1, p, button, a, summary)",
    bars: "main [role=alert] div:has(> button)",
  },
  {
    row: "missing page",
    open: (page) => go(page, "/app/nowhere").then(() => page.locator("main h1").waitFor()),
    texts: "main :is(h1, p, button, a)",
  },
  {
    row: "toast with its action",
    open: (page) => page.evaluate(() => window.__screens.toast()).then(() => page.locator('[data-toast-id="with-action"]').waitFor()),
    texts: '[data-toast-id="with-action"]',
    bars: '[data-toast-id="with-action"]',
  },
  {
    row: "onboarding card",
    async open(page) {
      await go(page, "/app/welcome");
      await page.locator('[data-step="reveal"]').waitFor({ state: "attached" });
      // past the greeting to the second card, where "Back" shows beside "Next"
      await page.keyboard.press("Escape");
      await page.locator('[data-card="0"] [data-next]').click();
      await page.locator('[data-card="1"]').waitFor();
      await page.locator('[data-card="0"]').waitFor({ state: "detached" });
    },
    texts: "[data-card] :is(h1, p, button)",
    bars: "[data-card] > div:last-child",
    // the last card's "Get started" in the same place
    async more(page) {
      for (const card of [1, 2, 3]) {
        await page.locator(`[data-card="${card}"] [data-next]`).click();
        await page.locator(`[data-card="${card}"]`).waitFor({ state: "detached" });
      }
      await settled(page);
      return layoutProblems(page, { texts: "[data-card] :is(h1, p, button)", bars: "[data-card] > div:last-child" });
    },
  },
];

const SIZES = [
  ["1", null],
  ["1.25", "larger"],
] as const;

describe("every language at the smallest window", () => {
  it.each(UI_LANGUAGES.flatMap(({ code }) => SIZES.map(([size, mark]) => [code, size, mark] as const)))(
    "%s at text size %s: nothing scrolls sideways, no label is cut, no row overlaps",
    async (lang, size, mark) => {
      const page = await open(lang, { width: 820, height: 560 });
      try {
        await page.evaluate((m) => (m ? document.documentElement.setAttribute("data-text-size", m) : document.documentElement.removeAttribute("data-text-size")), mark);
        const problems: string[] = [];
        for (const check of CHECKS) {
          await check.open(page);
          await settled(page);
          const found = [...(await layoutProblems(page, check)), ...((await check.more?.(page)) ?? [])];
          problems.push(...found.map((p) => `${lang}, size ${size}, ${check.row}: ${p}`));
          await check.leave?.(page);
        }
        expect(problems).toEqual([]);
      } finally {
        await page.close();
      }
    },
  );
});

/** Where the element's box lies in the window. */
const box = async (page: Page, selector: string) => (await page.locator(selector).first().boundingBox())!;

describe("right to left at a normal window", () => {
  const RTL = UI_LANGUAGES.filter((l) => l.dir === "rtl").map((l) => l.code);
  const themes = shots ? (["light", "dark"] as const) : (["light"] as const);

  it.each(RTL.flatMap((lang) => themes.map((theme) => [lang, theme] as const)))(
    "%s, %s: the frame mirrors, the player's back key seeks back, and the screens show",
    async (lang, theme) => {
      const page = await open(lang, { width: 1280, height: 800 }, theme);
      const shot = async (name: string) => {
        if (!shots) return;
        await settled(page);
        await page.screenshot({ path: join(shots, `rtl-${lang}-${theme}-${name}.png`) });
      };
      try {
        expect(await page.evaluate(() => [document.documentElement.dir, getComputedStyle(document.body).direction])).toEqual(["rtl", "rtl"]);
        // the rail on the window's right edge, the sidebar just left of it
        const rail = await box(page, RAIL);
        const sidebar = await box(page, "aside");
        expect(rail.x + rail.width).toBeGreaterThan(1280 - 2);
        expect(Math.abs(sidebar.x + sidebar.width - rail.x)).toBeLessThan(2);
        await page.locator("aside [data-recent-recordings] a").first().waitFor();
        await shot("home");

        await go(page, `/app/recordings/${ID}`);
        await page.locator("[data-recording-page] [data-markdown]").first().waitFor();
        await page.getByRole("button", { name: await say(page, "recordingPage.play") }).first().click();
        const bar = page.locator("[data-player-bar]");
        await bar.waitFor();
        await bar.getByRole("button", { name: await say(page, "recordingPage.pause") }).click();
        const position = () => page.evaluate(() => document.querySelector<HTMLAudioElement>("audio[data-page-player]")!.currentTime);
        const forward = bar.getByRole("button", { name: await say(page, "recordingPage.forward", 15) });
        const back = bar.getByRole("button", { name: await say(page, "recordingPage.back", 15) });
        await forward.click();
        await forward.click();
        await expect.poll(position).toBeGreaterThanOrEqual(29);
        const before = await position();
        await back.click();
        await expect.poll(position).toBeLessThan(before - 14);
        // in a right-to-left bar "back" sits on the start side, the right
        expect((await back.boundingBox())!.x).toBeGreaterThan((await forward.boundingBox())!.x);
        await shot("recording");

        await go(page, "/app/settings");
        await page.locator("[data-overlay] nav button").first().waitFor();
        await shot("settings");
        await go(page, "/app");
        await page.evaluate(() => window.__screens.startDialog());
        await page.locator(DIALOG).waitFor();
        await shot("start-dialog");
        await page.keyboard.press("Escape");
        await page.evaluate(() => window.__screens.toast());
        await page.locator('[data-toast-id="with-action"]').waitFor();
        // the toasts stand at the bottom end: the left in a right-to-left window
        expect((await box(page, '[data-toast-id="with-action"]')).x).toBeLessThan(640);
        await shot("toast");
        await go(page, "/app/__crash");
        await page.locator("main [role=alert] h1").waitFor();
        await shot("failure");
      } finally {
        await page.close();
      }
    },
  );
});
