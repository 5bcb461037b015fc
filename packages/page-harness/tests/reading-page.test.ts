// Reading a recording in another language in Chromium, on the recording page inside the
// application frame, against the fake service on loopback (which checks every call against the
// contract and marks each translated text with its language): German asked for once, waited for
// and shown; the original back; the choice kept across a reload; a refusal shown under the control.
import { join } from "node:path";
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bridgeStubScript, type PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { eventually, plain, rpcInputs } from "./shown";

const ID = "0190a6c2-4b1e-7000-8000-00000000ab21";
const shots = process.env.ZUVO_SCREENSHOTS;
let rig: PageRig;
let fake: FakeService;
useFixtureRig("export", (started) => ({ rig, fake } = started));
beforeEach(() => {
  fake.state.details.clear();
  fake.state.exports.translations.clear();
  fake.state.exports.translationLooks = 2;
});

function recording(more: Partial<RecordingDetail> = {}): RecordingDetail {
  return recordingDetail({
    id: ID,
    title: "Launch",
    durationMs: 60_000,
    transcript: [{ s: 0, e: 6000, sp: 1, t: "Shall we start?" }],
    summaryMarkdown: "We agreed on March for the launch.",
    notesMarkdown: "## Decisions\n\n- Launch in March",
    ...more,
  });
}

async function open(detail: RecordingDetail): Promise<Page> {
  fake.state.details.set(detail.id, structuredClone(detail));
  const page = await rig.browser.page();
  await page.addInitScript(bridgeStubScript({}));
  // pages of one run share the origin's storage: each test starts without a reading language,
  // which a reload of the same page then keeps
  await page.addInitScript(() => {
    if (sessionStorage.getItem("reading-test")) return;
    sessionStorage.setItem("reading-test", "1");
    localStorage.removeItem("zuvo:reading-in");
  });
  await page.goto(`${rig.origin}/export.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/recordings/${ID}`)}`);
  await page.locator(`main [data-recording-page="${ID}"]`).waitFor();
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);
const summary = async (page: Page) => plain(await page.locator('[data-tab="summary"]').textContent());
const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("zuvo:reading-in") ?? "{}") as Record<string, string>);

describe("reading a recording in another language", () => {
  it("shows the German summary once it is made, goes back to the original, and keeps the choice across a reload", async () => {
    const page = await open(recording());
    try {
      const button = page.locator("[data-translate-button]");
      expect(plain(await button.textContent())).toBe("Translate");
      await button.click();
      const picker = page.locator("[data-translate-picker]");
      await picker.getByRole("searchbox").fill("germ");
      expect(await picker.locator("[data-language]").evaluateAll((els) => els.map((e) => e.getAttribute("data-language")))).toEqual(["de"]);
      await picker.locator('[data-language="de"]').click();
      await page.getByText("Translating into German…").waitFor();
      await eventually(() => summary(page)).toContain("[de] We agreed on March for the launch.");
      await page.getByText("Translated by AI", { exact: true }).waitFor();
      expect(plain(await button.textContent())).toBe("Reading in German. Change the language");
      expect(calls("translations.request")).toEqual([{ recordingId: ID, language: "de" }]);
      expect(calls("translations.get")).toEqual([{ recordingId: ID, language: "de" }]);
      expect(await stored(page)).toEqual({ [ID]: "de" });
      if (shots) await page.screenshot({ path: join(shots, "recording-reading-de.png") });

      // the transcript is the translated one too
      await page.getByRole("tab", { name: "Transcript" }).click();
      await page.getByText("[de] Shall we start?").waitFor();
      await page.getByRole("tab", { name: "Summary" }).click();

      await page.reload();
      await eventually(() => summary(page)).toContain("[de] We agreed on March for the launch.");
      // the translation was there already: it is loaded, not asked for again
      expect(calls("translations.request")).toHaveLength(1);
      // and the picker lists it first, under "On this recording"
      await button.click();
      const first = () => page.locator("[data-translate-picker] li").evaluateAll((els) => els.slice(0, 3).map((e) => e.textContent)).then((texts) => texts.map(plain));
      await eventually(first).toEqual(["Original", "On this recording", "German"]);
      if (shots) await page.screenshot({ path: join(shots, "recording-reading-picker.png") });
      await page.keyboard.press("Escape");
      await page.locator("[data-translate-picker]").waitFor({ state: "detached" });

      await page.getByRole("button", { name: "Show the original" }).click();
      await eventually(() => summary(page)).toContain("We agreed on March for the launch.");
      expect(await summary(page)).not.toContain("[de]");
      expect(plain(await button.textContent())).toBe("Translate");
      expect(await stored(page)).toEqual({});
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });

  it("shows a refused request under the control and keeps the original", async () => {
    fake.refuse("translations.request", { error: "rate", message: "daily limit" });
    const page = await open(recording());
    try {
      await page.locator("[data-translate-button]").click();
      await page.locator('[data-translate-picker] [data-language="fr"]').click();
      await page.getByRole("alert").filter({ hasText: "That's as many translations as you can ask for today. Try again tomorrow." }).waitFor();
      expect(await summary(page)).toContain("We agreed on March for the launch.");
      expect(await page.getByText("Translated by AI").count()).toBe(0);
    } finally {
      fake.refuse("translations.request", null);
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });
});
