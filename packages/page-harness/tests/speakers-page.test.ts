// The recording's speakers panel, place and mood panels, place chip and "who said what" in
// Chromium against the loopback fake service, which checks every call against the contract and
// keeps the recording's speakers, lines and place as the calls change them.
import { join } from "node:path";
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { givePlayback } from "./playback";
import { has, rpcInputs, shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const ID = "0190a6c2-4b1e-7000-8000-00000000aa01";
const PLACE = "0190a6c2-4b1e-7000-8000-00000000bb01";
const DEVICE = "0190a6c2-4b1e-7000-8000-00000000cc01";
let rig: PageRig;
let fake: FakeService;
let started: FixtureRig | undefined;

beforeAll(async () => {
  started = await startFixtureRig("speakers");
  ({ rig, fake } = started);
});
afterAll(async () => {
  await started?.close();
});
beforeEach(() => {
  fake.log.length = 0;
  fake.state.details.clear();
  fake.state.places = [];
  fake.state.playback.clear();
});

const line = (s: number, e: number, sp: number | null, t: string) => ({ s, e, sp, t });

function recording(more: Partial<RecordingDetail> = {}): RecordingDetail {
  return recordingDetail({
    id: ID,
    title: "Planning",
    recordedAt: new Date(Date.UTC(2026, 0, 5, 9, 0)),
    durationMs: 60_000,
    transcript: [
      line(0, 6000, 1, "Morning everyone, shall we start with the launch date?"),
      line(6000, 12_000, 2, "The second week of March works for marketing."),
      line(12_000, 18_000, 3, "Then QA needs the build frozen by the first."),
      line(18_000, 24_000, 1, "Agreed, we freeze on the first."),
    ],
    speakerFound: null,
    source: "mic",
    runs: [{ deviceId: DEVICE, run: 0, pieces: 2, mime: "audio/ogg;codecs=opus", durationMs: 60_000 }],
    ...more,
  });
}

const DATA_KEY = new Uint8Array(32).fill(9);

/** Gives the recording runs of these lengths, with sealed playback files in the fake. */
const playable = (detail: RecordingDetail, lengths: number[]) => givePlayback(fake, detail, lengths, DEVICE, DATA_KEY);

const audioState = (page: Page) =>
  page.evaluate(() => {
    const audio = document.querySelector<HTMLAudioElement>("audio[data-clip-player]")!;
    return { paused: audio.paused, currentTime: audio.currentTime, duration: audio.duration };
  });

async function open(detail: RecordingDetail, query = ""): Promise<Page> {
  fake.state.details.set(detail.id, structuredClone(detail));
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/speakers.html?service=${encodeURIComponent(fake.url)}&id=${detail.id}&${query}`);
  await page.locator("[data-recording-rail]").waitFor();
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);
const panel = (page: Page) => page.locator("[data-side-panel]");
const voiceRow = (page: Page, voice: number) => panel(page).locator(`[data-voice="${voice}"]`);

async function joinVoice(page: Page, from: number, into: string) {
  await voiceRow(page, from).getByRole("button", { name: shown("Same person as…") }).click();
  await voiceRow(page, from).getByRole("group").getByRole("button", { name: shown(into) }).click();
}

async function openSpeakers(page: Page) {
  await page.locator('[data-rail-row="speakers"]').click();
  await panel(page).waitFor();
}

describe("speakers panel", () => {
  it("joining A into B and then B into C saves both pointing at C, and reloads", async () => {
    const page = await open(recording());
    try {
      await openSpeakers(page);
      await joinVoice(page, 1, "Speaker 2");
      await expect.poll(() => voiceRow(page, 1).count()).toBe(0);
      await expect.poll(() => voiceRow(page, 2).textContent()).toMatch(has("· 1 voice joined"));
      await joinVoice(page, 2, "Speaker 3");
      const row = voiceRow(page, 3);
      await expect.poll(() => row.textContent()).toMatch(has("· 2 voices joined"));
      // the joined voices are listed under C by a line of theirs, each separable
      await expect.poll(() => row.locator("[data-joined]").count()).toBe(2);
      await expect.poll(() => row.locator('[data-joined="1"]').textContent()).toMatch(has("Also heard saying “Morning everyone, shall we start with the…”"));
      if (shots) await page.screenshot({ path: join(shots, "speakers-joined.png") });
      await panel(page).getByRole("button", { name: shown("Save") }).click();
      await page.getByText(shown("Speakers saved")).first().waitFor();
      const sent = calls("recordings.setSpeakers");
      expect(sent).toHaveLength(1);
      expect(sent[0]!.id).toBe(ID);
      expect(sent[0]!.names).toBeUndefined();
      expect(sent[0]!.me).toBeUndefined();
      expect([...(sent[0]!.merges as { from: number; into: number }[])].sort((a, b) => a.from - b.from)).toEqual([
        { from: 1, into: 3 },
        { from: 2, into: 3 },
      ]);
      await expect.poll(() => calls("recordings.get").length).toBeGreaterThan(1);
      await expect.poll(() => panel(page).count()).toBe(0);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("joining the user's voice into another moves the 'This is me' mark there", async () => {
    const page = await open(recording({ me: 1, speakerNames: { "2": "Dana" } }));
    try {
      await openSpeakers(page);
      await expect.poll(() => voiceRow(page, 1).getByRole("button", { name: shown("This is me") }).getAttribute("aria-pressed")).toBe("true");
      await joinVoice(page, 1, "Dana");
      await expect.poll(() => voiceRow(page, 2).getByRole("button", { name: shown("This is me") }).getAttribute("aria-pressed")).toBe("true");
      await panel(page).getByRole("button", { name: shown("Save") }).click();
      await expect.poll(() => calls("recordings.setSpeakers").length).toBe(1);
      expect(calls("recordings.setSpeakers")[0]).toEqual({ id: ID, merges: [{ from: 1, into: 2 }], me: 2 });
    } finally {
      await page.close();
    }
  });

  it("offers no clip for a voice whose only clean stretch is 2.5 s; another voice's clip plays from its start, and pressing again pauses", async () => {
    // voice 2 talks 10–18 s, but voice 1 starts again at 12.5 s
    const detail = recording({
      transcript: [line(0, 8000, 1, "A long opening from the first voice."), line(10_000, 18_000, 2, "Only a little of this is alone."), line(12_500, 20_000, 1, "And the first voice again.")],
    });
    playable(detail, [30_000]);
    const page = await open(detail);
    try {
      await openSpeakers(page);
      expect(await voiceRow(page, 2).getByRole("button", { name: /^Play/ }).count()).toBe(0);
      await voiceRow(page, 1).getByRole("button", { name: shown("Play 10 seconds of Speaker 1") }).click();
      await voiceRow(page, 1).getByRole("button", { name: shown("Stop playing") }).waitFor();
      await page.waitForFunction(() => {
        const audio = document.querySelector<HTMLAudioElement>("audio[data-clip-player]");
        return !!audio && !audio.paused && audio.currentTime > 0.2;
      });
      expect(await audioState(page)).toMatchObject({ paused: false, duration: 30 });
      await voiceRow(page, 1).getByRole("button", { name: shown("Stop playing") }).click();
      await expect.poll(async () => (await audioState(page)).paused).toBe(true);
      expect((await audioState(page)).currentTime).toBeLessThan(8);
      expect(calls("recordings.playbackKey")).toEqual([{ id: ID }]);
    } finally {
      await page.close();
    }
  });

  it("a clip in a later run plays from that run's file and stops at the clip's end", async () => {
    // run 0 is 4 s long; voice 2 alone from 5 s to 8.5 s is 1 s to 4.5 s into run 1
    const detail = recording({
      transcript: [line(0, 4000, 1, "The first run, first voice."), line(5000, 8500, 2, "The second voice, alone."), line(8500, 12_000, 1, "The first voice again.")],
    });
    playable(detail, [4000, 8000]);
    const page = await open(detail);
    try {
      await openSpeakers(page);
      await voiceRow(page, 2).getByRole("button", { name: shown("Play 10 seconds of Speaker 2") }).click();
      await page.waitForFunction(() => document.querySelector<HTMLAudioElement>("audio[data-clip-player]")?.paused === false);
      const started = await audioState(page);
      expect(started.duration).toBe(8);
      expect(started.currentTime).toBeGreaterThanOrEqual(1);
      // it pauses by itself at 4.5 s into the run
      await voiceRow(page, 2).getByRole("button", { name: shown("Play 10 seconds of Speaker 2") }).waitFor({ timeout: 20_000 });
      const ended = await audioState(page);
      expect(ended.paused).toBe(true);
      expect(ended.currentTime).toBeGreaterThanOrEqual(4.5);
      expect(ended.currentTime).toBeLessThan(5.5);
    } finally {
      await page.close();
    }
  });

  it("closing with unsaved changes asks first; keep editing keeps the panel, discard closes it", async () => {
    const page = await open(recording());
    try {
      await openSpeakers(page);
      await voiceRow(page, 2).getByRole("textbox", { name: shown("Name for Speaker 2") }).fill("  Dana  ");
      await panel(page).getByRole("button", { name: shown("Cancel") }).click();
      const ask = page.getByRole("alertdialog");
      await ask.getByText(shown("Your changes to the speakers aren't saved yet.")).waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toMatch(shown("Keep editing"));
      await ask.getByRole("button", { name: shown("Keep editing") }).click();
      await page.keyboard.press("Escape");
      await ask.getByRole("button", { name: shown("Discard") }).click();
      await expect.poll(() => panel(page).count()).toBe(0);
      expect(calls("recordings.setSpeakers")).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("a refused save stays in the panel with the reason", async () => {
    const page = await open(recording());
    try {
      await openSpeakers(page);
      await voiceRow(page, 2).getByRole("textbox", { name: shown("Name for Speaker 2") }).fill("Dana");
      fake.script("recordings.setSpeakers", { answer: { error: "forbidden", message: "no" } });
      await panel(page).getByRole("button", { name: shown("Save") }).click();
      await panel(page).getByRole("alert").filter({ hasText: has("Couldn't save the speakers ·") }).waitFor();
      expect(calls("recordings.setSpeakers")).toEqual([{ id: ID, names: { "2": "Dana" } }]);
    } finally {
      await page.close();
    }
  });

  it("find names asks the service, shows the search while it runs and reloads", async () => {
    const page = await open(recording());
    try {
      await openSpeakers(page);
      await panel(page).getByRole("button", { name: shown("Find names") }).click();
      await panel(page).getByText(shown("Finding names in what was said…")).waitFor();
      expect(calls("recordings.findSpeakers")).toEqual([{ id: ID }]);
      // the service finds a name and stops
      const detail = fake.state.details.get(ID)!;
      detail.speakerNames = { "2": "Dana" };
      detail.speakerFound = { finding: false, failed: false, names: { "2": { name: "Dana", how: "self", quote: "I'm Dana", atMs: 65_000 } } };
      await voiceRow(page, 2).getByText(shown("Found from “I'm Dana” at 1:05")).waitFor({ timeout: 20_000 });
      await expect.poll(() => panel(page).locator('[data-find="names"]').count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("find me", () => {
  it("asks for the user's voice by the microphone and says so when it couldn't tell", async () => {
    const page = await open(recording({ source: "mic_and_system" }));
    try {
      await openSpeakers(page);
      await panel(page).getByRole("button", { name: shown("Find me") }).click();
      await panel(page).getByText(shown("Finding your voice by the microphone…")).waitFor();
      expect(calls("recordings.findSpeakers")).toEqual([{ id: ID, me: true }]);
      // editing waits for the search
      expect(await voiceRow(page, 1).getByRole("button", { name: shown("This is me") }).isDisabled()).toBe(true);
      fake.state.details.get(ID)!.speakerFound = { finding: false, failed: true, names: {} };
      await panel(page)
        .getByText(shown("Couldn't tell your voice from the call's here. Mark which voice is yours, or move your lines on the transcript."))
        .waitFor({ timeout: 20_000 });
      expect(await voiceRow(page, 1).getByRole("button", { name: shown("This is me") }).isDisabled()).toBe(false);
    } finally {
      await page.close();
    }
  });
});

describe("who said what", () => {
  const whoSaid = (page: Page, index: number) => page.locator("[data-line]").nth(index).getByRole("button", { name: /Who said this\?$/ });
  const menu = (page: Page) => page.getByRole("menu", { name: "Who said this?" });
  const bar = (page: Page) => page.locator("[data-moves-bar]");

  it("moving a line back to its original voice removes the move and the count drops", async () => {
    const page = await open(recording({ notesMarkdown: "Notes" }));
    try {
      await whoSaid(page, 0).click();
      await menu(page).getByRole("menuitemradio", { name: "Speaker 2" }).click();
      await whoSaid(page, 2).click();
      await menu(page).getByRole("menuitemradio", { name: "Speaker 2" }).click();
      await expect.poll(() => bar(page).textContent()).toMatch(has("2 lines changed Saving writes the notes again."));
      expect(await page.locator("[data-line][data-moved]").count()).toBe(2);
      if (shots) await page.screenshot({ path: join(shots, "who-said-what-moved.png") });
      await whoSaid(page, 0).click();
      await menu(page).getByRole("menuitemradio", { name: "Speaker 1" }).click();
      await expect.poll(() => bar(page).textContent()).toMatch(has("1 line changed"));
      expect(await page.locator("[data-line][data-moved]").count()).toBe(1);
      await bar(page).getByRole("button", { name: shown("Save") }).click();
      await page.getByText(shown("Saved who said what")).first().waitFor();
      expect(calls("recordings.setSpeakers")).toEqual([{ id: ID, moves: [{ s: 12_000, from: 3, to: 2 }] }]);
      await expect.poll(() => bar(page).count()).toBe(0);
      expect(fake.state.details.get(ID)!.transcript[2]!.sp).toBe(2);
    } finally {
      await page.close();
    }
  });

  it("saving after the words changed on the service shows 'words changed' and reloads", async () => {
    const page = await open(recording());
    try {
      await whoSaid(page, 1).click();
      await menu(page).getByRole("menuitemradio", { name: "Speaker 3" }).click();
      await bar(page).getByRole("button", { name: shown("Save") }).waitFor();
      // the transcript is written again on the service: the moved line now starts elsewhere
      fake.state.details.get(ID)!.transcript[1]!.s = 6_400;
      const gets = calls("recordings.get").length;
      await bar(page).getByRole("button", { name: shown("Save") }).click();
      await page.locator("[data-toast-id]").filter({ hasText: has("The words changed since. Discard these changes and make them again.") }).first().waitFor();
      await expect.poll(() => calls("recordings.get").length).toBeGreaterThan(gets);
      await expect.poll(() => bar(page).textContent()).toMatch(has("The words changed since. Discard these changes and make them again."));
      expect(await bar(page).getByRole("button").allTextContents()).toEqual(["Discard"]);
      await bar(page).getByRole("button", { name: shown("Discard") }).click();
      await expect.poll(() => bar(page).count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it("lines ticked with a shift range move to someone new, who is named on save", async () => {
    const page = await open(recording());
    try {
      await page.getByRole("button", { name: shown("Change who spoke") }).click();
      const selection = page.locator("[data-selection-bar]");
      await selection.getByText(shown("Tick the lines someone else said, then move them.")).waitFor();
      await page.getByRole("checkbox", { name: shown("Line at 0:06") }).click();
      await page.getByRole("checkbox", { name: shown("Line at 0:18") }).click({ modifiers: ["Shift"] });
      await selection.getByText(shown("3 lines selected")).waitFor();
      await selection.getByRole("button", { name: shown("Move to…") }).click();
      if (shots) await page.screenshot({ path: join(shots, "who-said-what-selection.png") });
      await menu(page).getByRole("menuitem", { name: "Someone new" }).click();
      await menu(page).getByRole("textbox", { name: "Their name (optional)" }).fill(" Kim ");
      await menu(page).getByRole("button", { name: "Add" }).click();
      await bar(page).getByRole("button", { name: shown("Save") }).click();
      await expect.poll(() => calls("recordings.setSpeakers").length).toBe(1);
      expect(calls("recordings.setSpeakers")[0]).toEqual({
        id: ID,
        moves: [
          { s: 6000, from: 2, to: 4 },
          { s: 12_000, from: 3, to: 4 },
          { s: 18_000, from: 1, to: 4 },
        ],
        names: { "4": "Kim" },
      });
    } finally {
      await page.close();
    }
  });
});

describe("who said what, naming and leaving", () => {
  it("names an unnamed speaker from a line with Enter and reloads", async () => {
    const page = await open(recording());
    try {
      await page.locator("[data-line]").nth(1).getByRole("button", { name: shown("Name Speaker 2") }).click();
      const field = page.getByRole("textbox", { name: "Their name" });
      await field.fill("  Dana ");
      await field.press("Enter");
      await page.locator("[data-line]").nth(1).getByRole("button", { name: /^Dana\. Who said this\?$/ }).waitFor();
      expect(calls("recordings.setSpeakers")).toEqual([{ id: ID, names: { "2": "Dana" } }]);
    } finally {
      await page.close();
    }
  });

  it("unsaved moves make closing the window ask first", async () => {
    const page = await open(recording());
    await page.locator("[data-line]").first().getByRole("button", { name: /Who said this\?$/ }).click();
    await page.getByRole("menu").getByRole("menuitemradio", { name: "Speaker 2" }).click();
    await page.locator("[data-moves-bar]").waitFor();
    const asked = new Promise<string>((resolve) => page.once("dialog", (d) => void d.accept().then(() => resolve(d.type()))));
    await page.close({ runBeforeUnload: true });
    expect(await asked).toBe("beforeunload");
  });
});

describe("place and mood", () => {
  it("picking a place sets it, says so with an undo that sets the earlier place again", async () => {
    fake.state.places = [
      { id: PLACE, name: "Office", color: "green", tags: [], lat: 52.5, lng: 13.4, radiusM: 1500, organizationId: null },
    ];
    const page = await open(recording());
    try {
      await page.locator('[data-rail-row="place"]').click();
      await panel(page).getByText(shown("Within 1.5 km")).waitFor();
      if (shots) await page.screenshot({ path: join(shots, "place-panel.png") });
      await panel(page).getByRole("button", { name: /Office/ }).click();
      const toast = page.locator("[data-toast-id]").filter({ hasText: has("Place set to Office") }).first();
      await toast.waitFor();
      await page.locator("[data-place-chip=named]").waitFor();
      await toast.getByRole("button", { name: "Undo" }).click();
      await expect.poll(() => calls("recordings.update")).toEqual([
        { id: ID, placeId: PLACE },
        { id: ID, placeId: null },
      ]);
      await expect.poll(() => page.locator("[data-place-chip]").count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it("a failed load of the places shows its text and tries again", async () => {
    fake.script("me.places", { status: 500, body: "down" });
    const page = await open(recording());
    try {
      await page.locator('[data-rail-row="place"]').click();
      await panel(page).getByText(shown("Couldn't load your places")).waitFor();
      await panel(page).getByRole("button", { name: shown("Try again") }).click();
      await panel(page).getByText(shown("Name the office, home or a campus, and recordings made there say so. Only the name shows; where it is stays private.")).waitFor();
    } finally {
      await page.close();
    }
  });

  it.each([
    [-2, 0],
    [1, 3],
  ])("a tone of %i marks step %i of five", async (tone, step) => {
    const page = await open(recording({ mood: { label: "Focused", tone, why: "Short, clear answers." } }));
    try {
      await page.locator('[data-rail-row="mood"]').click();
      const scale = panel(page).getByRole("img");
      if (shots) await page.screenshot({ path: join(shots, `mood-panel-${tone}.png`) });
      expect(await scale.getAttribute("data-mood-step")).toBe(String(step));
      expect(await scale.getAttribute("aria-label")).toMatch(shown(`${step + 1} of 5, from low to high`));
      await panel(page).getByRole("button", { name: shown("Not your voice? Change it") }).click();
      await panel(page).getByRole("heading", { name: "Speakers" }).waitFor();
    } finally {
      await page.close();
    }
  });
});

describe("languages and themes", () => {
  it.each([
    ["en", "light", "Speakers", "ltr"],
    ["fa", "dark", "گویندگان", "rtl"],
  ])("the speakers panel in %s (%s) reads in its language and direction", async (lang, theme, title, dir) => {
    const page = await open(recording({ mood: { label: "Calm", tone: 1, why: "" }, notesMarkdown: "Notes" }), `lang=${lang}&theme=${theme}&panel=speakers`);
    try {
      await panel(page).getByRole("heading", { name: title }).waitFor();
      expect(await page.evaluate(() => document.documentElement.dir)).toBe(dir);
      await expect.poll(() => voiceRow(page, 1).count()).toBe(1);
      if (shots) await page.screenshot({ path: join(shots, `speakers-panel-${lang}-${theme}.png`) });
    } finally {
      await page.close();
    }
  });
});
