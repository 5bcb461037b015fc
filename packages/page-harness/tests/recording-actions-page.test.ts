// The recording page's "More" menu and workspace banner in Chromium against the loopback fake
// service, which checks every call against the contract: a rename saved cleaned, transcribing
// again with reasons, undoing a merge, deleting, adding a file sealed with the recording's key
// (the fake opens it with that key), recording more, and the banner's move and its undo.
import { join } from "node:path";
import type { RecordingDetail } from "@zuvo/contract";
import { encryptedSize } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import { toBase64 } from "@zuvo/recorder";
import { silentWav } from "@zuvo/recorder/sample-playback";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { eventually, plain, rpcInputs } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const ID = "0190a6c2-4b1e-7000-8000-00000000ac01";
const ACME = "0190a6c2-4b1e-7000-8000-00000000ac0a";
const DATA_KEY = new Uint8Array(32).fill(5);
let rig: PageRig;
let fake: FakeService;
useFixtureRig("actions", (started) => ({ rig, fake } = started));
beforeEach(() => {
  fake.state.details.clear();
  fake.state.playback.clear();
  fake.state.merges.clear();
  fake.state.recordingRows = [];
  fake.state.addedFiles = [];
  fake.state.workspaces = [
    { organizationId: null, name: "Personal", role: null, seat: false, active: true },
    { organizationId: ACME, name: "Acme", role: "member", seat: true, active: false },
  ];
  for (const method of ["recordings.update", "recordings.transcribeAgain", "recordings.unmerge", "recordings.delete", "recordings.addFile", "recordings.move"]) fake.refuse(method, null);
});

function recording(more: Partial<RecordingDetail> = {}): RecordingDetail {
  return recordingDetail({ id: ID, title: "Planning", durationMs: 20 * 60_000, transcript: [{ s: 0, e: 1000, sp: 1, t: "Hello" }], ...more });
}

async function open(detail: RecordingDetail, query = ""): Promise<Page> {
  fake.state.details.set(detail.id, structuredClone(detail));
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/actions.html?service=${encodeURIComponent(fake.url)}&id=${detail.id}&${query}`);
  await page.locator("[data-recording-page]").waitFor();
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);
const toastText = async (page: Page, id: string) => plain(await page.locator(`[data-toast-id="${id}"]`).textContent().catch(() => ""));
const dialog = (page: Page) => page.getByRole("alertdialog");
const path = (page: Page) => page.locator("[data-path]").getAttribute("data-path");

async function choose(page: Page, entry: string) {
  await page.locator("[data-more-menu] > button").click();
  // a dimmed entry (aria-disabled) still answers with why it can't be used now
  await page.locator(`[data-more-entry="${entry}"]`).click({ force: true });
}

const entries = (page: Page) => page.locator("[data-more-entry]").evaluateAll((items) => items.map((i) => i.getAttribute("data-more-entry")));

describe("the More menu", () => {
  it("lists what a finished recording offers, and records more only where the host does", async () => {
    const page = await open(recording({ mergedFrom: 2 }), "live=1");
    try {
      await page.locator("[data-more-menu] > button").click();
      expect(await entries(page)).toEqual(["rename", "changeWhoSpoke", "transcribeAgain", "followUp", "recordMore", "addRecording", "mergeWith", "undoMerge", "delete"]);
      expect(plain(await page.getByRole("menu").textContent())).toBe(
        "RenameChange who spokeTranscribe againFollow-up emailRecord moreAdd a recordingMerge with…Undo mergeDelete recording",
      );
      if (shots) await page.screenshot({ path: join(shots, "recording-more-menu.png") });
      await page.keyboard.press("Escape");
      await eventually(() => page.getByRole("menu").count()).toBe(0);
    } finally {
      await page.close();
    }
    const plainHost = await open(recording({ status: "writing", transcript: [] }));
    try {
      await plainHost.locator("[data-more-menu] > button").click();
      expect(await entries(plainHost)).toEqual(["rename", "followUp", "addRecording", "mergeWith", "delete"]);
    } finally {
      await plainHost.close();
    }
  });

  it("saves a renamed title trimmed with single spaces, and closes on an unchanged one without a call", async () => {
    const page = await open(recording());
    try {
      await choose(page, "rename");
      const field = dialog(page).locator("[data-rename-field]");
      await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
      await field.fill("   Weekly \t  planning    call  ");
      await field.press("Enter");
      await eventually(() => toastText(page, "recording-rename")).toBe("Renamed");
      expect(calls("recordings.update")).toEqual([{ id: ID, title: "Weekly planning call" }]);
      await eventually(() => page.locator("[data-title]").textContent()).toBe("Weekly planning call");
      await choose(page, "rename");
      await dialog(page).getByRole("button", { name: "Save" }).click();
      await eventually(() => dialog(page).count()).toBe(0);
      expect(calls("recordings.update")).toHaveLength(1);

      fake.refuse("recordings.update", { error: "forbidden", message: "Only the owner can rename it" });
      await choose(page, "rename");
      await dialog(page).locator("[data-rename-field]").fill("Other");
      await dialog(page).getByRole("button", { name: "Save" }).click();
      await eventually(() => toastText(page, "recording-rename")).toBe("Couldn't rename itOnly the owner can rename it");
      // the dialog stays for another try
      expect(await dialog(page).count()).toBe(1);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("transcribes again only with a reason, sending the reasons and the note", async () => {
    const page = await open(recording());
    try {
      await choose(page, "transcribeAgain");
      expect(plain(await dialog(page).textContent())).toContain("It uses 20 min of your minutes again;");
      const confirm = dialog(page).getByRole("button", { name: "Transcribe again" });
      expect(await confirm.isDisabled()).toBe(true);
      await dialog(page).locator('[data-reason="missing"]').check();
      await dialog(page).locator('[data-reason="speakers"]').check();
      expect(await confirm.isDisabled()).toBe(false);
      await dialog(page).getByLabel("Anything else (optional)").fill("  the last ten minutes  ");
      if (shots) await page.screenshot({ path: join(shots, "recording-transcribe-again.png") });

      fake.refuse("recordings.transcribeAgain", { error: "limit", message: "No minutes left" });
      await confirm.click();
      await eventually(() => toastText(page, "recording-transcribe-again")).toContain("Couldn't transcribe it again");
      expect(await dialog(page).count()).toBe(1);
      fake.refuse("recordings.transcribeAgain", null);
      await confirm.click();
      await eventually(() => toastText(page, "recording-transcribe-again")).toBe("Transcribing it again");
      await eventually(() => dialog(page).count()).toBe(0);
      const sent = calls("recordings.transcribeAgain");
      expect(sent).toHaveLength(2);
      expect(sent[1]).toEqual({ id: ID, reasons: ["speakers", "missing"], note: "the last ten minutes" });
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("undoes a merge: Cancel focused, a failure said, then the recordings back and the list opened", async () => {
    const merged = recording({ mergedFrom: 2 });
    const parts = ["0190a6c2-4b1e-7000-8000-00000000ac11", "0190a6c2-4b1e-7000-8000-00000000ac12"].map((id, n) => ({
      id,
      title: `Part ${n + 1}`,
      kind: "meeting" as const,
      status: "ready" as const,
      recordedAt: new Date(Date.UTC(2026, 0, 5, 9 + n)),
      durationMs: 600_000,
      organizationId: null,
      placeName: null,
      place: null,
      fresh: false,
    }));
    fake.state.recordingRows = [{ ...parts[0]!, id: ID, title: "Planning" }];
    fake.state.merges.set(ID, { ids: parts.map((p) => p.id), rows: parts });
    const page = await open(merged);
    try {
      await choose(page, "undoMerge");
      expect(plain(await dialog(page).textContent())).toContain(
        "The 2 recordings it was made of come back as they were. This merged one is deleted, with anything changed on it since.",
      );
      await expect.poll(() => dialog(page).getByRole("button", { name: "Cancel" }).evaluate((el) => el === document.activeElement)).toBe(true);
      fake.refuse("recordings.unmerge", { error: "unavailable" });
      await dialog(page).getByRole("button", { name: "Undo merge" }).click();
      await eventually(() => toastText(page, "recording-unmerge")).toContain("Couldn't undo the merge");
      expect(await path(page)).toBe(`/app/recordings/${ID}`);
      fake.refuse("recordings.unmerge", null);
      await dialog(page).getByRole("button", { name: "Undo merge" }).click();
      await eventually(() => path(page)).toBe("/app/recordings");
      expect(await toastText(page, "recording-unmerge")).toBe("The recordings are back");
      expect(calls("recordings.unmerge")).toEqual([{ id: ID }, { id: ID }]);
      expect(fake.state.recordingRows.map((r) => r.id)).toEqual(parts.map((p) => p.id));
    } finally {
      await page.close();
    }
  });

  it("deletes with the list's dialog: a refusal keeps the page, success opens the list", async () => {
    fake.state.recordingRows = [{ id: ID, title: "Planning", kind: "meeting", status: "ready", recordedAt: new Date(), durationMs: 1000, organizationId: null, placeName: null, place: null, fresh: false }];
    const page = await open(recording());
    try {
      await choose(page, "delete");
      expect(plain(await dialog(page).textContent())).toContain("Delete this recording?Its audio, transcript, notes and summary are wiped for good.");
      await expect.poll(() => dialog(page).getByRole("button", { name: "Cancel" }).evaluate((el) => el === document.activeElement)).toBe(true);
      fake.refuse("recordings.delete", { error: "forbidden", message: "Only the owner can delete it" });
      await dialog(page).getByRole("button", { name: "Delete" }).click();
      await eventually(() => toastText(page, "recording-delete")).toBe("Couldn't delete itOnly the owner can delete it");
      expect(await path(page)).toBe(`/app/recordings/${ID}`);
      fake.refuse("recordings.delete", null);
      await choose(page, "delete");
      await dialog(page).getByRole("button", { name: "Delete" }).click();
      await eventually(() => path(page)).toBe("/app/recordings");
      expect(await toastText(page, "recording-delete")).toBe("DeletedPlanning");
      expect(fake.state.recordingRows).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("hands the recording to the list for merging", async () => {
    const page = await open(recording());
    try {
      await choose(page, "mergeWith");
      await eventually(() => path(page)).toBe("/app/recordings");
    } finally {
      await page.close();
    }
  });
});

describe("adding a recording", () => {
  const withKey = (detail: RecordingDetail) => {
    fake.state.playback.set(detail.id, { key: toBase64(DATA_KEY), runs: [] });
    return detail;
  };

  it("seals the file with the recording's key as one piece, sends it, and the fake opens it", async () => {
    const wav = silentWav(2_500);
    const page = await open(withKey(recording()));
    try {
      await page.locator("[data-add-file-input]").setInputFiles({ name: "Second half.wav", mimeType: "audio/wav", buffer: Buffer.from(wav) });
      await eventually(() => toastText(page, "recording-add-file")).toBe("Added. Only the new part is transcribed, then the notes are written again.");
      const order = fake.log.filter((r) => r.method === "PUT" || (r.method === "POST" && r.path.startsWith("/rpc/recordings/"))).map((r) => (r.method === "PUT" ? "PUT" : r.path.slice("/rpc/".length)));
      expect(order.filter((x) => x !== "recordings/get")).toEqual(["recordings/playbackKey", "recordings/addFile", "PUT", "recordings/finishAddFile"]);
      const [add] = calls("recordings.addFile");
      expect(add).toMatchObject({ id: ID, bytes: encryptedSize(wav.length), mime: "audio/wav" });
      expect(Math.abs((add!.durationMs as number) - 2_500)).toBeLessThan(50);
      expect(calls("recordings.finishAddFile")).toEqual([{ id: ID, fileId: add!.fileId, mime: "audio/wav" }]);
      expect(fake.state.addedFiles).toHaveLength(1);
      expect(fake.state.addedFiles[0]!.fileId).toBe(add!.fileId);
      expect(fake.state.addedFiles[0]!.plain.equals(Buffer.from(wav))).toBe(true);
      // the recording is read again after the addition
      await eventually(() => calls("recordings.get").length).toBeGreaterThan(1);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each([
    ["a file of another type", { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hello") }, null, "That file can't be imported"],
    ["an empty file", { name: "empty.wav", mimeType: "audio/wav", buffer: Buffer.alloc(0) }, null, "That file is too large"],
    ["no minutes left", null, { error: "limit" as const, message: "not enough minutes" }, "Couldn't add itIt's longer than the minutes you have left this month."],
    ["a full recording", null, { error: "invalid" as const, message: "this recording can't take more" }, "Couldn't add itThis recording can't take any more. Start a new one."],
    ["one still written", null, { error: "invalid" as const, message: "busy" }, "Couldn't add itWait until its notes are written."],
  ])("refuses %s", async (_, file, refusal, text) => {
    if (refusal) fake.refuse("recordings.addFile", refusal);
    const page = await open(withKey(recording()));
    try {
      await page
        .locator("[data-add-file-input]")
        .setInputFiles(file ?? { name: "more.wav", mimeType: "audio/wav", buffer: Buffer.from(silentWav(500)) });
      await eventually(() => toastText(page, "recording-add-file")).toBe(text);
      expect(fake.log.filter((r) => r.method === "PUT")).toEqual([]);
      expect(calls("recordings.finishAddFile")).toEqual([]);
      if (!refusal) expect(calls("recordings.playbackKey")).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("says so when the storage refuses the bytes, and tells the service nothing arrived", async () => {
    const page = await open(withKey(recording()));
    fake.script("recordings.addFile", { answer: { url: `${fake.url}/storage/no-such-grant`, headers: { "content-type": "audio/wav" } } });
    try {
      await page.locator("[data-add-file-input]").setInputFiles({ name: "more.wav", mimeType: "audio/wav", buffer: Buffer.from(silentWav(500)) });
      await eventually(() => toastText(page, "recording-add-file")).toBe("Couldn't add itCheck the connection and try again.");
      expect(calls("recordings.finishAddFile")).toEqual([]);
      fake.problems.length = 0;
    } finally {
      await page.close();
    }
  });
});

describe("recording more", () => {
  it.each([
    ["while a recording runs here", "running=1", "ready" as const, "Finish the recording that's running first."],
    ["until the notes are written", "", "writing" as const, "Wait until its notes are written."],
  ])("is refused %s", async (_, query, status, text) => {
    const page = await open(recording({ status }), `live=1&${query}`);
    try {
      await choose(page, "recordMore");
      await eventually(() => toastText(page, "recording-record-more")).toBe(text);
      expect(await dialog(page).count()).toBe(0);
      expect(await page.evaluate(() => window.started)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("starts a run into the recording with the chosen source and opens the live page", async () => {
    const page = await open(recording(), "live=1");
    try {
      await choose(page, "recordMore");
      expect(plain(await dialog(page).textContent())).toContain("Record more?It goes on from where this recording ends.");
      expect(plain(await dialog(page).locator("[data-record-more-facts]").textContent())).toBe("Length so far20 min");
      await dialog(page).getByRole("radio").first().click();
      await dialog(page).getByRole("button", { name: "Record more" }).click();
      await eventually(() => path(page)).toBe("/app/record");
      expect(await page.evaluate(() => window.started)).toEqual([{ into: ID, meeting: false }]);
    } finally {
      await page.close();
    }
  });
});

describe("the workspace banner", () => {
  it("moves the recording to the suggested workspace and back", async () => {
    const page = await open(recording({ suggestedOrganizationId: ACME, placeName: "the Berlin office" }));
    try {
      const banner = page.locator("[data-workspace-banner]");
      await eventually(async () => plain(await banner.locator("p").textContent())).toBe(
        "Recorded in Personal. It looks like a Acme meeting: it was recorded at the Berlin office.",
      );
      expect(await banner.locator("b").allTextContents()).toEqual(["Personal", "Acme"]);
      if (shots) await page.screenshot({ path: join(shots, "recording-workspace-banner.png") });

      fake.refuse("recordings.move", { error: "forbidden", message: "Not allowed there" });
      await banner.getByRole("button", { name: "Move to Acme" }).click();
      await eventually(() => toastText(page, "recording-move")).toBe("Couldn't move it to AcmeNot allowed there");
      expect(await banner.getAttribute("data-workspace-banner")).toBe("suggested");

      fake.refuse("recordings.move", null);
      await banner.getByRole("button", { name: "Move to Acme" }).click();
      await eventually(async () => plain(await banner.locator("p").textContent())).toBe("Moved to Acme.");
      expect(fake.state.details.get(ID)!.organizationId).toBe(ACME);
      await banner.getByRole("button", { name: "Undo" }).click();
      await eventually(() => banner.count()).toBe(0);
      expect(calls("recordings.move")).toEqual([
        { id: ID, organizationId: ACME },
        { id: ID, organizationId: ACME },
        { id: ID, organizationId: null },
      ]);
      expect(fake.state.details.get(ID)!.organizationId).toBe(null);
      expect(fake.problems).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it("says where and when without a place, and Keep hides it without a call", async () => {
    const page = await open(recording({ suggestedOrganizationId: ACME }));
    try {
      const banner = page.locator("[data-workspace-banner]");
      await eventually(async () => plain(await banner.locator("p").textContent())).toBe(
        "Recorded in Personal. It looks like a Acme meeting: where and when it was recorded.",
      );
      await banner.getByRole("button", { name: "Keep" }).click();
      await eventually(() => banner.count()).toBe(0);
      expect(calls("recordings.move")).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("a move from the folder button's menu", () => {
  it("says where it went with Undo, and when a move or the move back fails", async () => {
    const page = await open(recording(), `org=${ACME}`);
    try {
      const toast = page.locator('[data-toast-id="recording-move"]');
      fake.refuse("recordings.move", { error: "forbidden", message: "Not allowed there" });
      await page.locator("[data-move-to] button").click();
      await eventually(() => toastText(page, "recording-move")).toBe("Couldn't move it to AcmeNot allowed there");
      fake.refuse("recordings.move", null);
      await page.locator("[data-move-to] button").click();
      await eventually(() => toastText(page, "recording-move")).toBe("Moved to AcmeUndo");
      expect(fake.state.details.get(ID)!.organizationId).toBe(ACME);
      fake.refuse("recordings.move", { error: "unavailable" });
      await toast.getByRole("button", { name: "Undo" }).click();
      await eventually(() => toastText(page, "recording-move")).toContain("Couldn't move it back");
      expect(calls("recordings.move")).toEqual([
        { id: ID, organizationId: ACME },
        { id: ID, organizationId: ACME },
        { id: ID, organizationId: null },
      ]);
    } finally {
      await page.close();
    }
  });
});

describe("the composer", () => {
  it("asks about this recording, then all recordings, in one chat, and clears the text", async () => {
    const page = await open(recording({ organizationId: ACME }), "store=1");
    try {
      const field = page.getByRole("textbox", { name: "Ask about this recording" });
      expect(plain(await field.getAttribute("placeholder"))).toBe("Ask about this recording");
      await field.fill("What did we decide?");
      await field.press("Enter");
      await eventually(() => field.inputValue()).toBe("");
      await page.getByRole("radio", { name: "All recordings" }).click();
      expect(plain(await field.getAttribute("placeholder"))).toBe("Ask about all your recordings");
      await field.fill("Which meetings ran long?");
      await page.getByRole("button", { name: "Ask", exact: true }).click();
      await eventually(() => field.inputValue()).toBe("");
      const asked = await page.evaluate(() => window.asked);
      expect(asked).toHaveLength(2);
      expect(asked[1]!.chatId).toBe(asked[0]!.chatId);
      expect(asked.map((a) => [a.text, a.options])).toEqual([
        ["What did we decide?", { scope: { organizationId: ACME, placeId: null }, dictated: false, recordingId: ID }],
        ["Which meetings ran long?", { scope: { organizationId: "all", placeId: null }, dictated: false }],
      ]);
    } finally {
      await page.close();
    }
  });

  it("does nothing without a chat store, keeping the text", async () => {
    const page = await open(recording());
    try {
      const field = page.getByRole("textbox", { name: "Ask about this recording" });
      await field.fill("Anything?");
      await field.press("Enter");
      await page.getByRole("button", { name: "Ask", exact: true }).click();
      expect(await field.inputValue()).toBe("Anything?");
      expect(await page.evaluate(() => window.asked)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe.runIf(shots)("screenshots", () => {
  it.each([
    ["light", "en"],
    ["dark", "en"],
    ["light", "fa"],
    ["dark", "fa"],
  ])("of the menu and the banner in %s, %s", async (theme, lang) => {
    const page = await open(recording({ suggestedOrganizationId: ACME, placeName: "Berlin", mergedFrom: 2 }), `live=1&store=1&theme=${theme}&lang=${lang}`);
    try {
      await page.locator("[data-workspace-banner]").waitFor();
      await page.locator("[data-more-menu] > button").click();
      await page.getByRole("menu").waitFor();
      await page.screenshot({ path: join(shots!, `recording-actions-${theme}-${lang}.png`) });
    } finally {
      await page.close();
    }
  });
});
