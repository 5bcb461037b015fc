// The settings overlay in Chromium: the desktop's Recording section and About over the bridge stub
// in the desktop page as it ships, and the shared sections against the fake service on loopback.
import { join } from "node:path";
import { defaultPrefs, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { UNFRAMED_MAIN_WINDOW, bridgeStubScript, startDesktopRig, type PageRig } from "../src/index";
import { emit, stubCalls } from "./bridge-stub";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
let desktop: PageRig | undefined;
let shared: PageRig;
let started: FixtureRig | undefined;
let fake: FakeService;

beforeAll(async () => {
  for (const k of ["ZUVO_API_HOST", "ZUVO_WEBSITE_HOST", "ZUVO_ERROR_REPORT_HOST", "ZUVO_ERROR_REPORT_KEY"]) delete process.env[k];
  desktop = await startDesktopRig();
  started = await startFixtureRig("frame");
  ({ rig: shared, fake } = started);
});
afterAll(async () => {
  await desktop?.close();
  await started?.close();
});

const SETTINGS = { detectMeetings: true, respectFocus: true, ignoredApps: [{ id: "org.tuner", name: "Tuner" }], alwaysAskApps: [] };

async function openDesktop(answers: Record<string, unknown>): Promise<Page> {
  const page = await desktop!.browser.page();
  await page.addInitScript(bridgeStubScript({ ...UNFRAMED_MAIN_WINDOW, meeting_settings: SETTINGS, ...answers }));
  await page.goto(`${desktop!.origin}/index.html`);
  await page.locator("aside p").waitFor();
  await page.keyboard.press("Control+Comma");
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  return page;
}

const inList = (page: Page, section: string) => page.getByRole("navigation", { name: "Settings" }).getByRole("button", { name: section, exact: true });

const sent = async (page: Page) => (await stubCalls<{ settings: unknown }>(page, "set_meeting_settings")).map((c) => c.args.settings);

describe("desktop settings", () => {
  it("turns Quiet during Focus off with Notice meetings, and turns both back when the save fails", async () => {
    // set_meeting_settings isn't answered: every save fails
    const page = await openDesktop({});
    try {
      await inList(page, "Recording").click();
      const notice = page.getByRole("switch", { name: "Notice meetings" });
      const focus = page.getByRole("switch", { name: "Quiet during Focus" });
      await expect.poll(() => notice.getAttribute("aria-checked")).toBe("true");
      expect(await page.locator('[data-settings-row="ignored-apps"]').textContent()).toContain("Tuner");
      await notice.click();
      await page.getByRole("alert").filter({ hasText: "Not saved. Try again" }).waitFor();
      await expect.poll(() => notice.getAttribute("aria-checked")).toBe("true");
      expect(await focus.isEnabled()).toBe(true);
      expect(await sent(page)).toEqual([{ ...SETTINGS, detectMeetings: false }]);
      if (shots) await page.screenshot({ path: join(shots, "settings-recording-en.png") });
    } finally {
      await page.close();
    }
  });

  it("sends two quick changes whole, disables Focus at once, and follows changes made elsewhere", async () => {
    const page = await openDesktop({});
    try {
      // each save answers once the test lets it, in the order they were made
      await page.evaluate(() => {
        const w = window as unknown as { __bridgeStub: { answers: Record<string, unknown> }; __release: Array<() => void> };
        w.__release = [];
        w.__bridgeStub.answers.set_meeting_settings = (args: { settings: unknown }) => new Promise((r) => w.__release.push(() => r(args.settings)));
      });
      await inList(page, "Recording").click();
      const notice = page.getByRole("switch", { name: "Notice meetings" });
      const focus = page.getByRole("switch", { name: "Quiet during Focus" });
      await focus.click();
      await notice.click();
      expect(await focus.isDisabled()).toBe(true);
      expect(await sent(page)).toEqual([
        { ...SETTINGS, respectFocus: false },
        { ...SETTINGS, respectFocus: false, detectMeetings: false },
      ]);
      // the first answer comes back after the second change: the newer change stays shown
      await page.evaluate(() => (window as unknown as { __release: Array<() => void> }).__release[0]!());
      await expect.poll(() => notice.getAttribute("aria-checked")).toBe("false");
      await page.evaluate(() => (window as unknown as { __release: Array<() => void> }).__release[1]!());
      await expect.poll(() => focus.getAttribute("aria-checked")).toBe("false");
      await emit(page, "meeting:settings", { ...SETTINGS, detectMeetings: true, ignoredApps: [] });
      await expect.poll(() => page.locator('[data-settings-row="ignored-apps"]').textContent()).toContain("None");
      await expect.poll(() => notice.getAttribute("aria-checked")).toBe("true");
    } finally {
      await page.close();
    }
  });

  it("finds Quiet during Focus by searching, and About says no update is waiting", async () => {
    const page = await openDesktop({ update_status: null });
    try {
      await page.getByRole("searchbox", { name: "Search settings" }).fill("Focus");
      await page.getByRole("button", { name: "Quiet during Focus" }).click();
      await expect.poll(() => page.locator('[data-settings-row="respect-focus"]').getAttribute("data-found")).toBe("");
      await page.getByRole("searchbox", { name: "Search settings" }).fill("");
      await inList(page, "About").click();
      await page.getByText("0.2.0", { exact: true }).waitFor();
      await page.getByRole("button", { name: "Check" }).click();
      await page.getByText(shown("No update is waiting. Updates install by themselves.")).waitFor();
      expect(await page.getByText(shown("You have the latest version.")).count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});

describe("shared settings against the service", () => {
  it("restores an emptied name without a request, and finds Persian titles typed with Arabic yeh", async () => {
    fake.state.profile = { ...fake.state.profile, name: "Ada Lovelace", language: "en" };
    fake.log.length = 0;
    const page = await shared.browser.page();
    try {
      await page.goto(`${shared.origin}/frame.html?service=${encodeURIComponent(fake.url)}&path=/app/settings/account`);
      const name = page.getByRole("textbox", { name: "Name" });
      await expect.poll(() => name.inputValue()).toBe("Ada Lovelace");
      await name.fill("");
      await page.getByRole("searchbox", { name: "Search settings" }).focus();
      await expect.poll(() => name.inputValue()).toBe("Ada Lovelace");
      expect(fake.log.filter((r) => r.path === "/rpc/me/updateProfile")).toEqual([]);
    } finally {
      await page.close();
    }
    fake.state.profile = { ...fake.state.profile, language: "fa" };
    const persian = await shared.browser.page();
    try {
      await persian.goto(`${shared.origin}/frame.html?service=${encodeURIComponent(fake.url)}&lang=fa&path=/app/settings`);
      const search = persian.getByRole("dialog").getByRole("searchbox");
      await search.fill("\u0627\u0645\u0646\u064A\u062A"); // "امنیت" typed with Arabic yeh
      await expect.poll(() => persian.locator("nav mark").first().textContent()).toBeTruthy();
      expect(await persian.locator("nav mark").first().textContent()).toBe("امنیت");
      if (shots) await persian.screenshot({ path: join(shots, "settings-search-fa.png") });
      await persian.locator("nav").last().getByRole("button").first().click();
      await persian.getByRole("switch").first().waitFor();
      if (shots) await persian.screenshot({ path: join(shots, "settings-privacy-fa.png") });
    } finally {
      await persian.close();
    }
  });

  it("saves a preference change to the service, and puts back one it refuses with the reason under the row", async () => {
    fake.state.profile = { ...fake.state.profile, language: "en" };
    fake.state.prefs = defaultPrefs();
    fake.log.length = 0;
    const page = await shared!.browser.page();
    try {
      await page.goto(`${shared!.origin}/frame.html?service=${encodeURIComponent(fake.url)}&path=/app/settings/preferences`);
      const shape = page.getByRole("combobox", { name: "Summary shape" });
      await shape.selectOption("standup");
      await expect.poll(() => fake.state.prefs.summaryShape).toBe("standup");
      const terms = page.getByRole("textbox", { name: "Add a name or term, then Enter" });
      await terms.fill("Orbit, orbit, Bolt");
      await terms.press("Enter");
      await expect.poll(() => fake.state.prefs.dictionary).toEqual(["Orbit", "Bolt"]);
      await page.getByText("2 of 200", { exact: true }).waitFor();
      const saves = fake.log.filter((r) => r.method === "POST" && r.path === "/rpc/me/savePrefs").map((r) => r.input);
      expect(saves).toEqual([{ summaryShape: "standup" }, { dictionary: ["Orbit", "Bolt"] }]);
      fake.refuse("me.savePrefs", { error: "invalid", message: "no" });
      await shape.selectOption("interview");
      await page.locator('[data-settings-row="summary-shape"]').getByRole("alert").waitFor();
      await expect.poll(() => shape.inputValue()).toBe("standup");
      expect(fake.state.prefs.summaryShape).toBe("standup");
      if (shots) await page.screenshot({ path: join(shots, "settings-preferences-en.png") });
    } finally {
      fake.refuse("me.savePrefs", null);
      await page.close();
    }
  });

  it("keeps audio for 90 days when chosen, and puts the choice back when the service refuses it", async () => {
    fake.state.profile = { ...fake.state.profile, language: "en" };
    fake.state.prefs = defaultPrefs();
    fake.log.length = 0;
    const page = await shared!.browser.page();
    try {
      await page.goto(`${shared!.origin}/frame.html?service=${encodeURIComponent(fake.url)}&path=/app/settings/preferences/retention`);
      const keep = page.getByRole("combobox", { name: "Keep audio for" });
      await expect.poll(() => keep.inputValue()).toBe("0");
      // the texts as the page sets them, with no-break spaces and direction marks as plain spaces
      const texts = (await keep.locator("option").allTextContents()).map((s) => s.replace(/[\u00a0\u200e\u200f]/g, " "));
      expect(texts).toEqual(["Forever", "1 week", "30 days", "90 days", "1 year"]);
      await keep.selectOption({ label: "90 days" });
      await expect.poll(() => fake.state.prefs.retentionDays).toBe(90);
      const saves = () => fake.log.filter((r) => r.method === "POST" && r.path === "/rpc/me/savePrefs").map((r) => r.input);
      expect(saves()).toEqual([{ retentionDays: 90 }]);

      fake.refuse("me.savePrefs", { error: "forbidden", message: "an admin keeps this workspace's audio" });
      await keep.selectOption({ label: "1 week" });
      await page.locator('[data-settings-row="retention"]').getByRole("alert").waitFor();
      await expect.poll(() => keep.inputValue()).toBe("90");
      expect(saves()).toEqual([{ retentionDays: 90 }, { retentionDays: 7 }]);
      expect(fake.state.prefs.retentionDays).toBe(90);
    } finally {
      fake.refuse("me.savePrefs", null);
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });
});
