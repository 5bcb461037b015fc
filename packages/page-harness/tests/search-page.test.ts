// Search, filing and shared recordings in Debian's Chromium against the loopback fake service,
// which checks every call against the contract: a search with hits (matched words bold, markup in a
// snippet left as text) and one with none; filing two recordings of which one was in the folder,
// and the undo taking out only the other; deleting the open folder and bringing it back; a shared
// recording opened by its link, and ids that are not one.
import type { Folder, RecordingRow, SearchHit, SharedWithMe } from "@zuvo/contract";
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { z } from "zod";
import type { PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { eventually, plain, rpcInputs } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
let rig: PageRig;
let fake: FakeService;
let started: FixtureRig | undefined;

beforeAll(async () => {
  started = await startFixtureRig("search");
  ({ rig, fake } = started);
});
afterAll(async () => {
  await started?.close();
});

const id = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
const at = new Date("2026-12-10T09:30:00Z");
const REC_A = id(1);
const REC_B = id(2);
const WORK = id(50);

function row(n: number, title: string, folderIds: string[]): z.infer<typeof RecordingRow> {
  return { id: id(n), title, kind: "meeting", status: "ready", recordedAt: at, durationMs: 600_000, organizationId: null, placeName: null, place: null, fresh: false, folderIds };
}
function folder(folderId: string, name: string, parentId: string | null = null): z.infer<typeof Folder> {
  return { id: folderId, organizationId: null, parentId, name, icon: "briefcase", color: null, description: "", rules: [], count: 0, createdAt: at, updatedAt: at };
}
function hit(over: Partial<z.infer<typeof SearchHit>>): z.infer<typeof SearchHit> {
  return {
    source: "recording",
    sourceId: REC_A,
    title: "",
    day: null,
    recordingId: REC_A,
    kind: "transcript",
    startMs: null,
    speaker: null,
    placeName: null,
    placeColor: null,
    recordedAt: at,
    snippet: "",
    score: 1,
    ...over,
  };
}

beforeEach(() => {
  fake.log.length = 0;
  fake.problems.length = 0;
  fake.state.recordingRows = [row(1, "Budget review", [WORK]), row(2, "Team sync", [])];
  fake.state.folders = [folder(WORK, "Work")];
  fake.state.sharedWithMe = [];
  fake.state.searchFolders.hits = [];
  fake.state.searchFolders.filings = [];
  fake.state.searchFolders.deleted.clear();
  fake.state.searchFolders.updates = [];
});

async function open(path: string): Promise<Page> {
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/search.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
  await page.locator("[data-path]").waitFor();
  return page;
}

/** Polls until the assertion holds; the page waits on the fake and on a machine that may be busy. */
const calls = (method: string) => rpcInputs(fake, method);
const pathOf = (page: Page) => page.locator("[data-path]").getAttribute("data-path");

describe("search", () => {
  it("shows hits with matched words bold and markup as text, and says when nothing is found", async () => {
    fake.state.searchFolders.hits = [
      { organizationId: null, hit: hit({ kind: "transcript", startMs: 65_000, speaker: "Ana", snippet: "the [[budget]] for spring is <img src=x onerror=\"window.hacked=1\">" }) },
      { organizationId: null, hit: hit({ kind: "summary", snippet: "[[Budget]] agreed, [[unclosed" }) },
      { organizationId: null, hit: hit({ source: "todo", sourceId: id(9), recordingId: null, kind: "todo", recordedAt: null, snippet: "Send the [[budget]]" }) },
    ];
    const page = await open("/app/search");
    try {
      const field = page.getByRole("searchbox", { name: "Search your recordings" });
      await eventually(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(plain(await page.locator("[data-search-screen]").textContent())).toContain("Search everything you recorded: what was said, the notes, the to-dos.");
      await field.fill(`  budget${" ".repeat(3)}`);
      await page.keyboard.press("Enter");

      const hits = page.locator("[data-search-state=hits]");
      await hits.waitFor();
      expect(plain(await hits.getByRole("status").textContent())).toBe("3 moments");
      expect(calls("search.query")).toEqual([{ q: "budget", organizationId: "all", limit: 30 }]);
      const cards = hits.locator("[data-hit]");
      expect(await cards.evaluateAll((a) => a.map((x) => [x.getAttribute("data-hit"), x.getAttribute("href")]))).toEqual([
        ["transcript", `/app/recordings/${REC_A}`],
        ["summary", `/app/recordings/${REC_A}`],
        ["todo", "/app/todos"],
      ]);
      // titles come from the user's recordings
      await eventually(() => cards.locator("[data-hit-title]").allTextContents()).toEqual(["Budget review", "Budget review", "To-do"]);
      expect(await hits.locator("strong").allTextContents()).toEqual(["budget", "Budget", "budget"]);
      expect(await hits.locator("[data-snippet] img").count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { hacked?: number }).hacked)).toBeUndefined();
      expect(plain(await cards.first().locator("[data-snippet]").textContent())).toBe('the budget for spring is <img src=x onerror="window.hacked=1">');
      expect(plain(await cards.nth(1).locator("[data-snippet]").textContent())).toBe("Budget agreed, [[unclosed");
      expect(await cards.first().locator("[data-hit-time]").textContent()).toBe("1:05");
      expect(plain(await cards.nth(1).textContent())).toContain("Summary");
      if (shots) await page.screenshot({ path: `${shots}/search-hits.png`, fullPage: true });

      await field.fill("zebra");
      await page.getByRole("button", { name: "Search", exact: true }).click();
      const empty = page.locator("[data-search-state=empty]");
      await empty.waitFor();
      expect((await empty.locator("p").allTextContents()).map(plain)).toEqual(["Nothing found for “zebra”.", "Try other words."]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("folders", () => {
  it("files two recordings of which one was in the folder, and the undo takes out only the other", async () => {
    const page = await open("/app/recordings");
    try {
      await page.locator("[data-select-button]").click();
      for (const title of ["Budget review", "Team sync"]) await page.getByRole("checkbox", { name: title }).check();
      await page.getByRole("button", { name: "Add to folder" }).click();
      const item = page.getByRole("menuitemcheckbox", { name: "Work" });
      await eventually(() => item.getAttribute("aria-checked")).toBe("mixed");
      await item.click();

      const toast = page.locator('[data-toast-id="folders-filing"]');
      await eventually(async () => plain(await toast.textContent())).toContain("Added 2 recordings to Work");
      expect(calls("folders.file")).toEqual([{ recordingIds: [REC_A, REC_B], add: [WORK], remove: [] }]);
      expect(fake.state.searchFolders.filings).toEqual([{ added: [[REC_B, WORK]], removed: [] }]);

      await toast.getByRole("button", { name: "Undo" }).click();
      await eventually(() => calls("folders.file").length).toBe(2);
      expect(calls("folders.file")[1]).toEqual({ recordingIds: [REC_B], add: [], remove: [WORK] });
      expect(fake.state.recordingRows.map((r) => r.folderIds)).toEqual([[WORK], []]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("makes a folder from the menu, files the picked recording into it, and edits it", async () => {
    const page = await open("/app/recordings");
    try {
      await page.locator("[data-select-button]").click();
      await page.getByRole("checkbox", { name: "Team sync" }).check();
      await page.getByRole("button", { name: "Add to folder" }).click();
      await page.getByRole("menuitem", { name: "New folder…" }).click();
      const dialog = page.getByRole("alertdialog");
      await dialog.getByRole("textbox", { name: "Name" }).fill("  Lectures   spring ");
      await dialog.getByRole("radio", { name: "Brain" }).click();
      await dialog.getByRole("button", { name: "Save" }).click();

      await eventually(() => calls("folders.file").length).toBe(1);
      const [created] = calls("folders.create") as Array<Record<string, unknown>>;
      expect(created).toMatchObject({ organizationId: null, parentId: null, name: "Lectures spring", icon: "brain", color: null, description: "" });
      expect(calls("folders.file")).toEqual([{ recordingIds: [REC_B], add: [created!.id], remove: [] }]);
      await eventually(async () => plain(await page.locator('[data-toast-id="folders-filing"]').textContent())).toContain("Added to Lectures spring");

      // the new folder's page: Edit keeps the icon out of the call when it did not change
      await page.goto(`${rig.origin}/search.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/folders/${String(created!.id)}`)}`);
      await page.locator("[data-folder-page]").waitFor();
      await page.getByRole("button", { name: "Edit" }).first().click();
      const edit = page.getByRole("alertdialog");
      expect(await edit.getByRole("combobox", { name: "Inside" }).isDisabled()).toBe(false);
      await edit.getByRole("textbox", { name: "Description" }).fill("  Master's lectures ");
      await edit.getByRole("button", { name: "Save" }).click();
      await eventually(() => fake.state.searchFolders.updates.length).toBe(1);
      expect(fake.state.searchFolders.updates[0]).toEqual({ id: created!.id, name: "Lectures spring", color: null, description: "Master's lectures", parentId: null });
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("opens the folder dialog from the list's header, and the new folder's card joins the folders", async () => {
    const page = await open("/app/recordings");
    try {
      const header = page.locator("[data-recordings-list] header");
      await page.locator(`[data-folder-card="${WORK}"]`).waitFor();
      expect((await header.getByRole("button").allTextContents()).map(plain)).toEqual(["Show", "New folder", "Select"]);
      await header.getByRole("button", { name: "New folder" }).click();
      const dialog = page.getByRole("alertdialog", { name: "New folder" });
      await dialog.getByRole("textbox", { name: "Name" }).fill("Lectures");
      await dialog.getByRole("button", { name: "Save" }).click();

      await eventually(() => calls("folders.create").length).toBe(1);
      const [created] = calls("folders.create") as Array<Record<string, unknown>>;
      expect(created).toMatchObject({ organizationId: null, parentId: null, name: "Lectures" });
      await page.locator(`[data-folder-card="${String(created!.id)}"]`).getByText("Lectures").waitFor();
      await dialog.waitFor({ state: "detached" });
      expect(await page.locator("[data-folder-card]").count()).toBe(2);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("deleting the open folder goes to the recordings list, and Undo brings the folder back", async () => {
    const inner = id(51);
    fake.state.folders = [folder(WORK, "Work"), folder(inner, "Reviews", WORK)];
    const page = await open(`/app/folders/${WORK}`);
    try {
      await page.locator(`[data-folder-page="${WORK}"]`).waitFor();
      await eventually(async () => plain(await page.locator("[data-recording-row]").allTextContents().then((t) => t.join("|")))).toContain("Budget review");
      expect(await page.locator(`[data-folder-card="${inner}"]`).count()).toBe(1);
      await page.getByRole("button", { name: "Delete folder" }).click();
      const dialog = page.getByRole("alertdialog");
      expect(plain(await dialog.textContent())).toContain("The folder inside it goes too.");
      // Cancel has the focus
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
      await dialog.getByRole("button", { name: "Delete folder" }).click();

      await eventually(() => pathOf(page)).toBe("/app/recordings");
      expect(fake.state.folders).toEqual([]);
      const toast = page.locator('[data-toast-id="folders-delete"]');
      expect(plain(await toast.textContent())).toContain("Deleted Work");
      await toast.getByRole("button", { name: "Undo" }).click();
      await eventually(() => fake.state.folders.map((f) => f.id).sort()).toEqual([WORK, inner].sort());
      expect(calls("folders.restore")).toEqual([{ id: WORK }]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("shared recordings", () => {
  const SHARE = "0190a6c2-4b1e-7000-8000-00000000aaaa";
  const share: z.infer<typeof SharedWithMe> = {
    shareId: SHARE,
    token: "AbCdEfGhIjKlMnOpQrStUv",
    url: "https://zuvo.example/s/AbCdEfGhIjKlMnOpQrStUv",
    title: "Quarterly plan",
    kind: "meeting",
    recordedAt: at,
    durationMs: 60_000,
    sharedBy: "Ana",
    sharedAt: at,
  };

  it("opens a share by its link in the browser and goes to the recordings list", async () => {
    fake.state.sharedWithMe = [share];
    const page = await open(`/app/shared/${SHARE}`);
    try {
      await eventually(() => pathOf(page)).toBe("/app/recordings");
      expect(await page.evaluate(() => window.opened)).toEqual([share.url]);
      expect(page.url().startsWith(rig.origin)).toBe(true);
    } finally {
      await page.close();
    }
  });

  it("finds a share given after the list of shares was read", async () => {
    const page = await open("/app/recordings");
    try {
      await eventually(() => calls("shares.withMe").length).toBe(1);
      fake.state.sharedWithMe = [share];
      await page.evaluate((path) => window.go(path), `/app/shared/${SHARE}`);
      await eventually(() => page.evaluate(() => window.opened)).toEqual([share.url]);
      expect(await pathOf(page)).toBe("/app/recordings");
    } finally {
      await page.close();
    }
  });

  it.each([
    ["a share not among the user's", "0190a6c2-4b1e-7000-8000-00000000bbbb", "[data-shared-state=broken]"],
    ["a 35-character id", SHARE.slice(1), "[data-not-found]"],
  ])("%s shows that the link doesn't work", async (_name, sharedId, shown) => {
    fake.state.sharedWithMe = [share];
    const page = await open(`/app/shared/${sharedId}`);
    try {
      await page.locator(shown).waitFor();
      expect(await page.evaluate(() => window.opened)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
