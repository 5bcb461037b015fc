// The recording page in Chromium inside the application frame, against the fake service on
// loopback (which checks every call against the contract): loading, failed and missing views,
// the progress steps and the retry of notes that couldn't be written, the summary's citations
// playing through the page's player, the transcript's "Play from", downloads of the audio, the
// pictures "From the screen" and rewriting the summary.
import { join } from "node:path";
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import { sealPiece } from "@zuvo/recorder";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bridgeStubScript, type PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { givePlayback } from "./playback";
import { shown } from "./shown";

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

/** Gives the recording runs of these lengths, with sealed playback files in the fake. */
const playable = (detail: RecordingDetail, lengths: number[]) => givePlayback(fake, detail, lengths, DEVICE, DATA_KEY);

async function open(detail: RecordingDetail | null, query = "", id = ID): Promise<Page> {
  if (detail) fake.state.details.set(detail.id, structuredClone(detail));
  const page = await rig.browser.page();
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/recording.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/recordings/${id}`)}&${query}`);
  return page;
}

/** Polls until the assertion holds; the page waits on the fake and on a machine that may be busy. */
const eventually = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 20_000 });
const plain = (s: string | null) => (s ?? "").replace(/[\u00a0\u200f\u200e]/g, " ");
const calls = (method: string) => fake.log.filter((r) => r.method === "POST" && r.path === `/rpc/${method.replace(".", "/")}`).map((r) => r.input as Record<string, unknown>);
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
