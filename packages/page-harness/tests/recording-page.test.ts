// The recording page in Chromium inside the application frame, against the fake service on
// loopback (which checks every call against the contract): loading, failed and missing views,
// the progress steps and the retry of notes that couldn't be written, the summary's citations
// playing through the page's player, the transcript's "Play from", downloads of the audio, the
// pictures "From the screen", rewriting and rating the summary, the free plan's minutes line, the
// rail's to-dos and events, the player bar's glow, and the ask thread (closing it, moving its chat
// into the assistant panel, and files attached before the first question).
import { join } from "node:path";
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import { sealPiece } from "@zuvo/recorder";
import { silentWav } from "@zuvo/recorder/sample-playback";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bridgeStubScript, type PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { givePlayback } from "./playback";
import { eventually, plain, rpcInputs, shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const ID = "0190a6c2-4b1e-7000-8000-00000000ab01";
const DEVICE = "0190a6c2-4b1e-7000-8000-00000000cc01";
const PICTURE = "0190a6c2-4b1e-7000-8000-00000000dd01";
const CLIP = "0190a6c2-4b1e-7000-8000-00000000dd02";
const DATA_KEY = new Uint8Array(32).fill(7);
let rig: PageRig;
let fake: FakeService;
let jpeg: Buffer;

let started: FixtureRig | undefined;

beforeAll(async () => {
  started = await startFixtureRig("recording");
  ({ rig, fake } = started);
  // a small real JPEG, drawn by Chromium itself
  const page = await rig.browser.page();
  try {
    await page.goto("about:blank");
    const base64 = await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(64, 36);
      const g = canvas.getContext("2d")!;
      g.fillStyle = "#3a7";
      g.fillRect(0, 0, 64, 36);
      const blob = await canvas.convertToBlob({ type: "image/jpeg" });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = "";
      for (const b of bytes) s += String.fromCharCode(b);
      return btoa(s);
    });
    jpeg = Buffer.from(base64, "base64");
  } finally {
    await page.close();
  }
});
afterAll(async () => {
  await started?.close();
});
beforeEach(() => {
  fake.log.length = 0;
  fake.problems.length = 0;
  fake.state.details.clear();
  fake.state.playback.clear();
  fake.state.pictures.clear();
  fake.state.templates = [];
  fake.state.nextSummary = null;
  fake.state.summaryVersions.clear();
  fake.state.profile.language = "en";
  fake.state.usage = [];
  fake.state.ratings.clear();
  fake.state.todos = [];
  fake.peaks.clear();
});

const seg = (s: number, e: number, sp: number | null, t: string) => ({ s, e, sp, t });

function recording(more: Partial<RecordingDetail> = {}): RecordingDetail {
  return recordingDetail({
    id: ID,
    title: "Planning: Q3",
    recordedAt: new Date(Date.UTC(2026, 0, 5, 9, 0)),
    durationMs: 60_000,
    transcript: [
      seg(0, 6000, 1, "Morning everyone, shall we start with the launch date?"),
      seg(6000, 12_000, 2, "The second week of March works for marketing."),
      seg(12_000, 18_000, 3, "سلام، من هم موافقم."),
    ],
    summaryMarkdown: `We agreed on **March** for the launch [[cite:${ID}:6000-12000]].\n\n- Freeze the build on the first\n- Marketing prepares the page`,
    notesMarkdown: "## Decisions\n\n- Launch in March",
    ...more,
  });
}

/** A WAV like `silentWav`'s holding a steady 440 Hz tone at about -2 dBFS. */
function toneWav(lengthMs: number): Uint8Array<ArrayBuffer> {
  const bytes = silentWav(lengthMs);
  for (let k = 44; k < bytes.length; k++) bytes[k] = 128 + Math.round(100 * Math.sin((2 * Math.PI * 440 * (k - 44)) / 4000));
  return bytes;
}

/** Gives the recording runs of these lengths, with sealed playback files in the fake. */
const playable = (detail: RecordingDetail, lengths: number[], audio?: (lengthMs: number) => Uint8Array) =>
  givePlayback(fake, detail, lengths, DEVICE, DATA_KEY, audio);

async function open(detail: RecordingDetail | null, query = "", id = ID): Promise<Page> {
  if (detail) fake.state.details.set(detail.id, structuredClone(detail));
  const page = await rig.browser.page();
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/recording.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/recordings/${id}`)}&${query}`);
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);
const view = (page: Page) => page.locator(`main [data-recording-page="${ID}"]`);
const audioState = (page: Page) =>
  page.evaluate(() => {
    const audio = document.querySelector<HTMLAudioElement>("audio[data-page-player]")!;
    return { paused: audio.paused, currentTime: audio.currentTime, src: audio.src };
  });

describe("recording page", () => {
  it("shows the summary with a citation that plays its range, the meta line, the tabs and a transcript whose Persian line is right to left", async () => {
    const detail = recording();
    playable(detail, [30_000]);
    const page = await open(detail);
    try {
      await view(page).waitFor();
      expect(plain(await view(page).locator("[data-recording-title]").textContent())).toBe("Planning: Q3");
      expect(plain(await view(page).locator("[data-meta]").textContent())).toMatch(/^Recorded on 5 January, 09:00 · 1 min · 3 speakers$/);
      expect(await view(page).getByRole("tab").allTextContents()).toEqual(["Summary", "Notes", "Transcript"]);
      await view(page).locator("[data-markdown] strong").getByText("March").waitFor();
      if (shots) await page.screenshot({ path: join(shots, "recording-page.png") });
      // the citation plays 0:06 to 0:12 through the page's own player, and the bar appears
      await view(page).locator(`[data-cite="${ID}:6000-12000"]`).click();
      await page.waitForFunction(() => {
        const a = document.querySelector<HTMLAudioElement>("audio[data-page-player]");
        return !!a && !a.paused && a.currentTime >= 6;
      });
      expect((await audioState(page)).currentTime).toBeLessThan(12);
      await view(page).locator("[data-player-bar]").waitFor();
      // it stops at the range's end
      await page.waitForFunction(() => document.querySelector<HTMLAudioElement>("audio[data-page-player]")!.paused, undefined, { timeout: 20_000 });
      const stopped = await audioState(page);
      expect(stopped.currentTime).toBeGreaterThanOrEqual(12);
      expect(stopped.currentTime).toBeLessThan(13.5);
      expect(calls("recordings.playbackKey")).toEqual([{ id: ID }]);

      // the player bar: speed cycles 1 → 1.25 → 1.5 → 2 → 1; Forward 15 and End move the position
      const bar = view(page).locator("[data-player-bar]");
      const speed = bar.getByRole("button", { name: shown("Playback speed") });
      const speeds: string[] = [];
      for (let i = 0; i < 4; i++) {
        await speed.click();
        speeds.push(plain(await speed.textContent()));
      }
      expect(speeds).toEqual(["1.25×", "1.5×", "2×", "1×"]);
      await bar.getByRole("button", { name: shown("Forward 15") }).click();
      await eventually(async () => (await audioState(page)).currentTime).toBeGreaterThanOrEqual(26);
      const slider = bar.getByRole("slider", { name: shown("Position in the recording") });
      await slider.focus();
      await page.keyboard.press("Home");
      await eventually(async () => (await audioState(page)).currentTime).toBeLessThan(1);
      expect(plain(await bar.locator("[data-position]").textContent())).toBe("0:00");

      await view(page).getByRole("tab", { name: "Transcript" }).click();
      const persian = view(page).locator("[data-line]").nth(2).locator("p[dir=auto]");
      expect(await persian.evaluate((p) => getComputedStyle(p).direction)).toBe("rtl");
      // "Play from" a line's time
      await view(page).locator("[data-line]").nth(1).getByRole("button", { name: "0:06" }).click();
      await page.waitForFunction(() => {
        const a = document.querySelector<HTMLAudioElement>("audio[data-page-player]")!;
        return !a.paused && a.currentTime >= 6;
      });

      await view(page).getByRole("tab", { name: "Notes" }).click();
      await view(page).getByRole("heading", { name: "Decisions" }).waitFor();
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("downloads every run named after the title through the platform's save path", async () => {
    const detail = recording({ title: 'Plan/"Q3"?' });
    playable(detail, [4000, 3000]);
    const page = await open(detail);
    try {
      await view(page).locator("[data-audio-card]").getByRole("button", { name: shown("Download the recording") }).click();
      await eventually(() => page.evaluate(() => window.__saved.map((s) => s.name))).toEqual(["Plan Q3 (1).wav", "Plan Q3 (2).wav"]);
      expect(await page.evaluate(() => window.__saved.every((s) => s.type === "audio/wav" && s.size > 44))).toBe(true);
      await eventually(async () => plain(await page.locator('[data-toast-id="recording-download"]').textContent())).toContain("Saved Plan Q3 (1).wav, Plan Q3 (2).wav");
    } finally {
      await page.close();
    }
  });

  it("shows 'Couldn't open the audio' when there is no audio to download, and saves nothing", async () => {
    const page = await open(recording());
    try {
      await view(page).locator("[data-audio-card]").getByRole("button", { name: shown("Download the recording") }).click();
      await eventually(async () => plain(await page.locator('[data-toast-id="recording-download"]').textContent())).toContain("Couldn't open the audio");
      expect(await page.evaluate(() => window.__saved.length)).toBe(0);
    } finally {
      await page.close();
    }
  });

  it("shows the pictures from the screen as object URLs, with a clip over two by two cells, and opens the viewer", async () => {
    const detail = recording({ durationMs: 90_000 });
    playable(detail, [90_000]);
    const at = new Date(Date.UTC(2026, 0, 5, 9, 1));
    const item = (id: string, kind: "picture" | "clip", atMs: number) => ({
      recordingId: ID,
      id,
      kind,
      source: "change" as const,
      atMs,
      durationMs: kind === "clip" ? 12_000 : 0,
      width: 64,
      height: 36,
      mime: kind === "clip" ? ("video/webm" as const) : ("image/jpeg" as const),
      bytes: jpeg.length,
      summaryPoint: null,
      createdAt: at,
    });
    fake.state.pictures.set(ID, [
      { picture: { ...item(PICTURE, "picture", 65_000), summaryPoint: 0 }, sealed: Buffer.from(sealPiece(jpeg, DATA_KEY, { recordingId: ID, deviceId: PICTURE, run: 0, seq: 0 })) },
      { picture: item(CLIP, "clip", 5000), sealed: Buffer.from(sealPiece(new Uint8Array([1, 2, 3]), DATA_KEY, { recordingId: ID, deviceId: CLIP, run: 0, seq: 0 })) },
    ]);
    const page = await open(detail);
    try {
      const section = view(page).locator("[data-pictures]");
      await section.waitFor();
      expect(plain(await section.locator("h2").textContent())).toBe("From the screen 2");
      const img = section.locator(`[data-picture="${PICTURE}"] img`);
      await eventually(() => img.evaluate((i: HTMLImageElement) => (i.complete ? i.naturalWidth : 0))).toBe(64);
      expect(await img.getAttribute("src")).toMatch(/^blob:/);
      // tied to the summary's first point, it shows under that point too
      const under = view(page).locator('[data-summary-tab] li [data-point-pictures="0"] img');
      await eventually(() => under.evaluate((i: HTMLImageElement) => (i.complete ? i.naturalWidth : 0))).toBe(64);
      expect(await section.locator(`[data-picture="${PICTURE}"]`).getAttribute("aria-label")).toMatch(shown("Picture at 1:05"));
      expect(await section.locator(`[data-picture="${CLIP}"]`).getAttribute("aria-label")).toMatch(shown("Clip from 0:05 · 0:12"));
      // the first item (position 0) and the clip take two by two cells
      const spans = await section.locator("li").evaluateAll((lis) => lis.map((li) => getComputedStyle(li).gridColumnEnd));
      expect(spans).toEqual(["span 2", "span 2"]);
      await section.locator(`[data-picture="${PICTURE}"]`).click();
      const viewer = page.locator("[data-picture-viewer]");
      await viewer.getByText(shown("Taken when the screen changed")).waitFor();
      await viewer.getByRole("button", { name: shown("Download") }).click();
      await eventually(() => page.evaluate(() => window.__saved.map((s) => s.name))).toEqual(["Picture at 1-05.jpg"]);
      await viewer.getByRole("button", { name: shown("Play from 1:05") }).click();
      await page.waitForFunction(() => {
        const a = document.querySelector<HTMLAudioElement>("audio[data-page-player]")!;
        return !a.paused && a.currentTime >= 65;
      });
      // deleting it
      await viewer.getByRole("button", { name: shown("Delete picture") }).click();
      const confirm = page.getByRole("alertdialog");
      await confirm.getByText(shown("Delete this picture?")).waitFor();
      await confirm.getByRole("button", { name: shown("Delete picture") }).click();
      await eventually(() => calls("pictures.remove")).toEqual([{ recordingId: ID, id: PICTURE }]);
      await eventually(async () => plain(await page.locator('[data-toast-id="recording-picture"]').textContent())).toContain("Picture deleted");
      await eventually(() => section.locator("[data-picture]").count()).toBe(1);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
  it("plays the range of `play=` once on opening", async () => {
    const detail = recording();
    playable(detail, [30_000]);
    const page = await open(detail, "", `${ID}?play=3000-5000`);
    try {
      await view(page).waitFor();
      await page.waitForFunction(() => {
        const a = document.querySelector<HTMLAudioElement>("audio[data-page-player]");
        return !!a && !a.paused && a.currentTime >= 3;
      });
      await page.waitForFunction(() => document.querySelector<HTMLAudioElement>("audio[data-page-player]")!.paused, undefined, { timeout: 20_000 });
      const stopped = await audioState(page);
      expect(stopped.currentTime).toBeGreaterThanOrEqual(5);
      expect(stopped.currentTime).toBeLessThan(6.5);
      // the page stayed the same recording's page
      expect(calls("recordings.get").every((c) => c.id === ID)).toBe(true);
    } finally {
      await page.close();
    }
  });

  it("rewrites the summary with each choice, shows the new one and undoes it", async () => {
    const TEMPLATE = "0190a6c2-4b1e-7000-8000-00000000ee01";
    fake.state.templates = [
      {
        id: TEMPLATE,
        name: "Board update",
        kind: "meeting",
        sections: [{ title: "Decisions", about: "" }],
        instructions: "",
        organizationId: null,
        editable: true,
        updatedAt: new Date(Date.UTC(2026, 0, 1)),
      },
    ];
    const page = await open(recording());
    try {
      const summary = view(page).locator("[data-summary-tab]");
      await summary.locator("[data-markdown] strong").getByText("March").waitFor();
      const menu = page.getByRole("menu", { name: shown("Rewrite") });
      const choose = async (step: () => Promise<void>, text: string) => {
        fake.state.nextSummary = text;
        await summary.getByRole("button", { name: shown("Rewrite") }).click();
        await step();
        await summary.locator("[data-rewriting]").waitFor();
        await summary.locator("[data-markdown]").getByText(text).waitFor({ timeout: 20_000 });
      };
      await choose(() => menu.getByRole("menuitem", { name: shown("Shorter") }).click(), "The shorter summary.");
      const toast = page.locator('[data-toast-id="recording-rewrite"]');
      await eventually(async () => plain(await toast.textContent())).toContain("Summary rewritten");
      await toast.getByRole("button", { name: shown("Undo") }).click();
      await eventually(() => calls("recordings.restoreVersion")).toEqual([{ id: ID, index: 0 }]);
      await summary.locator("[data-markdown] strong").getByText("March").waitFor({ timeout: 20_000 });

      await choose(async () => {
        await menu.getByRole("textbox", { name: shown("Only about") }).fill("  the   launch\n date ");
        await menu.getByRole("button", { name: shown("Rewrite") }).click();
      }, "About the launch date.");
      await summary.getByText(shown("Only about: the launch date")).waitFor();
      await choose(() => menu.getByRole("menuitemradio", { name: shown("Stand-up") }).click(), "As a stand-up.");
      await choose(() => menu.getByRole("menuitemradio", { name: shown("Board update") }).click(), "From the template.");
      await summary.getByRole("button", { name: shown("Rewrite") }).click();
      expect(await menu.getByRole("menuitemradio", { name: shown("Board update") }).getAttribute("aria-checked")).toBe("true");
      expect(await menu.getByRole("menuitemradio", { name: shown("Stand-up") }).getAttribute("aria-checked")).toBe("false");
      await page.keyboard.press("Escape");
      await choose(() => summary.getByRole("button", { name: shown("Write about everything again") }).click(), "About everything.");
      expect(calls("recordings.rewriteSummary")).toEqual([
        { id: ID, length: "shorter" },
        { id: ID, focus: "the launch date" },
        { id: ID, shape: "standup" },
        { id: ID, templateId: TEMPLATE },
        { id: ID, focus: null },
      ]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("shows a refused rewrite as 'Couldn't rewrite the summary' with the reason, and keeps the tools", async () => {
    const page = await open(recording());
    try {
      const summary = view(page).locator("[data-summary-tab]");
      await summary.getByRole("button", { name: shown("Rewrite") }).click();
      fake.state.details.delete(ID);
      await page.getByRole("menu").getByRole("menuitem", { name: shown("Longer") }).click();
      const toast = page.locator('[data-toast-id="recording-rewrite"]');
      await eventually(async () => plain(await toast.textContent())).toContain("Couldn't rewrite the summary");
      expect(await summary.locator("[data-rewriting]").count()).toBe(0);
      await summary.locator("[data-summary-tools]").waitFor();
    } finally {
      await page.close();
    }
  });
});

const pressed = (page: Page) =>
  view(page)
    .locator("[data-summary-rating] button")
    .evaluateAll((buttons) => buttons.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.getAttribute("aria-label")))
    .then((labels) => labels.map(plain));

describe("rating, minutes, to-dos and events", () => {
  it("shows the earlier rating, sends each press one after another, and takes a pressed rating back", async () => {
    fake.state.ratings.set(`summary:${ID}`, "down");
    const page = await open(recording());
    try {
      await eventually(() => pressed(page)).toEqual(["Poor summary"]);
      expect(calls("feedback.of")).toEqual([{ kind: "summary", targetIds: [ID] }]);
      // the first call is slow: the second press waits for it
      fake.script("feedback.give", { delayMs: 800 });
      const good = view(page).getByRole("button", { name: shown("Good summary") });
      await good.click();
      await good.click();
      await eventually(() => calls("feedback.give").map((c) => c.rating)).toEqual(["up", null]);
      expect(calls("feedback.give")[0]).toEqual({ kind: "summary", targetId: ID, rating: "up", reasons: [], note: "", share: false });
      expect(fake.peaks.get("feedback.give")).toBe(1);
      expect(await pressed(page)).toEqual([]);
      expect(fake.state.ratings.has(`summary:${ID}`)).toBe(false);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each([["refused"], ["unreachable"]])("puts the rating back when it is %s, with 'Couldn't save your feedback. Try again.'", async (how) => {
    fake.state.ratings.set(`summary:${ID}`, "up");
    const page = await open(recording());
    try {
      await eventually(() => pressed(page)).toEqual(["Good summary"]);
      if (how === "refused") fake.script("feedback.give", { answer: { error: "unavailable" } });
      else await page.route("**/rpc/feedback/give", (route) => route.abort());
      await view(page).getByRole("button", { name: shown("Poor summary") }).click();
      await eventually(async () => plain(await page.locator('[data-toast-id="recording-rating"]').textContent())).toContain("Couldn't save your feedback. Try again.");
      await eventually(() => pressed(page)).toEqual(["Good summary"]);
      expect(fake.state.ratings.get(`summary:${ID}`)).toBe("up");
    } finally {
      await page.close();
    }
  });

  it("sends a poor rating with two reasons, a note and the box ticked from 'What went wrong?'", async () => {
    const page = await open(recording());
    try {
      await eventually(() => calls("feedback.of")).toHaveLength(1);
      await view(page).getByRole("button", { name: shown("Poor summary") }).click();
      const form = view(page).locator("[data-feedback-form]");
      await form.getByRole("heading", { name: "What went wrong?" }).waitFor();
      await form.getByText("Too long", { exact: true }).click();
      await form.getByText("Missed something", { exact: true }).click();
      // a note longer than 2,000 characters is cut there
      await form.getByLabel(shown("Tell us more (optional)")).fill(`The budget is missing. ${"x".repeat(2_100)}`);
      await form.getByText(shown("Include this summary so the team can see what went wrong")).click();
      if (shots) await page.screenshot({ path: join(shots, "summary-feedback-form.png") });
      await form.getByRole("button", { name: shown("Send feedback") }).click();
      await eventually(async () => plain(await page.locator('[data-toast-id="recording-rating"]').textContent())).toContain("Thanks. This helps us make it better.");
      await form.waitFor({ state: "detached" });
      const sent = calls("feedback.give");
      expect(sent).toHaveLength(2);
      expect(sent[0]).toEqual({ kind: "summary", targetId: ID, rating: "down", reasons: [], note: "", share: false });
      expect(sent[1]).toEqual({ kind: "summary", targetId: ID, rating: "down", reasons: ["missed", "tooLong"], note: `The budget is missing. ${"x".repeat(2_000 - 23)}`, share: true });
      expect(await pressed(page)).toEqual(["Poor summary"]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each([
    ["near the end", { usedMs: 55 * 60_000 + 30_000 }, "Free · 4 of 60 minutes left this month"],
    ["over the limit", { usedMs: 70 * 60_000, boughtMs: 5 * 60_000 }, "Free · 0 of 65 minutes left this month"],
    ["on a paid plan", { plan: "individual" as const }, null],
  ])("shows the free plan's minutes line %s", async (_name, over, text) => {
    fake.state.usage = [
      { organizationId: null, plan: "free", weekStart: new Date(Date.UTC(2026, 0, 1)), limitMs: 60 * 60_000, usedMs: 0, boughtMs: 0, returnedMs: 0, ...over },
      // another workspace's row is not this recording's
      { organizationId: "0190a6c2-4b1e-7000-8000-00000000aa01", plan: "free", weekStart: new Date(Date.UTC(2026, 0, 1)), limitMs: 0, usedMs: 0, boughtMs: 0, returnedMs: 0 },
    ];
    const page = await open(recording());
    try {
      const summary = view(page).locator("[data-summary-tab]");
      await summary.locator("[data-summary-tools]").waitFor();
      await eventually(() => calls("billing.usage").length).toBe(1);
      const line = summary.locator("[data-minutes-line]");
      if (text === null) {
        // the answer arrived and the page settled: still no line
        await summary.locator("[data-summary-rating]").waitFor();
        expect(await line.count()).toBe(0);
        return;
      }
      await eventually(async () => plain(await line.textContent())).toBe(`${text}Learn more`);
      await line.getByRole("button", { name: shown("Learn more") }).click();
      await page.locator("[data-overlay]").waitFor();
    } finally {
      await page.close();
    }
  });

  const TODO_A = "0190a6c2-4b1e-7000-8000-00000000fa01";
  const todoRow = (id: string, title: string) => ({
    id,
    title,
    description: null,
    due: null,
    priority: "medium" as const,
    done: false,
    subtasks: [],
    reminder: "none" as const,
    reminderTimes: [],
    order: 0,
    organizationId: null,
    recordingId: ID,
    who: null,
    createdAt: new Date(Date.UTC(2026, 0, 5)),
    completedAt: null,
  });
  const withTodos = () =>
    recording({
      actionItems: [
        { text: "Book the venue", who: "Sara", todoId: TODO_A },
        { text: "Send the deck", who: null, todoId: null },
        { text: "Ask legal", who: "Omid", todoId: null },
      ],
    });

  it("ticks a linked to-do and puts the tick back when the service refuses it", async () => {
    fake.state.todos = [todoRow(TODO_A, "Book the venue")];
    const page = await open(withTodos());
    try {
      const block = view(page).locator("[data-recording-todos]");
      const venue = block.getByRole("checkbox", { name: shown("Book the venue · Sara") });
      await eventually(() => block.getByRole("checkbox").evaluateAll((boxes) => boxes.map((b) => b.getAttribute("aria-label")))).toEqual([
        "Book the venue · Sara",
        "Send the deck · you",
        "Ask legal · Omid",
      ]);
      await block.getByRole("button", { name: shown("Add all to your to-dos") }).waitFor();
      await venue.check();
      await eventually(() => calls("todos.update")).toEqual([{ id: TODO_A, patch: { done: true } }]);
      expect(fake.state.todos[0]!.done).toBe(true);
      fake.refuse("todos.update", { error: "unavailable" });
      await venue.click();
      await eventually(() => calls("todos.update")[1]).toEqual({ id: TODO_A, patch: { done: false } });
      await eventually(() => venue.isChecked()).toBe(true);
      expect(fake.state.todos[0]!.done).toBe(true);
      expect(fake.problems).toEqual([]);
    } finally {
      fake.refuse("todos.update", null);
      await page.close();
    }
  });

  it("adds an item by ticking it (done), undoes it, adds all, then links to the to-dos; a refused add says why", async () => {
    fake.state.todos = [todoRow(TODO_A, "Book the venue")];
    const page = await open(withTodos());
    try {
      const block = view(page).locator("[data-recording-todos]");
      const toast = page.locator('[data-toast-id="recording-todos"]');
      // a refusal first
      fake.script("recordings.addActionItemsToTodos", { answer: { error: "limit", message: "too many to-dos" } });
      await block.getByRole("button", { name: shown("Add to your to-dos: Ask legal") }).click();
      await eventually(async () => plain(await toast.textContent())).toContain("Couldn't add it to your to-dos");
      expect(fake.state.todos).toHaveLength(1);

      await block.getByRole("checkbox", { name: shown("Send the deck · you") }).check();
      await eventually(() => calls("recordings.addActionItemsToTodos").at(-1)).toEqual({ id: ID, indexes: [1] });
      await eventually(async () => plain(await toast.textContent())).toContain("Added to your to-dos");
      expect(plain(await toast.textContent())).toContain("Send the deck");
      const made = fake.state.todos.find((t) => t.title === "Send the deck")!;
      expect(made.done).toBe(true);
      expect(calls("todos.update")).toEqual([{ id: made.id, patch: { done: true } }]);
      await eventually(() => block.locator('[data-todo-item="1"][data-linked]').count()).toBe(1);
      expect(await block.getByRole("checkbox", { name: shown("Send the deck · you") }).isChecked()).toBe(true);

      await toast.getByRole("button", { name: shown("Undo") }).click();
      await eventually(() => calls("todos.delete")).toEqual([{ id: made.id }]);
      await eventually(() => block.locator("[data-linked]").count()).toBe(1);

      await block.getByRole("button", { name: shown("Add all to your to-dos") }).click();
      await eventually(() => calls("recordings.addActionItemsToTodos").at(-1)).toEqual({ id: ID, indexes: [1, 2] });
      await block.getByRole("link", { name: shown("In your to-dos") }).waitFor();
      expect(await block.getByRole("link", { name: shown("In your to-dos") }).getAttribute("href")).toBe("/app/todos");
      // added, not ticked: not done
      expect(fake.state.todos.map((t) => [t.title, t.done]).sort()).toEqual([["Ask legal", false], ["Book the venue", false], ["Send the deck", false]]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("lists the events found in the recording with a link to the calendar and their count", async () => {
    const page = await open(
      recording({
        events: [
          { eventId: null, title: "Launch review", day: "2026-03-02", time: "14:00", saidAtMs: 6000, added: false },
          { eventId: "0190a6c2-4b1e-7000-8000-00000000fb01", title: "Freeze", day: "2026-03-01", time: null, saidAtMs: 9000, added: true },
        ],
      }),
    );
    try {
      const block = view(page).locator("[data-recording-events]");
      await block.waitFor();
      expect(plain(await block.getByRole("heading").textContent())).toBe("Events");
      expect(plain(await block.locator("[data-calendar-link]").textContent())).toBe("Calendar2");
      await block.getByText(shown("Found in this recording")).waitFor();
      expect((await block.locator("[data-event]").allTextContents()).map(plain)).toEqual(["Launch reviewMon 2 Mar, 14:00", "FreezeSun 1 Mar"]);
      // none: no block, and no to-dos block for no items
      expect(await view(page).locator("[data-recording-todos]").count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("recording page looks", () => {
  it.each([["light"], ["dark"]])("fits the window in %s, with the rail's texts readable on their cards", async (theme) => {
    fake.state.usage = [{ organizationId: null, plan: "free", weekStart: new Date(Date.UTC(2026, 0, 1)), limitMs: 60 * 60_000, usedMs: 56 * 60_000, boughtMs: 0, returnedMs: 0 }];
    fake.state.ratings.set(`summary:${ID}`, "up");
    const detail = recording({
      actionItems: [
        { text: "Book the launch venue for the second week of March", who: "Sam", todoId: null },
        { text: "Send the deck to marketing", who: null, todoId: null },
      ],
      events: [{ eventId: null, title: "Launch review", day: "2026-03-02", time: "14:00", saidAtMs: 6000, added: false }],
      mood: { label: "Upbeat", why: "Plans came together.", tone: 1 },
    });
    playable(detail, [60_000]);
    const page = await open(detail, `theme=${theme}`);
    try {
      await view(page).locator("[data-minutes-line]").waitFor();
      await view(page).locator("[data-recording-events]").waitFor();
      await eventually(() => pressed(page)).toEqual(["Good summary"]);
      await view(page).locator("[data-audio-card]").getByRole("button", { name: shown("Play the recording") }).click();
      await view(page).locator('[data-player-bar="top"]').waitFor();
      await view(page).locator("[data-audio-card]").getByRole("button", { name: shown("Pause the recording") }).click();
      // no horizontal scroll, and every block of the rail inside the rail
      const fit = await view(page).evaluate((root) => {
        const aside = root.querySelector("aside")!.getBoundingClientRect();
        const outside = [...root.querySelectorAll("aside > *, aside li")].filter((e) => {
          const r = e.getBoundingClientRect();
          return r.left < aside.left - 0.5 || r.right > aside.right + 0.5;
        });
        const scroller = root.closest("main")!;
        return { outside: outside.length, scrolls: scroller.scrollWidth > scroller.clientWidth };
      });
      expect(fit).toEqual({ outside: 0, scrolls: false });
      // the contrast of texts against the card behind them (WCAG's ratio)
      const ratios = await view(page).evaluate((root) => {
        const rgb = (c: string) => (c.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
        const lum = (c: string) => {
          const [r, g, b] = rgb(c).map((v) => {
            const s = v / 255;
            return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
        };
        const behind = (e: Element): string => {
          for (let p: Element | null = e; p; p = p.parentElement) {
            const bg = getComputedStyle(p).backgroundColor;
            if (bg !== "rgba(0, 0, 0, 0)" && bg !== "transparent") return bg;
          }
          return getComputedStyle(document.body).backgroundColor;
        };
        const ratio = (sel: string) => {
          const e = root.querySelector(sel)!;
          const [a, b] = [lum(getComputedStyle(e).color), lum(behind(e))];
          return Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 10) / 10;
        };
        return {
          todo: ratio("[data-todo-item] span"),
          event: ratio("[data-event] span"),
          minutes: ratio("[data-minutes-line] span"),
          found: ratio("[data-recording-events] p"),
        };
      });
      for (const [name, ratio] of Object.entries(ratios)) expect(ratio, name).toBeGreaterThanOrEqual(4.5);
      if (shots) await page.screenshot({ path: join(shots, `recording-page-${theme}.png`), fullPage: true });
    } finally {
      await page.close();
    }
  });
});

describe("player bar", () => {
  it("sits at the top of wide content with a glow that follows the sound, and above the composer without one when narrow", async () => {
    const detail = recording();
    playable(detail, [30_000], toneWav);
    const page = await open(detail);
    try {
      await view(page).locator("[data-audio-card]").getByRole("button", { name: shown("Play the recording") }).click();
      const bar = view(page).locator('[data-player-bar="top"]');
      await bar.waitFor();
      const glow = bar.locator("[data-voice-glow]");
      await eventually(() => glow.evaluate((g) => g.hasAttribute("data-active"))).toBe(true);
      // the tone is heard: the glow leaves its idle breathing
      await eventually(() => glow.evaluate((g) => g.hasAttribute("data-idle"))).toBe(false);
      // the sound still reaches the element's output: it keeps playing
      await page.waitForFunction(() => document.querySelector<HTMLAudioElement>("audio[data-page-player]")!.currentTime > 1);
      if (shots) await page.screenshot({ path: join(shots, "recording-player-glow.png") });
      // paused, it fades out
      await bar.getByRole("button", { name: shown("Pause the recording") }).click();
      await eventually(() => glow.evaluate((g) => g.hasAttribute("data-active"))).toBe(false);

      await page.setViewportSize({ width: 420, height: 800 });
      const foot = view(page).locator('[data-player-bar="foot"]');
      await foot.waitFor();
      expect(await view(page).locator('[data-player-bar="top"]').count()).toBe(0);
      expect(await foot.locator("[data-voice-glow]").count()).toBe(0);
      // it comes just before the composer
      expect(await foot.evaluate((b) => b.nextElementSibling?.matches("[data-recording-composer]"))).toBe(true);
    } finally {
      await page.close();
    }
  });
});

describe("the ask box's recipes", () => {
  it("runs a recipe on this recording tied to it, one across recordings tied to none, and opens the recipes' settings", async () => {
    const ORG = "0190a6c2-4b1e-7000-8000-00000000ee01";
    fake.state.recipes = [
      { id: "0190a6c2-4b1e-7000-8000-00000000ee02", name: "Risks", prompt: "List every risk raised, with who raised it.", over: "recording", organizationId: null, editable: true, updatedAt: new Date() },
    ];
    fake.scriptStream({ events: [{ type: "text", text: "Noted." }, { type: "done" }] });
    const page = await open(recording({ organizationId: ORG }));
    const sent = () => fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
    try {
      const composer = view(page).locator("[data-recording-composer]");
      const field = composer.getByRole("textbox", { name: "Ask about this recording" });
      await field.fill("a draft of mine");
      await composer.getByRole("button", { name: "Recipes" }).click();
      const menu = page.getByRole("menu", { name: "Recipes" });
      await menu.getByRole("menuitem", { name: "Risks" }).waitFor();
      const groups = await menu.getByRole("group").evaluateAll((gs) => gs.map((g) => [g.getAttribute("aria-label"), Array.from(g.querySelectorAll("[role=menuitem]")).map((i) => i.textContent)] as const));
      expect(groups.map(([label, items]) => [plain(label), items.map(plain)])).toEqual([
        ["On this recording", ["Risks", "Follow-up email", "Every decision", "To-dos by person", "Open questions", "Key quotes"]],
        ["Across your recordings", ["Brief me", "My week", "Every open to-do", "Recurring themes"]],
      ]);
      expect(plain(await menu.getByRole("menuitem").last().textContent())).toBe("Make or change recipes");

      // on this recording: asked at once, tied to it and within its workspace, the typed text kept
      await menu.getByRole("menuitem", { name: "Every decision" }).click();
      await eventually(() => sent().length).toBe(1);
      expect(sent()[0]).toMatchObject({
        message: "List every decision made in this recording, with who made it and when it was said.",
        recordingId: ID,
        scope: { organizationId: ORG, placeId: null },
        recipe: { name: "Every decision", over: "recording" },
      });
      expect(await field.inputValue()).toBe("a draft of mine");
      await view(page).locator("[data-chat-turns]").getByText("Noted.").waitFor();

      // across the recordings: the same chat, tied to no recording, while the switch stays on this one
      await composer.getByRole("button", { name: "Recipes" }).click();
      await menu.getByRole("menuitem", { name: "My week" }).click();
      await eventually(() => sent().length).toBe(2);
      expect(sent()[1]).toMatchObject({
        chatId: sent()[0]!.chatId,
        message: "What happened across this week's recordings? Group it by topic, with the decisions and the to-dos.",
        recordingId: null,
        scope: { organizationId: "all", placeId: null },
        recipe: { name: "My week", over: "recordings" },
      });
      expect(await composer.getByRole("radio", { name: "This recording" }).getAttribute("aria-checked")).toBe("true");

      await composer.getByRole("button", { name: "Recipes" }).click();
      await menu.getByRole("menuitem", { name: "Make or change recipes" }).click();
      await page.locator('[data-settings-section="recipes"]').waitFor();
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("the ask thread", () => {
  const sent = () => fake.log.filter((r) => r.method === "POST" && r.path === "/assistant/chat").map((r) => r.input as Record<string, unknown>);
  const composerOf = (page: Page) => view(page).locator("[data-recording-composer]");
  const askHere = async (page: Page, question: string) => {
    const field = composerOf(page).getByRole("textbox", { name: "Ask about this recording" });
    await field.fill(question);
    await field.press("Enter");
    await eventually(() => field.inputValue()).toBe("");
  };
  const thread = (page: Page) => view(page).getByRole("region", { name: "Asked about this recording" });

  it("shows the first question's thread with the question in view, 'Close' hides it and the next question starts a new chat", async () => {
    const long = Array.from({ length: 60 }, (_, i) => `Point ${i + 1} of the answer.`).join("\n\n");
    fake.scriptStream({ events: [{ type: "text", text: long }, { type: "done" }] });
    const page = await open(recording());
    try {
      await page.setViewportSize({ width: 1100, height: 600 });
      await view(page).locator('[data-tab="summary"]').waitFor();
      expect(await thread(page).count()).toBe(0);
      await askHere(page, "What did we decide?");
      await thread(page).getByText("Point 60 of the answer.").waitFor();
      const question = thread(page).locator('[data-turn="user"]');
      expect(plain(await question.textContent())).toBe("What did we decide?");
      const box = await question.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: window.innerHeight };
      });
      expect(box.top).toBeGreaterThanOrEqual(0);
      expect(box.bottom).toBeLessThanOrEqual(box.height);
      await askHere(page, "And the date?");
      await eventually(() => sent().length).toBe(2);
      expect(sent()[1]!.chatId).toBe(sent()[0]!.chatId);

      await thread(page).getByRole("button", { name: "Close" }).click();
      await eventually(() => thread(page).count()).toBe(0);
      await askHere(page, "Who takes the page?");
      await eventually(() => sent().length).toBe(3);
      expect(sent()[2]!.chatId).not.toBe(sent()[0]!.chatId);
      expect(await thread(page).locator('[data-turn="user"]').allTextContents()).toEqual(["Who takes the page?"]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("moves the chat into the assistant panel with 'Open in Assistant', closing the thread", async () => {
    fake.scriptStream({ events: [{ type: "text", text: "March, the second week." }, { type: "done" }] });
    const page = await open(recording());
    try {
      await askHere(page, "When do we launch?");
      await thread(page).getByText("March, the second week.").waitFor();
      const chatId = sent()[0]!.chatId as string;
      await thread(page).getByRole("button", { name: "Open in Assistant" }).click();
      const panel = page.locator("[data-assistant-panel]");
      await panel.locator(`[data-chat-turns="${chatId}"]`).getByText("March, the second week.").waitFor();
      expect(await thread(page).count()).toBe(0);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("watches the summary being rewritten once the thread's rewrite action is done, and stops on its undo", async () => {
    const ACTION = "0190a6c2-4b1e-7000-8000-00000000ff01";
    const AUTO = "0190a6c2-4b1e-7000-8000-00000000ff02";
    fake.state.actionCalls = [];
    fake.scriptStream({
      events: [
        { type: "text", text: "I can write it shorter." },
        { type: "action", actionId: ACTION, label: "Rewrite the summary, shorter", needsConfirm: true, tool: "rewrite_summary" },
        { type: "done" },
      ],
    });
    const page = await open(recording());
    try {
      const summary = view(page).locator("[data-summary-tab]");
      await summary.locator("[data-summary-tools]").waitFor();
      await askHere(page, "Make the summary shorter");
      const action = thread(page).locator(`[data-action="${ACTION}"]`);
      await action.getByRole("button", { name: "Do it" }).click();
      await eventually(() => action.getAttribute("data-action-state")).toBe("done");
      // watching: the tools give way to the rewriting line until the new summary is there
      await summary.locator("[data-rewriting]").waitFor();
      await action.getByRole("button", { name: "Undo" }).click();
      await eventually(() => action.getAttribute("data-action-state")).toBe("undone");
      await summary.locator("[data-summary-tools]").waitFor();

      // an action the service ran by itself, without asking, starts the watch as it arrives
      fake.scriptStream({
        events: [
          { type: "text", text: "Rewriting it now." },
          { type: "action", actionId: AUTO, label: "Rewrite the summary", needsConfirm: false, tool: "rewrite_summary" },
          { type: "done" },
        ],
      });
      await askHere(page, "Just do it");
      await thread(page).locator(`[data-action="${AUTO}"][data-action-state="done"]`).waitFor();
      await summary.locator("[data-rewriting]").waitFor();
      fake.state.details.get(ID)!.summaryMarkdown = "The shorter summary, from the assistant.";
      await summary.locator("[data-markdown]").getByText("The shorter summary, from the assistant.").waitFor({ timeout: 20_000 });
      const toast = page.locator('[data-toast-id="recording-rewrite"]');
      await eventually(async () => plain(await toast.textContent())).toContain("Summary rewritten");
      await summary.locator("[data-summary-tools]").waitFor();
      expect(fake.state.actionCalls).toEqual([
        { actionId: ACTION, undo: false },
        { actionId: ACTION, undo: true },
      ]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("attaches files to a chat reserved before the first question, which then asks in it; a picture is refused before any request", async () => {
    fake.state.chatFiles.clear();
    fake.scriptStream({ events: [{ type: "text", text: "The budget is 40k." }, { type: "done" }] });
    const page = await open(recording());
    try {
      const composer = composerOf(page);
      await composer.getByRole("button", { name: "Attach a file" }).waitFor();
      const input = composer.locator("[data-recording-file-input]");
      await input.setInputFiles({ name: "photo.png", mimeType: "image/png", buffer: Buffer.from([137, 80, 78, 71]) });
      await page.getByText("Attach a PDF, a Word document, or a text or Markdown file", { exact: true }).waitFor();
      expect(calls("assistant.attach")).toEqual([]);

      await input.setInputFiles({ name: "budget.md", mimeType: "text/markdown", buffer: Buffer.from("# Budget\nThe budget is 40k.\n") });
      await composer.locator('[data-chat-file="budget.md"]').getByText("Read", { exact: true }).waitFor();
      const files = [...fake.state.chatFiles.values()];
      expect(files.map((f) => [f.file.name, f.file.state, f.plain?.toString("utf8")])).toEqual([["budget.md", "ready", "# Budget\nThe budget is 40k.\n"]]);
      const reserved = files[0]!.file.chatId;

      await askHere(page, "What is the budget?");
      await thread(page).getByText("The budget is 40k.").waitFor();
      expect(sent().map((q) => [q.chatId, q.message])).toEqual([[reserved, "What is the budget?"]]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("recording page states", () => {
  it("shows a skeleton while loading, then the missing view for a recording that isn't there", async () => {
    const page = await open(null, "", "0190a6c2-4b1e-7000-8000-0000000000ff");
    try {
      await page.getByText(shown("This recording isn't here.")).waitFor();
      await page.getByText(shown("It may have been deleted, or moved to a workspace you have left.")).waitFor();
    } finally {
      await page.close();
    }
  });

  it("shows 'Couldn't load this recording' when the service can't be reached, and tries again", async () => {
    const page = await rig.browser.page();
    try {
      await page.addInitScript(bridgeStubScript({}));
      let fail = true;
      await page.route("**/rpc/recordings/get", (route) => (fail ? route.abort() : route.continue()));
      fake.state.details.set(ID, recording());
      await page.goto(`${rig.origin}/recording.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/recordings/${ID}`)}`);
      await page.getByRole("heading", { name: shown("Couldn't load this recording") }).waitFor();
      fail = false;
      await page.getByRole("button", { name: shown("Try again") }).click();
      await view(page).waitFor();
    } finally {
      await page.close();
    }
  });

  it.each([
    ["transcribing", { status: "transcribing" as const, summaryMarkdown: null, notesMarkdown: null }, { upload: "done", transcribe: "running", speakers: "pending", write: "pending" }],
    ["writing", { status: "writing" as const, summaryMarkdown: null, notesMarkdown: null }, { upload: "done", transcribe: "done", speakers: "done", write: "running" }],
    ["recording, pieces here", { status: "recording" as const, summaryMarkdown: null, notesMarkdown: null, transcript: [] }, { upload: "running", transcribe: "pending", speakers: "pending", write: "pending" }],
  ])("shows the progress steps while %s", async (_name, over, states) => {
    const page = await open(recording(over), "waiting=1/3");
    try {
      const progress = view(page).locator("[data-progress]");
      await progress.getByRole("heading", { name: shown("Working on your recording") }).waitFor();
      const found = await progress.locator("[data-step]").evaluateAll((li) => Object.fromEntries(li.map((l) => [l.getAttribute("data-step"), l.getAttribute("data-state")])));
      expect(found).toEqual(states);
      if (over.status === "recording") {
        expect(plain(await progress.locator('[data-step="upload"]').textContent())).toContain("1 / 3");
        await eventually(async () => plain(await progress.textContent())).toContain("3 pieces of the audio are still in this browser.");
      }
    } finally {
      await page.close();
    }
  });

  it("shows a recording whose notes failed with the failed step on 'Writing the notes', and 'Try again' calls rewriteNotes", async () => {
    const page = await open(recording({ summaryMarkdown: null, notesMarkdown: null }));
    try {
      const progress = view(page).locator("[data-progress]");
      await progress.getByRole("heading", { name: shown("This one couldn't be finished") }).waitFor();
      expect(plain(await progress.locator("[data-failure-reason]").textContent())).toBe("The notes couldn't be written. The transcript is ready.");
      expect(await progress.locator('[data-step="write"]').getAttribute("data-state")).toBe("failed");
      expect(await progress.locator('[data-step="speakers"]').getAttribute("data-state")).toBe("done");
      // the transcript itself is there
      await view(page).getByRole("tab", { name: "Transcript" }).click();
      await view(page).locator("[data-line]").first().waitFor();
      await view(page).getByRole("tab", { name: "Summary" }).click();
      const gets = calls("recordings.get").length;
      await progress.getByRole("button", { name: shown("Try again") }).click();
      await eventually(() => calls("recordings.rewriteNotes")).toEqual([{ id: ID }]);
      expect(calls("recordings.transcribeAgain")).toEqual([]);
      await eventually(() => calls("recordings.get").length).toBeGreaterThan(gets);
    } finally {
      await page.close();
    }
  });
});
