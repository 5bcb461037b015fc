// Exporting a recording and drafting its follow-up email in Chromium, on the recording page inside
// the application frame, against the fake service on loopback (which checks every call against the
// contract): a Markdown file and a PDF made in German after the translation is asked for, the
// stored choices, a refusal shown in the dialog, the follow-up's mail link, send and delivery, and
// the share link with its people, its languages and its end.
import type { RecordingDetail } from "@zuvo/contract";
import { recordingDetail, type FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { bridgeStubScript, type PageRig } from "../src/index";
import { useFixtureRig } from "./fixture-rig";
import { eventually, plain, rpcInputs } from "./shown";

const ID = "0190a6c2-4b1e-7000-8000-00000000ab11";
let rig: PageRig;
let fake: FakeService;
useFixtureRig("export", (started) => ({ rig, fake } = started));
beforeEach(() => {
  fake.state.details.clear();
  const made = fake.state.exports;
  made.texts.clear();
  made.files.clear();
  made.jobs.clear();
  made.translations.clear();
  made.sends = [];
  made.looksBeforeDone = 1;
  made.delivery = { state: "delivered", reason: null };
  made.shares.clear();
  made.accounts = [{ userId: "0190a6c2-4b1e-7000-8000-00000000ee01", name: "Ana", email: "ana@example.com" }];
  fake.state.profile.email = "test@example.com";
});

function recording(more: Partial<RecordingDetail> = {}): RecordingDetail {
  return recordingDetail({
    id: ID,
    title: "Launch & bcc=eve@example.com",
    durationMs: 60_000,
    transcript: [{ s: 0, e: 6000, sp: 1, t: "Shall we start?" }],
    summaryMarkdown: "We agreed on **March** for the launch.",
    notesMarkdown: "## Decisions\n\n- Launch in March",
    ...more,
  });
}

async function open(detail: RecordingDetail, stored?: string): Promise<Page> {
  fake.state.details.set(detail.id, structuredClone(detail));
  const page = await rig.browser.page();
  await page.addInitScript(bridgeStubScript({}));
  // pages of one run share the origin's storage: each test starts from what it stores itself
  await page.addInitScript((value) => (value === null ? localStorage.removeItem("zuvo:export") : localStorage.setItem("zuvo:export", value)), stored ?? null);
  await page.goto(`${rig.origin}/export.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(`/app/recordings/${ID}`)}`);
  await page.locator(`main [data-recording-page="${ID}"]`).waitFor();
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);
const saved = (page: Page) => page.evaluate(() => window.__exportSaved.map((f) => ({ name: f.name, type: f.type, bytes: atob(f.base64) })));
const toasts = async (page: Page) => (await page.locator("[data-toast-id]").allTextContents()).map(plain);
const dialog = (page: Page) => page.locator("[data-export-dialog]");

describe("export", () => {
  it("opens with PDF even when a stored docx was the last choice, saves Markdown as the service made it, and remembers the choices", async () => {
    fake.state.exports.texts.set("markdown", { text: "# Launch\n\nWe agreed on March.\n", filename: "../Launch.md" });
    const page = await open(recording(), JSON.stringify({ format: "docx", layout: "band", parts: { markdown: ["notes"] } }));
    try {
      await page.locator("[data-export-button]").click();
      await expect.poll(() => dialog(page).locator('[data-export-format="pdf"]').getAttribute("aria-checked")).toBe("true");
      expect(await dialog(page).locator('[data-export-layout="band"]').getAttribute("aria-checked")).toBe("true");
      // no to-dos and no notes of the user's own: those parts aren't offered
      expect(await dialog(page).locator("[data-export-part]").evaluateAll((els) => els.map((e) => e.getAttribute("data-export-part")))).toEqual(["summary", "notes", "transcript"]);

      await dialog(page).locator('[data-export-format="markdown"]').click();
      expect(plain(await dialog(page).locator("[data-export-hint]").textContent())).toBe("Plain text with headings, for notes apps and editors.");
      await dialog(page).locator('[data-export-part="summary"]').check();
      await dialog(page).locator("[data-export-start]").click();
      // the service's "../Launch.md" is saved under its plain name
      await eventually(() => saved(page)).toEqual([{ name: "Launch.md", type: "text/markdown;charset=utf-8", bytes: "# Launch\n\nWe agreed on March.\n" }]);
      await eventually(() => toasts(page)).toContainEqual(expect.stringContaining("Saved Launch.md"));
      await dialog(page).waitFor({ state: "detached" });
      expect(calls("recordings.exportText")).toEqual([{ id: ID, format: "markdown", parts: ["summary", "notes"] }]);
      const stored = JSON.parse((await page.evaluate(() => localStorage.getItem("zuvo:export")))!);
      expect(stored).toEqual({ format: "markdown", layout: "band", parts: { markdown: ["summary", "notes"] }, unbranded: false });

      // the next time it opens it is PDF again; ticking every part off disables "Export"
      await page.locator("[data-export-button]").click();
      expect(await dialog(page).locator('[data-export-format="pdf"]').getAttribute("aria-checked")).toBe("true");
      for (const part of ["summary", "notes"]) await dialog(page).locator(`[data-export-part="${part}"]`).uncheck();
      await expect.poll(() => dialog(page).locator("[data-export-start]").isDisabled()).toBe(true);
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });

  it("asks for the German translation once, waits until it is readable, then saves the PDF the job made", async () => {
    const pdf = Buffer.from("%PDF-1.7\n% fake but byte-exact \u00e4\n%%EOF\n", "latin1");
    fake.state.exports.files.set("pdf", { bytes: pdf, filename: "Launch (Deutsch).pdf" });
    fake.state.exports.looksBeforeDone = 2;
    const page = await open(recording());
    try {
      await page.locator("[data-export-button]").click();
      await dialog(page).locator("[data-export-language]").selectOption("de");
      await dialog(page).locator("[data-export-start]").click();
      await dialog(page).getByText("Translating it first…").waitFor();
      expect(plain(await dialog(page).locator("[data-export-start]").textContent())).toBe("Making the file…");
      await eventually(() => saved(page)).toHaveLength(1);
      const [file] = await saved(page);
      expect(file!.name).toBe("Launch (Deutsch).pdf");
      expect(Buffer.from(file!.bytes, "latin1").equals(pdf)).toBe(true);
      expect(calls("translations.request")).toEqual([{ recordingId: ID, language: "de" }]);
      expect(calls("translations.list").length).toBeGreaterThanOrEqual(2);
      expect(calls("recordings.exportPdf")).toEqual([{ id: ID, parts: ["summary", "notes"], layout: "report", language: "de" }]);
      expect(calls("recordings.exportStatus")).toHaveLength(3);
      await eventually(() => toasts(page)).toContainEqual(expect.stringContaining("Saved Launch (Deutsch).pdf"));
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });

  it("shows a refusal inside the dialog and saves nothing", async () => {
    fake.script("recordings.exportText", { answer: { error: "invalid", message: "parts: nothing to export" } });
    const page = await open(recording());
    try {
      await page.locator("[data-export-button]").click();
      await dialog(page).locator('[data-export-format="csv"]').click();
      await dialog(page).locator("[data-export-start]").click();
      await expect.poll(async () => (await dialog(page).locator("[data-export-failure]").innerText()).split(/\n+/).map(plain)).toEqual(["Couldn't make the file", "Tick something that's written already."]);
      expect(await saved(page)).toEqual([]);
      expect(calls("recordings.exportText")).toEqual([{ id: ID, format: "csv", parts: ["transcript"] }]);
    } finally {
      await page.close();
    }
  });
});

describe("follow-up email", () => {
  const openFollowUp = async (page: Page) => {
    await page.locator("[data-more-menu] > button").click();
    await page.locator('[data-more-entry="followUp"]').click();
    const panel = page.locator("[data-follow-up-dialog]");
    await panel.locator("[data-follow-up-subject]").waitFor();
    return panel;
  };

  it("opens the mail program with subject and body encoded, sends it to the user and reports it delivered", async () => {
    const page = await open(recording());
    try {
      const panel = await openFollowUp(page);
      expect(await panel.locator("[data-follow-up-subject]").inputValue()).toBe("Follow-up: Launch & bcc=eve@example.com");
      await panel.locator("[data-follow-up-body]").fill("Thanks all.\nNext: launch&cc=mallory@example.com");
      await panel.locator("[data-follow-up-mail]").click();
      const [url] = await page.evaluate(() => window.__opened);
      expect(url).toBe(
        "mailto:?subject=Follow-up%3A%20Launch%20%26%20bcc%3Deve%40example.com&body=Thanks%20all.%0D%0ANext%3A%20launch%26cc%3Dmallory%40example.com",
      );
      const link = new URL(url!);
      expect([...link.searchParams.keys()]).toEqual(["subject", "body"]);

      await panel.locator("[data-follow-up-subject]").fill("  Launch follow-up  ");
      await panel.locator("[data-follow-up-send]").click();
      await panel.locator('[data-follow-up-state="pending"]').getByText("On its way to test@example.com").waitFor();
      // the first look, 4 s after the send, finds it delivered
      await panel.locator('[data-follow-up-state="delivered"]').getByText("Delivered to test@example.com").waitFor({ timeout: 30_000 });
      expect(fake.state.exports.sends).toEqual([{ id: ID, subject: "Launch follow-up", body: "Thanks all.\nNext: launch&cc=mallory@example.com", sendId: "send_1" }]);
      expect(calls("recordings.followUpDelivery")).toEqual([{ id: ID, sendId: "send_1" }]);

      // closing with edits asks first
      await panel.locator("[data-panel-close]").click();
      await page.getByRole("alertdialog").getByText("Discard your changes?").waitFor();
      await page.getByRole("alertdialog").getByRole("button", { name: "Discard" }).click();
      await panel.waitFor({ state: "detached" });
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });

  it("a draft too long for a mail link opens one with the subject only", async () => {
    const page = await open(recording());
    try {
      const panel = await openFollowUp(page);
      await panel.locator("[data-follow-up-body]").fill("x".repeat(2_000));
      await panel.locator("[data-follow-up-mail]").click();
      // the link opens once the draft is on the clipboard
      await expect.poll(() => page.evaluate(() => window.__opened)).toEqual(["mailto:?subject=Follow-up%3A%20Launch%20%26%20bcc%3Deve%40example.com"]);
      await panel.locator("[data-follow-up-mail-note]").getByText("The draft is long for a mail link, so it's copied: paste it into the email.").waitFor();
    } finally {
      await page.close();
    }
  });

  it("opens from the summary's tools, like the export", async () => {
    const page = await open(recording());
    try {
      const tools = page.locator("[data-summary-tools]");
      await tools.getByRole("button", { name: "Export" }).click();
      await dialog(page).waitFor();
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });
      await tools.getByRole("button", { name: "Follow-up email" }).click();
      const panel = page.locator("[data-follow-up-dialog]");
      expect(await panel.locator("[data-follow-up-subject]").inputValue()).toBe("Follow-up: Launch & bcc=eve@example.com");
      // (the fixture's strict mode runs the dialog's first draft twice)
      expect(new Set(calls("recordings.followUp").map((c) => JSON.stringify(c)))).toEqual(new Set([JSON.stringify({ id: ID })]));
    } finally {
      await page.close();
    }
  });

  it("says when the notes are being written again, then that they changed since the draft, and drafts again", async () => {
    const page = await open(recording());
    try {
      // a rewrite of the summary has the page read the recording again while it waits
      await page.locator("[data-summary-tools]").getByRole("button", { name: "Rewrite" }).click();
      await page.getByRole("menuitem", { name: "Shorter" }).click();
      await page.locator("[data-rewriting]").waitFor();
      const panel = await openFollowUp(page);
      const standing = panel.locator("[data-follow-up-standing]");
      expect(await standing.count()).toBe(0);

      const detail = fake.state.details.get(ID)!;
      detail.status = "writing";
      await standing.getByText("The notes are being written again.").waitFor({ timeout: 30_000 });
      expect(await standing.getByRole("button").count()).toBe(0);

      Object.assign(detail, { status: "ready", summaryMarkdown: "We agreed on **April** for the launch." });
      await standing.getByText("The notes changed since this draft.").waitFor({ timeout: 30_000 });
      const drafts = calls("recordings.followUp").length;
      await standing.getByRole("button", { name: "Draft again" }).click();
      await expect.poll(() => panel.locator("[data-follow-up-body]").inputValue(), { timeout: 30_000 }).toContain("April");
      expect(await standing.count()).toBe(0);
      expect(calls("recordings.followUp").slice(drafts)).toEqual([{ id: ID }]);
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });

  it("is offered once the summary is written, and says so before", async () => {
    const page = await open(recording({ summaryMarkdown: null, status: "writing" }));
    try {
      await page.locator("[data-more-menu] > button").click();
      const entry = page.locator('[data-more-entry="followUp"]');
      expect(await entry.getAttribute("aria-disabled")).toBe("true");
      expect(plain(await entry.getAttribute("title"))).toBe("After the notes are written");
      await entry.click({ force: true });
      expect(await page.locator("[data-follow-up-dialog]").count()).toBe(0);
      expect(calls("recordings.followUp")).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("share", () => {
  it("makes the link, adds and removes people on a private link, and stops sharing", async () => {
    const page = await open(recording());
    try {
      await page.locator("[data-share-button]").click();
      const panel = page.locator("[data-share-dialog]");
      await panel.locator("[data-share-url]").waitFor();
      const first = await panel.locator("[data-share-url]").inputValue();
      expect(first).toMatch(/^https:\/\/zuvo\.example\/s\/[0-9A-Za-z]{22}$/);
      // (the fixture's strict mode mounts the dialog twice, so it may ask twice)
      expect(new Set(calls("shares.get").map((c) => JSON.stringify(c)))).toEqual(new Set([JSON.stringify({ recordingId: ID })]));
      expect(calls("shares.create").length).toBeGreaterThanOrEqual(1);

      await panel.locator('[data-share-access="private"]').click();
      await panel.locator("[data-share-email]").waitFor();
      const shareId = fake.state.exports.shares.get(ID)!.id;
      await eventually(() => calls("shares.setAccess")).toEqual([{ id: shareId, access: "private" }]);

      const add = async (email: string) => {
        await panel.locator("[data-share-email]").fill(email);
        await panel.getByRole("button", { name: "Add", exact: true }).click();
      };
      await add("Ana@Example.com");
      await eventually(() => toasts(page)).toContainEqual(expect.stringContaining("Ana can open it now"));
      await panel.locator('[data-share-person="ana@example.com"]').waitFor();
      // a second time: said in the dialog, without a call or a toast
      await add(" ana@example.com ");
      await eventually(async () => plain(await panel.locator("[data-share-note]").textContent())).toBe("Ana can already open it.");
      expect(calls("shares.add")).toHaveLength(1);
      await add("nobody@example.com");
      await eventually(async () => plain(await panel.locator("[data-share-note]").textContent())).toBe("No one with that email uses Zuvo.");
      await add("test@example.com");
      await eventually(async () => plain(await panel.locator("[data-share-note]").textContent())).toBe("That's your own email.");

      // removing someone gives the link a new address
      await panel.getByRole("button", { name: /^Remove\sAna$/ }).click();
      await eventually(() => panel.locator("[data-share-person]").count()).toBe(0);
      expect(await panel.locator("[data-share-url]").inputValue()).not.toBe(first);

      await panel.locator("[data-share-stop]").click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Stop sharing" }).click();
      await panel.waitFor({ state: "detached" });
      await eventually(() => toasts(page)).toContainEqual(expect.stringContaining("Sharing stopped"));
      expect(fake.state.exports.shares.has(ID)).toBe(false);
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });

  it("adds a language the link offers, shows it translating until it is ready, and removes it", async () => {
    fake.state.exports.translationLooks = 1;
    const page = await open(recording());
    try {
      await page.locator("[data-share-button]").click();
      const panel = page.locator("[data-share-dialog]");
      await panel.locator('[data-share-tab="languages"]').click();
      await panel.locator("[data-share-add-language]").selectOption("de");
      const row = panel.locator('[data-share-language="de"]');
      await row.waitFor();
      // looked at again after 3 s: ready, no longer translating
      await eventually(async () => plain(await row.textContent())).toBe("GermanRemove German");
      await row.getByRole("button", { name: /^Remove\sGerman$/ }).click();
      await eventually(() => toasts(page)).toContainEqual(expect.stringContaining("German removed"));
      await row.waitFor({ state: "detached" });
      expect(calls("translations.request")).toEqual([{ recordingId: ID, language: "de" }]);
      expect(calls("translations.remove")).toEqual([{ recordingId: ID, language: "de" }]);
    } finally {
      await page.close();
    }
    expect(fake.problems).toEqual([]);
  });
});
