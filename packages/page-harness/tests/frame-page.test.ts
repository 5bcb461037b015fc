// The application frame in Chromium against the fake service on loopback: the workspace switch
// and its refusal, "Now" from another screen, the recent recordings with "Show more" and a failed
// load, the breadcrumb, and screenshots with two workspaces in both themes and languages.
import { join } from "node:path";
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bridgeStubScript, type PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { plain, rpcRequests, shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const ACME = "0190a6c2-4b1e-7000-8000-00000000ac01";
let rig: PageRig;
let fake: FakeService;
let started: FixtureRig | undefined;

beforeAll(async () => {
  started = await startFixtureRig("frame");
  ({ rig, fake } = started);
});
afterAll(async () => {
  await started?.close();
});

const rowId = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
function rows(count: number, organizationId: string | null, from = 1, titles: string[] = []) {
  return Array.from({ length: count }, (_, i) => ({
    id: rowId(from + i),
    title: titles[i] ?? `${organizationId === null ? "Mine" : "Team"} ${from + i}`,
    kind: "meeting" as const,
    status: "ready" as const,
    recordedAt: new Date(Date.UTC(2026, 0, 5) - i * 60_000),
    durationMs: 60_000,
    organizationId,
    placeName: null,
    place: null,
    fresh: false,
  }));
}

beforeEach(() => {
  fake.state.workspaces = [
    { organizationId: null, name: "Personal", role: null, seat: false, active: true },
    { organizationId: ACME, name: "Acme Works", role: "member", seat: true, active: false },
  ];
  fake.state.recordingRows = [...rows(3, null), ...rows(2, ACME, 101)];
  fake.state.profile.language = "en";
  fake.log.length = 0;
});

async function open(query: string): Promise<Page> {
  const page = await rig.browser.page();
  await page.addInitScript(bridgeStubScript({ start_recording: {}, stop_recording: {} }));
  await page.goto(`${rig.origin}/frame.html?service=${encodeURIComponent(fake.url)}&${query}`);
  await page.locator("[data-breadcrumb]").waitFor({ state: "attached" });
  return page;
}

const listed = (page: Page) => page.locator("[data-recent-recordings] a").allTextContents();
const rpc = (method: string) => rpcRequests(fake, method);

describe("frame", () => {
  it("switches the workspace at once, and a refused switch comes back with a toast", async () => {
    const page = await open("");
    try {
      await expect.poll(() => listed(page)).toEqual(["Mine 1", "Mine 2", "Mine 3"]);
      const pick = async (from: string, to: string) => {
        await page.getByRole("button", { name: shown(`Workspace: ${from}. Switch workspace`) }).click();
        await page.getByRole("dialog", { name: "Workspaces" }).getByRole("button", { name: to }).click();
      };
      await pick("Personal", "Acme Works");
      await expect.poll(() => listed(page)).toEqual(["Team 101", "Team 102"]);
      await expect.poll(() => fake.state.workspaces.find((w) => w.active)?.name).toBe("Acme Works");
      fake.script("workspaces.setActive", { answer: { error: "forbidden", message: "Only members can do that" } });
      await pick("Acme Works", "Personal");
      const toast = page.locator('[data-toast-id="workspace-switch"]');
      await toast.waitFor();
      expect(plain(await toast.textContent())).toContain("Couldn't switch workspace");
      expect(plain(await toast.textContent())).toContain("Only members can do that");
      await page.getByRole("button", { name: shown("Workspace: Acme Works. Switch workspace") }).waitFor();
      await expect.poll(() => listed(page)).toEqual(["Team 101", "Team 102"]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("leads back to the recording under way from another screen", async () => {
    const page = await open("recording=1&path=/app/calendar");
    try {
      const now = page.getByRole("region", { name: "Now" }).getByRole("link");
      await now.waitFor();
      expect(plain(await now.textContent())).toMatch(/^New recording12:3\d$/);
      expect(await now.getAttribute("aria-current")).toBeNull();
      await now.click();
      await page.locator("[data-live-page]").waitFor();
      expect(await now.getAttribute("aria-current")).toBe("page");
      const crumbs = page.getByRole("navigation", { name: "Breadcrumb" });
      expect(plain(await crumbs.textContent())).toBe("Recordings/New recording");
      await crumbs.getByRole("link", { name: "Recordings" }).click();
      await page.locator("main [data-recordings-list]").waitFor();
    } finally {
      await page.close();
    }
  });

  it("says when the recordings didn't load, loads them on Try again, and shows 20 more with Show more", async () => {
    fake.state.recordingRows = rows(45, null);
    fake.script("recordings.list", { status: 500, body: "down" });
    // (on a screen that reads no recordings list of its own)
    const page = await open("path=/app/calendar");
    try {
      const failed = page.locator("aside [data-recordings-failed]");
      await failed.waitFor();
      expect(plain(await failed.textContent())).toBe("Couldn't load your recordings.Try again");
      expect(plain(await page.locator("aside").textContent())).not.toContain("No recordings yet");
      await failed.getByRole("button", { name: "Try again" }).click();
      await expect.poll(async () => (await listed(page)).length).toBe(20);
      await page.getByRole("button", { name: "Show more" }).click();
      await expect.poll(async () => (await listed(page)).length).toBe(40);
      await page.getByRole("button", { name: "Show more" }).click();
      await expect.poll(async () => (await listed(page)).length).toBe(45);
      expect(await page.getByRole("button", { name: "Show more" }).count()).toBe(0);
      expect(rpc("recordings.list").map((r) => (r.input as { cursor: string | null }).cursor)).toEqual([null, null, "20", "40"]);
    } finally {
      await page.close();
    }
  });

  it("names the open recording in the breadcrumb and marks it in the sidebar", async () => {
    const page = await open(`path=/app/recordings/${rowId(2)}`);
    try {
      const crumbs = page.getByRole("navigation", { name: "Breadcrumb" });
      await expect.poll(async () => plain(await crumbs.textContent())).toBe("Recordings/Mine 2");
      expect(await page.locator("[data-recent-recordings] a[aria-current=page]").allTextContents()).toEqual(["Mine 2"]);
    } finally {
      await page.close();
    }
  });

  it("fades a title that does not fit out at its end", async () => {
    const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(" ");
    fake.state.recordingRows = rows(1, null, 1, [long]);
    const page = await open(`path=/app/recordings/${rowId(1)}`);
    try {
      const title = page.locator("[data-breadcrumb] [aria-current=page]");
      await expect.poll(() => title.getAttribute("data-overflowing")).toBe("");
      const mask = await title.evaluate((el) => getComputedStyle(el).maskImage || getComputedStyle(el).getPropertyValue("-webkit-mask-image"));
      // opaque until 2.5rem before the end (the right, in a left-to-right page), then clear
      expect(mask).toBe("linear-gradient(90deg, rgb(0, 0, 0) calc(100% - 40px), rgba(0, 0, 0, 0))");
    } finally {
      await page.close();
    }
  });
});

describe("frame screenshots", () => {
  it.each([
    ["light", "en"],
    ["dark", "en"],
    ["light", "fa"],
    ["dark", "fa"],
  ])("with two workspaces in %s, %s", async (theme, lang) => {
    const titles = ["Weekly planning with the design team and everyone from sales", "Standup", "Interview: backend role", "جلسهٔ هفتگی"];
    fake.state.recordingRows = rows(4, null, 1, titles).map((r, i) => ({
      ...r,
      fresh: i === 1,
      place: i === 2 ? { id: rowId(900), name: "Office", color: "blue" } : null,
    }));
    // (the frame takes the account's language once it knows it)
    fake.state.profile.language = lang;
    const page = await open(`recording=1&theme=${theme}&lang=${lang}&path=/app/recordings/${rowId(1)}`);
    try {
      await expect.poll(async () => (await listed(page)).length).toBe(4);
      expect(await page.evaluate(() => document.documentElement.dir)).toBe(lang === "fa" ? "rtl" : "ltr");
      const heading = plain(await page.locator("aside h2").last().textContent());
      expect(heading.replace(/\u200f/g, "")).toBe(lang === "fa" ? "ضبط\u200cها" : "Recordings");
      if (shots) await page.screenshot({ path: join(shots, `frame-${theme}-${lang}.png`) });
      await page.locator("aside button[aria-haspopup=dialog]").click();
      const menu = page.getByRole("dialog");
      await menu.waitFor();
      expect(await menu.locator("li").count()).toBe(2);
      if (shots) await page.screenshot({ path: join(shots, `frame-workspaces-${theme}-${lang}.png`) });
    } finally {
      await page.close();
    }
  });
});
