// Filing recordings into folders in Chromium inside the application frame, against the loopback
// fake service (which checks every call against the contract and offers to file a place's
// recordings by themselves): the recording page's folder button and its auto-add banner with the
// earlier recordings, and the undo of both; dragging one and several recordings onto a folder card
// and the undo taking out only what the drop put in; a folder's own rules in its dialog, and the
// offer toast after filing from the list.
import { join } from "node:path";
import type { Folder, Place, RecordingRow } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import type { z } from "zod";
import { bridgeStubScript, type PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { eventually, plain, rpcInputs } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
let rig: PageRig;
let fake: FakeService;
useFixtureRig("recording", (started) => ({ rig, fake } = started));

const id = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
const at = new Date("2026-12-10T09:30:00Z");
const REC = id(1);
const EARLIER = id(2);
const ELSEWHERE = id(3);
const WORK = id(50);
const CAMPUS = id(70);
const campus = { id: CAMPUS, name: "Campus", color: "green" };

function row(n: number, title: string, folderIds: string[], place: typeof campus | null = null): z.infer<typeof RecordingRow> {
  return { id: id(n), title, kind: "meeting", status: "ready", recordedAt: at, durationMs: 600_000, organizationId: null, placeName: null, place, fresh: false, folderIds };
}
function folder(folderId: string, name: string, parentId: string | null = null): z.infer<typeof Folder> {
  return { id: folderId, organizationId: null, parentId, name, icon: "briefcase", color: null, description: "", rules: [], count: 0, createdAt: at, updatedAt: at };
}
const place: z.infer<typeof Place> = { id: CAMPUS, name: "Campus", color: "green", tags: [], lat: 52.5, lng: 13.4, radiusM: 200, organizationId: null };

beforeEach(() => {
  fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
  fake.state.profile.language = "en";
  fake.state.details.clear();
  fake.state.places = [place];
  fake.state.recordingRows = [row(1, "Lecture 3", [], campus), row(2, "Lecture 2", [], campus), row(3, "Team sync", [WORK])];
  fake.state.folders = [folder(WORK, "Work")];
  fake.state.searchFolders.filings = [];
  fake.state.searchFolders.offers = [];
  fake.state.searchFolders.autoAdds = [];
  fake.state.searchFolders.updates = [];
});

async function open(path: string): Promise<Page> {
  const page = await rig.browser.page();
  await page.addInitScript(bridgeStubScript({}));
  await page.goto(`${rig.origin}/recording.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);
const toast = (page: Page, toastId: string) => page.locator(`[data-toast-id="${toastId}"]`);
const toastText = async (page: Page, toastId: string) => plain(await toast(page, toastId).textContent({ timeout: 1000 }).catch(() => ""));
const folderIdsOf = (n: number) => fake.state.recordingRows.find((r) => r.id === id(n))?.folderIds;

describe("the recording page's folder button", () => {
  it("files the recording, then auto-adds its place with the earlier one, and the undo takes back both", async () => {
    fake.state.details.set(REC, recordingDetail({ id: REC, title: "Lecture 3", place: campus, placeId: CAMPUS, folderIds: [] }));
    const page = await open(`/app/recordings/${REC}`);
    try {
      const button = page.locator("[data-folder-button] > div > button");
      await eventually(async () => plain(await button.textContent())).toBe("Add to folder");
      await button.click();
      await page.getByRole("menuitemcheckbox", { name: "Work" }).click();

      await eventually(() => toastText(page, "folders-filing")).toContain("Added to Work");
      expect(calls("folders.file")).toEqual([{ recordingIds: [REC], add: [WORK], remove: [] }]);
      // the page reads the recording again: the button names the folder, a chip links to it
      await eventually(async () => plain(await button.textContent())).toBe("Work");
      expect(await page.locator(`[data-folder-chip="${WORK}"]`).getAttribute("href")).toBe(`/app/folders/${WORK}`);

      // the service offered the place; the page asks in a banner, not a toast
      const banner = page.locator(`[data-folder-offer="${WORK}"]`);
      await eventually(async () => plain(await banner.textContent())).toContain("Add future recordings from Campus here?");
      expect(await toast(page, "folders-offer").count()).toBe(0);
      if (shots) await page.screenshot({ path: join(shots, "folder-offer-banner.png") });
      await banner.getByRole("button", { name: "Auto-add, and the 1 earlier" }).click();

      await eventually(() => toastText(page, "folders-offer")).toContain("Work adds them by itself now. 1 recording added.");
      expect(calls("folders.autoAdd")).toEqual([{ id: WORK, rule: { type: "place", placeId: CAMPUS }, earlier: true }]);
      expect(folderIdsOf(2)).toEqual([WORK]);
      expect(await banner.count()).toBe(0);

      await toast(page, "folders-offer").getByRole("button", { name: "Undo" }).click();
      await eventually(() => calls("folders.file").length).toBe(2);
      expect(calls("folders.update")).toEqual([{ id: WORK, rules: [] }]);
      expect(calls("folders.file")[1]).toEqual({ recordingIds: [EARLIER], add: [], remove: [WORK] });
      // only what the auto-add did is undone: the recording filed by hand stays
      expect([folderIdsOf(1), folderIdsOf(2)]).toEqual([[WORK], []]);
      expect(fake.state.folders[0]!.rules).toEqual([]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("takes the recording out of its folder, and moves it to another workspace from the same menu", async () => {
    const ACME = id(60);
    fake.state.workspaces.push({ organizationId: ACME, name: "Acme", role: "member", seat: true, active: false });
    fake.state.recordingRows = [row(3, "Team sync", [WORK])];
    fake.state.details.set(ELSEWHERE, recordingDetail({ id: ELSEWHERE, title: "Team sync", folderIds: [WORK] }));
    const page = await open(`/app/recordings/${ELSEWHERE}`);
    try {
      const button = page.locator("[data-folder-button] > div > button");
      await eventually(async () => plain(await button.textContent())).toBe("Work");
      await button.click();
      const here = page.getByRole("menuitemradio", { name: /Personal/ });
      expect(await here.getAttribute("aria-checked")).toBe("true");
      expect(plain(await here.textContent())).toBe("PersonalHere now");
      const item = page.getByRole("menuitemcheckbox", { name: "Work" });
      expect(await item.getAttribute("aria-checked")).toBe("true");
      await item.click();
      await eventually(() => toastText(page, "folders-filing")).toContain("Taken out of Work");
      expect(calls("folders.file")).toEqual([{ recordingIds: [ELSEWHERE], add: [], remove: [WORK] }]);
      await eventually(async () => plain(await button.textContent())).toBe("Add to folder");

      await button.click();
      await page.getByRole("menuitemradio", { name: "Acme" }).click();
      await eventually(() => calls("recordings.move")).toEqual([{ id: ELSEWHERE, organizationId: ACME }]);
      await eventually(() => toastText(page, "recording-move")).toContain("Moved to Acme");
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("dragging recordings onto a folder", () => {
  const card = (page: Page) => page.locator(`[data-folder-cards] [data-folder-card="${WORK}"]`);
  const rowOf = (page: Page, n: number) => page.locator(`[data-recording-row="${id(n)}"]`);

  it("files one dragged recording, and several picked ones, each with an undo of only what changed", async () => {
    const page = await open("/app/recordings");
    try {
      await card(page).waitFor();
      await rowOf(page, 2).dragTo(card(page));
      await eventually(() => toastText(page, "folders-filing")).toContain("Added to Work");
      expect(calls("folders.file")).toEqual([{ recordingIds: [EARLIER], add: [WORK], remove: [] }]);
      await toast(page, "folders-filing").getByRole("button", { name: "Undo" }).click();
      await eventually(() => calls("folders.file")[1]).toEqual({ recordingIds: [EARLIER], add: [], remove: [WORK] });
      await eventually(() => folderIdsOf(2)).toEqual([]);

      // several: "Team sync" is in Work already; dragging a picked row carries all the picked
      await page.locator("[data-select-button]").click();
      for (const title of ["Team sync", "Lecture 3"]) await page.getByRole("checkbox", { name: title }).check();
      await rowOf(page, 1).dragTo(card(page));
      await eventually(() => calls("folders.file").length).toBe(3);
      expect(calls("folders.file")[2]).toEqual({ recordingIds: [REC, ELSEWHERE], add: [WORK], remove: [] });
      await eventually(() => toastText(page, "folders-filing")).toContain("Added 2 recordings to Work");
      await toast(page, "folders-filing").getByRole("button", { name: "Undo" }).click();
      await eventually(() => calls("folders.file")[3]).toEqual({ recordingIds: [REC], add: [], remove: [WORK] });
      await eventually(() => [folderIdsOf(1), folderIdsOf(3)]).toEqual([[], [WORK]]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("files a recording dropped on a folder inside the open folder", async () => {
    const INNER = id(51);
    fake.state.folders = [folder(WORK, "Work"), folder(INNER, "Reviews", WORK)];
    const page = await open(`/app/folders/${WORK}`);
    try {
      const inner = page.locator(`[data-folder-card="${INNER}"]`);
      await inner.waitFor();
      await rowOf(page, 3).waitFor();
      await rowOf(page, 3).dragTo(inner);
      await eventually(() => toastText(page, "folders-filing")).toContain("Added to Reviews");
      expect(calls("folders.file")).toEqual([{ recordingIds: [ELSEWHERE], add: [INNER], remove: [] }]);
      expect(folderIdsOf(3)).toEqual([WORK, INNER]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("automatic filing", () => {
  it("saves a folder's rules from its dialog, shows them again and stops one", async () => {
    const page = await open(`/app/folders/${WORK}`);
    try {
      await page.locator(`[data-folder-page="${WORK}"]`).waitFor();
      await page.getByRole("button", { name: "Edit" }).first().click();
      const dialog = page.getByRole("alertdialog");
      const rules = dialog.locator("[data-adds-by-itself]");
      expect(plain(await rules.locator("[data-no-rules]").textContent())).toBe("Nothing yet. Put a recording in this folder and Zuvo offers to add the ones like it.");
      await rules.getByRole("button", { name: "Campus", exact: true }).click();
      await rules.getByRole("switch", { name: "Files you import" }).click();
      await dialog.getByRole("button", { name: "Save" }).click();
      await eventually(() => fake.state.searchFolders.updates.length).toBe(1);
      expect(fake.state.searchFolders.updates[0]).toMatchObject({ id: WORK, rules: [{ type: "place", placeId: CAMPUS }, { type: "import" }] });

      // the folder as the service keeps it now
      await page.reload();
      await page.locator(`[data-folder-page="${WORK}"]`).waitFor();
      await page.getByRole("button", { name: "Edit" }).first().click();
      await eventually(async () => (await rules.locator("[data-rule]").allTextContents()).map(plain)).toEqual(["Recorded at Campus", "Files you import"]);
      expect(await rules.getByRole("button", { name: "Campus", exact: true }).getAttribute("aria-pressed")).toBe("true");
      if (shots) await page.screenshot({ path: join(shots, "folder-rules.png") });
      await rules.getByRole("button", { name: "Stop adding: Files you import" }).click();
      await dialog.getByRole("button", { name: "Save" }).click();
      await eventually(() => fake.state.searchFolders.updates.length).toBe(2);
      expect(fake.state.searchFolders.updates[1]).toMatchObject({ id: WORK, rules: [{ type: "place", placeId: CAMPUS }] });

      // an edit that leaves the rules alone does not send them
      await page.getByRole("button", { name: "Edit" }).first().click();
      await dialog.getByRole("textbox", { name: "Name" }).fill("Work things");
      await dialog.getByRole("button", { name: "Save" }).click();
      await eventually(() => fake.state.searchFolders.updates.length).toBe(3);
      expect(fake.state.searchFolders.updates[2]).not.toHaveProperty("rules");
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("offers auto-add after filing from the list, and accepting it adds the rule without the earlier ones", async () => {
    const page = await open("/app/recordings");
    try {
      await page.locator("[data-select-button]").click();
      await page.getByRole("checkbox", { name: "Lecture 3" }).check();
      await page.getByRole("button", { name: "Add to folder" }).click();
      await page.getByRole("menuitemcheckbox", { name: "Work" }).click();
      const offer = toast(page, "folders-offer");
      await eventually(() => toastText(page, "folders-offer")).toContain("Add future recordings from Campus here?");
      expect(fake.state.searchFolders.offers).toEqual([{ folderId: WORK, rule: { type: "place", placeId: CAMPUS }, label: "Campus", earlier: 1 }]);
      await offer.getByRole("button", { name: "Auto-add" }).click();
      await eventually(() => toastText(page, "folders-offer")).toContain("Work adds them by itself now");
      expect(calls("folders.autoAdd")).toEqual([{ id: WORK, rule: { type: "place", placeId: CAMPUS }, earlier: false }]);
      expect(await toastText(page, "folders-offer")).not.toContain("added.");
      expect(folderIdsOf(2)).toEqual([]);
      expect(fake.state.folders[0]!.rules).toEqual([{ type: "place", placeId: CAMPUS, place: { name: "Campus", color: "green" } }]);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
