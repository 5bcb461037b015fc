// The home screen in Chromium against the fake service on loopback, on the page's own clock
// (Playwright's, installed before the page loads): greeting hours, the record and prepare windows
// of a meeting, a to-do without a date, a recording paused and resumed on another device; and
// voice typing from Chromium's fake microphone to the fake's speech endpoint, up to its limit.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeService, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { buildPages, launchChromium, serveDir, type Browser, type BuiltPages, type Served } from "../src/index";
import { plain, rpcRequests } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const fixture = fileURLToPath(new URL("../fixtures/home", import.meta.url));
const THIS_DEVICE = "0190a6c2-4b1e-7000-8000-0000000de71c";
let built: BuiltPages;
let served: Served;
let browser: Browser;
let fake: FakeService;

beforeAll(async () => {
  built = await buildPages(fixture, { home: `${fixture}/home.html` });
  served = await serveDir(built.dir);
  // a microphone that plays a tone, granted without asking
  browser = await launchChromium({ args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"] });
  fake = await startFakeService({ origins: [served.origin] });
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
  built?.remove();
  await fake?.close();
});

const id = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
// a Monday; local time, as the page reads it
const at = (h: number, m: number, s = 0) => new Date(2026, 2, 2, h, m, s);

beforeEach(() => {
  fake.state.profile.name = "Robin Vale";
  fake.state.profile.language = "en";
  fake.state.calendar = [];
  fake.state.todos = [];
  fake.state.liveRecordings = [];
  fake.state.recordingRows = [];
  fake.state.connectorsOverview = { intro: false, services: [] };
  fake.state.assistantToday = { plan: "paid", questionsPerDay: null, questionsLeft: null };
  fake.state.dictationMaxSeconds = 300;
  fake.state.dictationRefusal = null;
  fake.speech.dictationScript = [];
  fake.log.length = 0;
});

/** Opens the home screen; with `clock`, the page's time stands still at that moment until moved. */
async function open(query = "", clock?: { pausedAt?: Date; from?: Date }): Promise<Page> {
  const page = await browser.page();
  if (clock?.pausedAt) {
    await page.clock.install({ time: clock.pausedAt.getTime() - 1_000 });
    await page.clock.pauseAt(clock.pausedAt);
  } else if (clock?.from) {
    await page.clock.install({ time: clock.from });
  }
  await page.goto(`${served.origin}/home.html?service=${encodeURIComponent(fake.url)}&${query}`);
  await page.locator("[data-home-screen]").waitFor();
  return page;
}

// answers come over loopback and may take a while on a loaded machine
const poll = <T>(read: () => T | Promise<T>) => expect.poll(read, { timeout: 15_000, interval: 50 });
const greeting = (page: Page) => page.locator("[data-home-greeting]").textContent().then(plain);
const suggestions = (page: Page) =>
  page.locator("[data-suggestion]").evaluateAll((rows) => rows.map((r) => [r.getAttribute("data-suggestion"), (r.textContent ?? "").replace(/\u00a0/g, " ")]));
const toastTexts = (page: Page) => page.locator("[data-toast-id]").allTextContents().then((all) => all.map(plain));
// the questions the window's chat store sent to the service's answer stream
const asked = () => fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
const rpc = (method: string) => rpcRequests(fake, method);

function event(n: number, title: string, day: string, start: string | null) {
  return {
    id: id(n),
    title,
    day,
    start,
    end: null,
    category: "meeting" as const,
    notes: null,
    recurrence: null,
    alerts: [],
    travelMinutes: 0,
    organizationId: null,
    placeId: null,
    seriesId: null,
    source: "user" as const,
    recordingId: null,
    saidAtMs: null,
    suggested: false,
    updatedAt: new Date(2026, 1, 1),
  };
}

function todo(n: number, title: string, due: string | null, order: number) {
  return {
    id: id(n),
    title,
    description: null,
    due,
    priority: "low" as const,
    done: false,
    subtasks: [],
    reminder: "none" as const,
    reminderTimes: [],
    order,
    organizationId: null,
    recordingId: id(500 + n),
    who: null,
    createdAt: new Date(2026, 1, 1),
    completedAt: null,
  };
}

function liveRow(n: number, title: string, durationMs: number, heardAt: Date, deviceId = id(900)) {
  return {
    id: id(n),
    title,
    kind: "meeting" as const,
    status: "recording" as const,
    recordedAt: new Date(heardAt.getTime() - durationMs),
    durationMs,
    organizationId: null,
    placeName: null,
    place: null,
    fresh: false,
    recordingOn: { deviceId, device: "Kitchen iPad", heardAt },
  };
}

describe("greeting", () => {
  it.each([
    [at(4, 59), "Good evening, Robin"],
    [at(5, 0), "Good morning, Robin"],
    [at(12, 0), "Good afternoon, Robin"],
    [at(17, 0), "Good evening, Robin"],
  ])("at %s says %s", async (time, text) => {
    const page = await open("", { pausedAt: time });
    try {
      await poll(() => greeting(page)).toBe(text);
    } finally {
      await page.close();
    }
  });

  it("notes how to begin only once the recordings list is known to be empty", async () => {
    // held back (the sidebar reads the list too, so both reads are)
    fake.script("recordings.list", { delayMs: 3_000 }, { delayMs: 3_000 });
    const page = await open();
    try {
      const note = page.locator("[data-home-first-run]");
      // the line's room is kept while the list loads
      expect(await note.evaluate((el) => getComputedStyle(el).visibility)).toBe("hidden");
      await poll(() => note.evaluate((el) => getComputedStyle(el).visibility)).toBe("visible");
      expect(plain(await note.textContent())).toBe("Record a meeting, a class or a thought. The notes write themselves.");
    } finally {
      await page.close();
    }
  });
});

describe("suggestions", () => {
  it("moves a meeting from preparing to recording at 60 minutes, keeps it until 15 minutes in, and puts an undated to-do last", async () => {
    fake.state.calendar = [event(1, "Sync", "2026-03-02", "13:00")];
    fake.state.todos = [todo(1, "Undated first", null, 1), todo(2, "Undated second", null, 0), todo(3, "Send the deck", "2026-03-20", 5)];
    const page = await open("", { pausedAt: at(11, 59) });
    try {
      const brief = "Brief me for today's Sync: everything said about it so far";
      const todoRow = ["open", "Send the deck, due 20 Mar"];
      await poll(() => suggestions(page)).toEqual([todoRow, ["ask", brief]]);
      expect(await page.locator('[data-suggestion="open"] a').getAttribute("href")).toBe(`/app/recordings/${id(503)}`);
      // preparing fills the ask box and sends nothing
      await page.locator('[data-suggestion="ask"] button').click();
      const field = page.getByRole("textbox", { name: "Ask about your recordings" });
      expect(await field.inputValue()).toBe(brief);
      expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(asked()).toEqual([]);

      await page.clock.runFor(60_000);
      await poll(() => suggestions(page)).toEqual([["record", "Sync starts in 60 minutes. Record it?"], todoRow]);
      await page.clock.pauseAt(at(13, 15));
      await poll(() => suggestions(page)).toEqual([["record", "Sync is on now. Record it?"], todoRow]);
      await page.clock.runFor(60_000);
      await poll(() => suggestions(page)).toEqual([todoRow]);
      // undated to-dos by order once the dated one is done
      fake.state.todos = fake.state.todos.filter((x) => x.due === null);
    } finally {
      await page.close();
    }
    const again = await open("", { pausedAt: at(13, 16) });
    try {
      await poll(() => suggestions(again)).toEqual([["open", "Undated second"]]);
    } finally {
      await again.close();
    }
  });
});

describe("recordings made elsewhere", () => {
  it("stops the timer of a paused recording, resumes it as it grows, counts no time from a clock ahead, and reloads the list when one stops", async () => {
    const t0 = at(10, 0);
    const ms = (n: number) => new Date(t0.getTime() + n);
    fake.state.liveRecordings = [
      liveRow(1, "Planning", 60_000, ms(-2_000)),
      // the service's clock is 30 s ahead of ours
      liveRow(2, "Ahead", 5_000, ms(30_000)),
      liveRow(3, "On this device", 1_000, ms(0), THIS_DEVICE.toUpperCase()),
    ];
    const page = await open("", { pausedAt: t0 });
    try {
      const rows = () =>
        page.locator("[data-home-elsewhere] a").evaluateAll((links) =>
          links.map((a) => [a.getAttribute("aria-label")!.replace(/\u00a0/g, " "), a.hasAttribute("data-paused")]),
        );
      await poll(rows).toEqual([
        ["Kitchen iPad is recording Planning, 1:02. Open it", false],
        ["Kitchen iPad is recording Ahead, 0:05. Open it", false],
      ]);
      await page.clock.runFor(1_000);
      await poll(async () => (await rows())[0]).toEqual(["Kitchen iPad is recording Planning, 1:03. Open it", false]);

      // heard later, no longer: paused, and its time stands
      fake.state.liveRecordings[0] = liveRow(1, "Planning", 60_000, ms(3_000));
      await page.clock.runFor(5_000);
      await poll(async () => (await rows())[0]).toEqual(["Kitchen iPad is recording Planning, 1:00. Open it", true]);
      await page.clock.runFor(2_000);
      expect((await rows())[0]).toEqual(["Kitchen iPad is recording Planning, 1:00. Open it", true]);

      // grown: running again from where it was heard
      fake.state.liveRecordings[0] = liveRow(1, "Planning", 68_000, ms(8_000));
      await page.clock.runFor(5_000);
      await poll(async () => (await rows())[0]).toEqual(["Kitchen iPad is recording Planning, 1:13. Open it", false]);

      // it stops there: gone within a poll, and the recordings list is read again
      const lists = rpc("recordings.list").length;
      fake.state.liveRecordings = fake.state.liveRecordings.slice(1);
      await page.clock.runFor(5_000);
      await poll(async () => (await rows()).map((r) => r[0])).toEqual([expect.stringContaining("Ahead")]);
      await poll(() => rpc("recordings.list").length).toBeGreaterThan(lists);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("voice typing", () => {
  it.each([
    { maxSeconds: 42, limitMs: 42_000, end: "Dictation stopped: no minutes left this month." },
    { maxSeconds: 18_000, limitMs: 300_000, end: "Dictation stops after five minutes." },
  ])("types what the speech service hears, and stops after $limitMs ms", async ({ maxSeconds, limitMs, end }) => {
    fake.state.dictationMaxSeconds = maxSeconds;
    fake.speech.dictationScript = [
      { afterFrames: 1, tokens: [{ text: "Hello", is_final: true }, { text: " wor", is_final: false }] },
      { afterFrames: 3, tokens: [{ text: " world", is_final: true }, { text: "<end>", is_final: true }] },
    ];
    const page = await open(`speech=${encodeURIComponent(fake.speechUrl)}`, { from: at(9, 0) });
    try {
      const field = page.getByRole("textbox", { name: "Ask about your recordings" });
      await field.fill("Note:");
      const before = fake.speech.connections.length;
      await page.getByRole("button", { name: "Dictate" }).click();
      await poll(() => field.inputValue()).toBe("Note: Hello world");
      expect(await page.locator("[data-dictation]").getAttribute("data-dictation")).toBe("listening");
      expect(await field.getAttribute("placeholder")).toBe("Listening…");

      const connection = fake.speech.connections[before]!;
      expect(fake.speech.connections).toHaveLength(before + 1);
      expect(connection.dictation).toBe(true);
      expect(connection.key).toBe(fake.state.dictationKeys.at(-1)!.key);
      expect(connection.config).toMatchObject({ model: "stt-rt-v5", enable_speaker_diarization: false });
      expect(connection.problems).toEqual([]);

      // a second short of the limit it still listens
      await page.clock.runFor(limitMs - 1_000);
      expect(await page.locator("[data-dictation]").getAttribute("data-dictation")).toBe("listening");
      expect(connection.ended).toBe(false);
      await page.clock.runFor(1_000);
      await poll(() => toastTexts(page)).toContainEqual(expect.stringContaining(end));
      await poll(() => connection.ended).toBe(true);
      await poll(() => page.locator("[data-dictation]").getAttribute("data-dictation")).toBe("idle");
      await poll(() => fake.state.dictationUses.length).toBe(1);
      const used = fake.state.dictationUses[0]!;
      expect(used.id).toBe(fake.state.dictationKeys.at(-1)!.id);
      expect(used.ms).toBeGreaterThanOrEqual(limitMs);
      expect(used.ms).toBeLessThan(limitMs + 10_000);

      // what was dictated goes with the question
      // (by Enter: after the clock's jump the page's animation frames no longer settle a click's wait)
      await field.press("Enter");
      await poll(() => asked().map((a) => [a.message, a.dictated])).toEqual([["Note: Hello world", true]]);
      expect(fake.problems).toEqual([]);
    } finally {
      fake.state.dictationUses.length = 0;
      await page.close();
    }
  });

  it("opens nothing when stopped while starting, waits for the last words on a stop, and cancels after 4 s without them", async () => {
    fake.speech.dictationScript = [{ afterFrames: 1, tokens: [{ text: "Hi", is_final: true }] }];
    const page = await open(`speech=${encodeURIComponent(fake.speechUrl)}`, { from: at(9, 0) });
    try {
      const state = () => page.locator("[data-dictation]").getAttribute("data-dictation");
      const field = page.getByRole("textbox", { name: "Ask about your recordings" });
      const before = fake.speech.connections.length;
      fake.script("me.dictationKey", { delayMs: 1_500 });
      await page.getByRole("button", { name: "Dictate" }).click();
      expect(await state()).toBe("starting");
      await page.getByRole("button", { name: "Stop dictating" }).click();
      await poll(state).toBe("idle");
      await poll(() => fake.state.dictationUses.length).toBe(1);
      expect(fake.state.dictationUses[0]).toEqual({ id: fake.state.dictationKeys.at(-1)!.id, ms: 0 });
      expect(fake.speech.connections).toHaveLength(before);

      // a stop while listening ends the audio and waits for the service's last words
      await page.getByRole("button", { name: "Dictate" }).click();
      await poll(() => field.inputValue()).toBe("Hi");
      await poll(state).toBe("listening");
      await page.getByRole("button", { name: "Stop dictating" }).click();
      await poll(state).toBe("idle");
      const polite = fake.speech.connections[before]!;
      expect([polite.ended, polite.finished]).toEqual([true, true]);
      await poll(() => fake.state.dictationUses.length).toBe(2);

      // no last words within 4 s: cancelled
      fake.speech.finishDelayMs = 60_000;
      await page.getByRole("button", { name: "Dictate" }).click();
      await poll(() => field.inputValue()).toBe("Hi Hi");
      await poll(state).toBe("listening");
      await page.getByRole("button", { name: "Stop dictating" }).click();
      await poll(() => fake.speech.connections[before + 1]?.ended).toBe(true);
      await page.clock.runFor(4_000);
      await poll(state).toBe("idle");
      await poll(() => fake.speech.connections[before + 1]!.closed).toBe(true);
      expect(fake.speech.connections[before + 1]!.finished).toBe(false);
      // (no failure either: the SDK's own rejection after a cancel is not one)
      expect(await toastTexts(page)).toEqual([]);
      expect(fake.speech.problems()).toEqual([]);
    } finally {
      fake.speech.finishDelayMs = 0;
      fake.state.dictationUses.length = 0;
      await page.close();
    }
  });

  it("says so when the connection drops while listening", async () => {
    fake.speech.dictationScript = [{ afterFrames: 1, tokens: [{ text: "Hi", is_final: true }] }];
    const page = await open(`speech=${encodeURIComponent(fake.speechUrl)}`);
    try {
      const before = fake.speech.connections.length;
      await page.getByRole("button", { name: "Dictate" }).click();
      await poll(() => page.getByRole("textbox", { name: "Ask about your recordings" }).inputValue()).toBe("Hi");
      fake.speech.connections[before]!.drop();
      await poll(() => toastTexts(page)).toEqual(["Dictation stopped: the connection dropped."]);
      await poll(() => page.locator("[data-dictation]").getAttribute("data-dictation")).toBe("idle");
      await poll(() => fake.state.dictationUses.length).toBe(1);
    } finally {
      fake.state.dictationUses.length = 0;
      await page.close();
    }
  });

  it("asks for the microphone when the browser refuses it, and reports the key's use", async () => {
    const page = await open(`denyMic=1&speech=${encodeURIComponent(fake.speechUrl)}`);
    try {
      await page.getByRole("button", { name: "Dictate" }).click();
      await poll(() => toastTexts(page)).toContainEqual(expect.stringContaining("Allow the microphone for this page to dictate."));
      await poll(() => page.locator("[data-dictation]").getAttribute("data-dictation")).toBe("idle");
      await poll(() => fake.state.dictationUses.map((u) => u.id)).toEqual([fake.state.dictationKeys.at(-1)!.id]);
      expect(await toastTexts(page)).toEqual(["Allow the microphone for this page to dictate."]);
    } finally {
      fake.state.dictationUses.length = 0;
      await page.close();
    }
  });

  it.each([
    { name: "a recording holding the microphone", query: "recording=1", refusal: null, text: "Dictation is off while a recording has the microphone.", asks: 0 },
    { name: "no minutes left", query: "", refusal: { error: "limit" as const }, text: "No minutes left this month.", asks: 1 },
    { name: "too much this hour", query: "", refusal: { error: "rate" as const }, text: "That's a lot of dictating this hour. Try again in a while.", asks: 1 },
  ])("opens no speech session with $name", async ({ query, refusal, text, asks }) => {
    fake.state.dictationRefusal = refusal;
    const before = fake.speech.connections.length;
    const page = await open(`${query}&speech=${encodeURIComponent(fake.speechUrl)}`);
    try {
      await page.getByRole("button", { name: "Dictate" }).click();
      await poll(() => toastTexts(page)).toContainEqual(expect.stringContaining(text));
      expect(rpc("me.dictationKey")).toHaveLength(asks);
      expect(fake.speech.connections).toHaveLength(before);
      expect(await page.locator("[data-dictation]").getAttribute("data-dictation")).toBe("idle");
    } finally {
      await page.close();
    }
  });
});

describe("ask box", () => {
  it("keeps the typed text when a recipe runs and clears it when the text is asked", async () => {
    const page = await open();
    try {
      const field = page.getByRole("textbox", { name: "Ask about your recordings" });
      const ask = page.getByRole("button", { name: "Ask", exact: true });
      expect(await ask.isDisabled()).toBe(true);
      await field.fill("What changed?");
      await page.getByRole("button", { name: "Recipes" }).click();
      await page.getByRole("menuitem", { name: "Brief me" }).click();
      // the question opens its chat; back home the typed text is still there
      const back = page.getByRole("button", { name: "Back" });
      await back.click();
      expect(await field.inputValue()).toBe("What changed?");
      await ask.click();
      await back.click();
      expect(await field.inputValue()).toBe("");
      await poll(() => asked().map((a) => [a.message, a.scope, a.recipe, a.dictated])).toEqual([
        [
          "Brief me on these recordings: the main topics, what was decided, and what's still open. Keep it short.",
          { organizationId: "all", placeId: null },
          { name: "Brief me", over: "recordings" },
          undefined,
        ],
        ["What changed?", { organizationId: "all", placeId: null }, undefined, undefined],
      ]);
      expect(asked()[0]!.chatId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      await page.close();
    }
  });

  it("asks the service through the window's own chat store, and opens the question's chat", async () => {
    const page = await open();
    try {
      await page.getByRole("textbox", { name: "Ask about your recordings" }).fill("Anything?");
      await page.getByRole("button", { name: "Ask", exact: true }).click();
      await page.getByText("Anything?", { exact: true }).first().waitFor();
      expect(await page.locator("[data-home-screen]").count()).toBe(0);
      await poll(() => asked().map((a) => a.message)).toEqual(["Anything?"]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("connectors", () => {
  it("lists the services with their state, connects one in the browser, and says when one isn't available", async () => {
    const service = (id: string, available: boolean, connected: number, broken = false) => ({ id: id as "google", available, connected, broken });
    fake.state.connectorsOverview = {
      intro: false,
      services: [service("google", true, 1), service("microsoft", true, 1, true), service("slack", true, 0), service("notion", true, 0), service("hubspot", false, 0)],
    };
    const page = await open();
    try {
      await page.getByRole("button", { name: "More" }).click();
      await page.getByRole("menuitem", { name: "Connectors" }).click();
      const rows = () => page.locator("[data-service]").evaluateAll((b) => b.map((x) => [x.getAttribute("data-service"), (x as HTMLButtonElement).disabled, x.textContent?.replace(/\u00a0/g, " ")]));
      await poll(rows).toEqual([
        ["google", false, "Google CalendarConnected"],
        ["microsoft", false, "OutlookReconnect"],
        ["slack", false, "SlackConnect"],
        ["notion", false, "NotionConnect"],
        ["hubspot", true, "HubSpotComing soon"],
      ]);
      await page.locator('[data-service="slack"]').click();
      await poll(() => page.evaluate(() => window.opened)).toEqual(["https://accounts.example.test/connect/slack?from=web"]);
      expect(rpc("connectors.connect").map((r) => r.input)).toEqual([{ provider: "slack", from: "web" }]);
      fake.refuse("connectors.connect", { error: "unavailable" });
      await page.locator('[data-service="notion"]').click();
      await poll(() => toastTexts(page)).toContainEqual(expect.stringContaining("Notion isn't available yet."));
      expect(await page.evaluate(() => window.opened.length)).toBe(1);
      expect(fake.problems).toEqual([]);
    } finally {
      fake.refuse("connectors.connect", null);
      await page.close();
    }
  });

  it("closes the intro at once and tells the service, which may fail unnoticed", async () => {
    fake.state.connectorsOverview = { intro: true, services: [] };
    fake.script("connectors.introSeen", { status: 500, body: "down" });
    const page = await open();
    try {
      const intro = page.locator("[data-home-connectors]");
      await intro.getByRole("button", { name: "Close" }).click();
      expect(await intro.count()).toBe(0);
      await poll(() => rpc("connectors.introSeen").length).toBe(1);
      expect(await page.locator("[data-toast-id]").count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("recording pill", () => {
  it.each(["en", "fa"])("holds its clock in a box of its own, of the text's size, in %s", async (lang) => {
    fake.state.profile.language = lang;
    const page = await open(`recording=1&lang=${lang}`);
    try {
      const clock = page.locator("[data-home-recording-time]");
      await clock.waitFor();
      const boxes = await clock.evaluate((box) => {
        const pill = box.closest("button")!;
        const held = { clock: box.getBoundingClientRect().toJSON(), pill: pill.getBoundingClientRect().toJSON() };
        const contain = getComputedStyle(box).contain;
        // the same clock sized by its text alone
        (box as HTMLElement).style.cssText = "display: inline-flex";
        const free = { clock: box.getBoundingClientRect().toJSON(), pill: pill.getBoundingClientRect().toJSON() };
        return { text: box.textContent, contain, held, free };
      });
      expect(boxes.text).toBe(lang === "fa" ? "۱۲:۳۴" : "12:34");
      expect(boxes.contain).toBe("strict");
      expect(boxes.held).toEqual(boxes.free);
    } finally {
      await page.close();
    }
  });
});

describe("home screenshots", () => {
  it.each([
    ["light", "en"],
    ["dark", "en"],
    ["light", "fa"],
    ["dark", "fa"],
  ])("in %s, %s", async (theme, lang) => {
    fake.state.profile.language = lang;
    fake.state.calendar = [event(1, "Design review", "2026-03-02", "11:30"), event(2, "Planning", "2026-03-04", "10:00")];
    fake.state.todos = [todo(1, "Send the deck", "2026-03-03", 0)];
    fake.state.liveRecordings = [liveRow(1, "Interview: backend role", 754_000, at(10, 59, 58))];
    fake.state.connectorsOverview = {
      intro: true,
      services: ["google", "microsoft", "slack", "notion", "hubspot"].map((s) => ({ id: s as "google", available: s !== "hubspot", connected: 0, broken: false })),
    };
    fake.state.assistantToday = { plan: "free", questionsPerDay: 10, questionsLeft: 7 };
    const page = await open(`theme=${theme}&lang=${lang}&speech=${encodeURIComponent(fake.speechUrl)}`, { pausedAt: at(11, 0) });
    try {
      await poll(async () => (await suggestions(page)).length).toBe(3);
      await page.locator("[data-home-connectors]").waitFor();
      await page.locator("[data-home-elsewhere]").waitFor();
      await page.locator("[data-home-questions-left]").waitFor();
      expect(await page.evaluate(() => document.documentElement.dir)).toBe(lang === "fa" ? "rtl" : "ltr");
      if (lang === "en") expect(plain(await page.locator("[data-home-questions-left]").textContent())).toBe("Questions left today: 7");
      if (shots) {
        await page.screenshot({ path: join(shots, `home-${theme}-${lang}.png`) });
        await page.locator("[data-home-ask]").scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(shots, `home-ask-${theme}-${lang}.png`) });
      }
    } finally {
      await page.close();
    }
  });
});
