// The recordings list in Chromium inside the application frame, against the fake service on
// loopback: headings by day on a fixed clock, picking too many to merge, deleting nine with two
// refused (at most four in flight), a merge confirmed again after a lost answer, and the list's
// empty and failed states.
import type { RecordingRow } from "@zuvo/contract";
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { z } from "zod";
import { bridgeStubScript, type PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { eventually, plain, rpcRequests } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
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

// Thursday 15 January 2026, noon, on the machine's own clock and zone (the page's too).
const NOW = new Date(2026, 0, 15, 12, 0);
const daysAgo = (days: number, hour = 10) => new Date(2026, 0, 15 - days, hour, 0);

type Row = z.infer<typeof RecordingRow>;
const rowId = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
function row(n: number, recordedAt: Date, over: Partial<Row> = {}): Row {
  return {
    id: rowId(n),
    title: `Meeting ${n}`,
    kind: "meeting",
    status: "ready",
    recordedAt,
    durationMs: 20 * 60_000,
    organizationId: null,
    placeName: null,
    place: null,
    fresh: false,
    ...over,
  };
}

beforeEach(() => {
  fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
  fake.state.recordingRows = [];
  fake.state.sharedWithMe = [];
  fake.state.merges.clear();
  fake.log.length = 0;
  fake.peaks.clear();
  fake.problems.length = 0;
  fake.state.profile.language = "en";
});

async function open(query = ""): Promise<Page> {
  const page = await rig.browser.page();
  await page.clock.setFixedTime(NOW);
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/frame.html?service=${encodeURIComponent(fake.url)}&path=/app/recordings&${query}`);
  await page.locator("main [data-recordings-list]").waitFor();
  return page;
}

const rpc = (method: string) => rpcRequests(fake, method);
const list = (page: Page) => page.locator("main [data-recordings-list]");
const toast = (page: Page, id: string) => page.locator(`[data-toast-id="${id}"]`);
const pickedStatus = async (page: Page) => plain(await list(page).locator("[data-picked-status]").textContent());

/** The groups shown: heading, then the titles under it. */
const groups = (page: Page) =>
  list(page)
    .locator("[data-day-group]")
    .evaluateAll((sections) => sections.map((s) => [s.querySelector("h3")?.textContent, ...Array.from(s.querySelectorAll("[data-row-title]"), (t) => t.textContent)]))
    .then((found) => found.map((g) => g.map((text) => plain(text ?? null))));

async function pick(page: Page, ids: string[]) {
  await list(page).getByRole("button", { name: "Select" }).click();
  for (const id of ids) await list(page).locator(`[data-recording-row="${id}"] input[type=checkbox]`).check();
}

describe("recordings list", () => {
  it("groups by day: 6 days ago is this week, 7 days ago its month; rows show their length, time and status", async () => {
    fake.state.recordingRows = [
      row(1, new Date(2026, 0, 15, 9, 5), {
        status: "recording",
        recordingOn: { deviceId: rowId(90), device: "Laptop", heardAt: NOW },
        fresh: true,
        durationMs: 30_000,
      }),
      row(2, daysAgo(1), { durationMs: 90 * 60_000, status: "writing" }),
      row(3, daysAgo(6, 0)),
      row(4, daysAgo(7, 23), { durationMs: 2 * 3_600_000 }),
      row(5, new Date(2025, 11, 20, 10, 0), { title: "" }),
    ];
    const page = await open();
    try {
      await eventually(() => groups(page)).toEqual([
        ["Today", "Meeting 1"],
        ["Yesterday", "Meeting 2"],
        ["This week", "Meeting 3"],
        ["January 2026", "Meeting 4"],
        ["December 2025", "Untitled recording"],
      ]);
      const meta = await list(page).locator("[data-row-meta]").allTextContents();
      expect(meta.map(plain)).toEqual(["under a minute · 09:05", "1 h 30 min · 10:00", "20 min · 00:00", "2 h · 23:00", "20 min · 10:00"]);
      const first = list(page).locator(`[data-recording-row="${rowId(1)}"]`);
      expect(plain(await first.locator("[data-row-status=live]").textContent())).toBe("Recording on Laptop");
      expect(plain(await first.textContent())).toContain("New notes");
      expect(plain(await list(page).locator(`[data-recording-row="${rowId(2)}"] [data-row-status]`).textContent())).toBe("Writing the notes");
      // the sidebar reads its own 20
      expect(rpc("recordings.list").map((r) => r.input).filter((i) => (i as { limit: number }).limit !== 20)).toEqual([{ organizationId: null, limit: 100, cursor: null }]);
      expect(plain(await list(page).locator("[data-workspace-name]").textContent())).toBe("Personal");
      if (shots) await page.screenshot({ path: `${shots}/recordings-list-light.png` });
    } finally {
      await page.close();
    }
  });

  it("with 11 picked, Merge says up to 10 and opens no dialog", async () => {
    fake.state.recordingRows = Array.from({ length: 12 }, (_, i) => row(i + 1, daysAgo(0, 11 - (i % 10))));
    const page = await open();
    try {
      await list(page).getByRole("button", { name: "Select" }).click();
      expect(await pickedStatus(page)).toBe("Pick recordings to merge or delete.");
      expect(await list(page).getByRole("button", { name: "Cancel" }).count()).toBe(1);
      for (let n = 1; n <= 11; n++) await list(page).locator(`[data-recording-row="${rowId(n)}"] input`).check();
      expect(await pickedStatus(page)).toBe("11 picked");
      await list(page).getByRole("button", { name: "Merge" }).click();
      await toast(page, "recordings-pick").waitFor();
      expect(plain(await toast(page, "recordings-pick").textContent())).toContain("Up to 10 recordings can be merged at once.");
      expect(await page.getByRole("alertdialog").count()).toBe(0);
      expect(rpc("recordings.merge")).toEqual([]);
      // one picked: pick two or more
      for (let n = 2; n <= 11; n++) await list(page).locator(`[data-recording-row="${rowId(n)}"] input`).uncheck();
      await list(page).getByRole("button", { name: "Merge" }).click();
      await eventually(async () => plain(await toast(page, "recordings-pick").textContent())).toContain("Pick two or more");
      expect(await page.getByRole("alertdialog").count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it("deletes 9 with at most 4 in flight; 2 refused: 'Deleted 7 of 9' and those 2 stay picked", async () => {
    fake.state.recordingRows = Array.from({ length: 10 }, (_, i) => row(i + 1, daysAgo(0, 11)));
    const refusal = { error: "forbidden", message: "Only owners and admins can do that" };
    // every answer waits, so that the calls overlap as far as the page lets them
    fake.script(
      "recordings.delete",
      ...Array.from({ length: 9 }, (_, i) => (i === 2 || i === 6 ? { delayMs: 1500, answer: refusal } : { delayMs: 1500 })),
    );
    const page = await open();
    try {
      const ids = Array.from({ length: 9 }, (_, i) => rowId(i + 1));
      await pick(page, ids);
      expect(await pickedStatus(page)).toBe("9 picked");
      await list(page).getByRole("button", { name: "Delete" }).click();
      const dialog = page.getByRole("alertdialog");
      await dialog.waitFor();
      expect(plain(await dialog.textContent())).toContain("Delete 9 recordings?");
      // Cancel has the focus
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
      await dialog.getByRole("button", { name: "Delete" }).click();
      await toast(page, "recordings-delete").waitFor();
      const said = plain(await toast(page, "recordings-delete").textContent());
      expect(said).toContain("Deleted 7 of 9");
      expect(said).toContain("Only owners and admins can do that");
      expect(rpc("recordings.delete")).toHaveLength(9);
      expect(new Set(rpc("recordings.delete").map((r) => (r.input as { id: string }).id))).toEqual(new Set(ids));
      expect(fake.peaks.get("recordings.delete")).toBe(4);
      // the refused ones are still listed and still picked; the rest are gone from the list
      const kept = fake.state.recordingRows.map((r) => r.id).filter((id) => ids.includes(id));
      expect(kept).toHaveLength(2);
      await eventually(() => list(page).locator("[data-recording-row]").count()).toBe(3);
      expect(await pickedStatus(page)).toBe("2 picked");
      for (const id of kept) expect(await list(page).locator(`[data-recording-row="${id}"] input`).isChecked()).toBe(true);
      expect(await list(page).locator(`[data-recording-row="${rowId(10)}"] input`).isChecked()).toBe(false);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("a merge confirmed again after a lost answer reuses its id; ids go in recording order; Undo brings them back", async () => {
    fake.state.recordingRows = [
      row(1, daysAgo(0, 11), { title: "Late", durationMs: 10 * 60_000 }),
      row(2, daysAgo(0, 9), { title: "Early", durationMs: 30 * 60_000 }),
      row(3, daysAgo(0, 10), { title: "Middle", durationMs: 20 * 60_000, status: "failed" }),
      row(4, daysAgo(0, 8), { title: "Still writing", status: "writing" }),
    ];
    // the first answer is lost on its way back (a gateway's error page)
    fake.script("recordings.merge", { status: 502, body: "<html>Bad gateway</html>", headers: { "content-type": "text/html" } });
    const page = await open();
    try {
      // an unfinished one can't be merged
      await pick(page, [rowId(1), rowId(4)]);
      await list(page).getByRole("button", { name: "Merge" }).click();
      await eventually(async () => plain(await toast(page, "recordings-pick").textContent())).toContain(
        "This one can't be merged yet: it's still being recorded or written.",
      );
      await list(page).locator(`[data-recording-row="${rowId(4)}"] input`).uncheck();
      for (const n of [3, 2]) await list(page).locator(`[data-recording-row="${rowId(n)}"] input`).check();

      const confirm = async () => {
        await list(page).getByRole("button", { name: "Merge" }).click();
        const dialog = page.getByRole("alertdialog");
        await dialog.waitFor();
        const text = plain(await dialog.textContent());
        expect(text).toContain("Merge 3 recordings?");
        expect(text).toMatch(/First\s*Early · 15 Jan(,)? 09:00/);
        expect(text).toMatch(/Last\s*Late · 15 Jan(,)? 11:00/);
        expect(text).toContain("Length together1 h");
        await dialog.getByRole("button", { name: "Merge" }).click();
      };
      await confirm();
      await eventually(async () => plain(await toast(page, "recordings-merge").textContent())).toContain("Couldn't merge them");
      expect(plain(await toast(page, "recordings-merge").textContent())).toContain("Couldn't reach the server");
      await confirm();
      await eventually(async () => plain(await toast(page, "recordings-merge").textContent())).toContain("Merged into one recording");
      expect(plain(await toast(page, "recordings-merge").textContent())).toContain("Early");

      const calls = rpc("recordings.merge").map((r) => r.input as { id: string; ids: string[] });
      expect(calls).toHaveLength(2);
      expect(new Set(calls.map((c) => c.id)).size).toBe(1);
      for (const c of calls) expect(c.ids).toEqual([rowId(2), rowId(3), rowId(1)]);
      const merged = calls[0]!.id;
      expect(merged).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      // the new recording's page opens
      await page.locator(`main :is([data-recording-page="${merged}"], [data-recording-missing])`).waitFor();
      expect(fake.state.merges.has(merged)).toBe(true);

      await toast(page, "recordings-merge").getByRole("button", { name: "Undo" }).click();
      await eventually(async () => plain(await toast(page, "recordings-merge").textContent())).toContain("The recordings are back");
      expect(rpc("recordings.unmerge").map((r) => r.input)).toEqual([{ id: merged }]);
      await list(page).waitFor();
      await eventually(() => list(page).locator("[data-recording-row]").count()).toBe(4);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("shows only those in no folder when asked, says when every one is in a folder, and keeps the choice", async () => {
    fake.state.recordingRows = [row(1, daysAgo(0), { folderIds: [rowId(80)] }), row(2, daysAgo(0))];
    const page = await open();
    try {
      const show = async (choice: string) => {
        await list(page).getByRole("button", { name: "Show" }).click();
        await list(page).getByRole("menuitemradio", { name: choice }).click();
      };
      await eventually(() => groups(page)).toEqual([["Today", "Meeting 1", "Meeting 2"]]);
      await show("Not in a folder");
      await eventually(() => groups(page)).toEqual([["Today", "Meeting 2"]]);
      expect(plain(await list(page).locator("section:not([data-folder-cards]) > h2").first().textContent())).toBe("Not in a folder");
      expect(rpc("recordings.list").map((r) => r.input).filter((i) => (i as { limit: number }).limit === 100)).toEqual([
        { organizationId: null, limit: 100, cursor: null },
        { organizationId: null, limit: 100, cursor: null, folderId: "none" },
      ]);
      // the choice holds when the list opens again
      await page.getByRole("link", { name: "Meeting 2" }).first().click();
      await page.locator(`main :is([data-recording-page="${rowId(2)}"], [data-recording-missing])`).waitFor();
      await page.getByRole("navigation", { name: "Breadcrumb" }).getByRole("link", { name: "Recordings" }).click();
      await eventually(() => groups(page)).toEqual([["Today", "Meeting 2"]]);
      fake.state.recordingRows[1]!.folderIds = [rowId(80)];
      await page.reload();
      await list(page).waitFor();
      // a reload is a new run of the application: all recordings again
      await eventually(() => groups(page)).toEqual([["Today", "Meeting 1", "Meeting 2"]]);
      await show("Not in a folder");
      const empty = list(page).locator("[data-list-empty=unfiled]");
      await empty.waitFor();
      expect(plain(await empty.textContent())).toBe("Every recording here is in a folder.All recordings");
      await empty.getByRole("button", { name: "All recordings" }).click();
      await eventually(() => groups(page)).toEqual([["Today", "Meeting 1", "Meeting 2"]]);
    } finally {
      await page.close();
    }
  });

  it("says when nothing is recorded yet, and when the list didn't load, loads it on Try again", async () => {
    const page = await open();
    try {
      const empty = list(page).locator("[data-list-empty=all]");
      await empty.waitFor();
      expect(plain(await empty.textContent())).toBe(
        "No recordings yetRecord a meeting, a class or a call. The transcript, the summary and the to-dos write themselves.New recording",
      );
    } finally {
      await page.close();
    }
    fake.state.recordingRows = [row(1, daysAgo(0))];
    fake.state.sharedWithMe = [
      {
        shareId: rowId(70),
        token: "a".repeat(22),
        url: "https://example.com/s/abc",
        title: "Board review",
        kind: "meeting",
        recordedAt: daysAgo(3),
        durationMs: 60_000,
        sharedBy: "Sara",
        sharedAt: daysAgo(2),
      },
    ];
    // the sidebar reads the recordings too: every read fails until the test lifts it
    fake.refuse("recordings.list", { error: "unavailable" });
    const failing = await open();
    try {
      const failed = list(failing).locator("[data-list-failed]");
      await failed.waitFor();
      expect(plain(await failed.textContent())).toBe("Couldn't load your recordingsCheck the connection and try again.Try again");
      fake.refuse("recordings.list", null);
      await failed.getByRole("button", { name: "Try again" }).click();
      await eventually(() => groups(failing)).toEqual([["Today", "Meeting 1"]]);
      expect(plain(await list(failing).locator("[data-shared-with-you]").textContent())).toBe("Shared with youBoard reviewSara13 Jan");
      // not while picking
      await list(failing).getByRole("button", { name: "Select" }).click();
      expect(await list(failing).locator("[data-shared-with-you]").count()).toBe(0);
    } finally {
      await failing.close();
    }
  });
});

describe("recordings list screenshots", () => {
  it.each([
    ["light", "en"],
    ["dark", "en"],
    ["light", "fa"],
    ["dark", "fa"],
  ])("in %s, %s, and while picking", async (theme, lang) => {
    fake.state.profile.language = lang;
    fake.state.recordingRows = [
      row(1, new Date(2026, 0, 15, 9, 5), { title: "Weekly planning with the design team", status: "recording", recordingOn: { deviceId: rowId(90), device: "Laptop", heardAt: NOW } }),
      row(2, new Date(2026, 0, 15, 8, 0), { title: "Standup", fresh: true, place: { id: rowId(91), name: "Office", color: "blue" } }),
      row(3, daysAgo(1), { title: "جلسهٔ هفتگی", durationMs: 75 * 60_000, status: "writing" }),
      row(4, daysAgo(4), { title: "Interview: backend role", status: "failed" }),
      row(5, daysAgo(12), { title: "", durationMs: 3_600_000 }),
    ];
    const page = await open(`theme=${theme}&lang=${lang}`);
    try {
      await eventually(async () => (await groups(page)).length).toBe(4);
      expect(await page.evaluate(() => document.documentElement.dir)).toBe(lang === "fa" ? "rtl" : "ltr");
      if (shots) await page.screenshot({ path: `${shots}/recordings-${theme}-${lang}.png` });
      await list(page).locator("[data-select-button]").click();
      await list(page).locator(`[data-recording-row="${rowId(2)}"] input`).check();
      await list(page).locator(`[data-recording-row="${rowId(4)}"] input`).check();
      expect(await pickedStatus(page)).toMatch(lang === "fa" ? /۲/ : /^2 picked$/);
      if (shots) await page.screenshot({ path: `${shots}/recordings-picking-${theme}-${lang}.png` });
    } finally {
      await page.close();
    }
  });
});
