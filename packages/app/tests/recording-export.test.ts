// Exporting a recording: the remembered choices, the parts offered, the run against a scripted
// service on a clock that jumps instead of waiting, and the mail link of a draft.
import type { Clock } from "@zuvo/contract";
import { describe, expect, it } from "vitest";
import { type Answer, jumpingClock, scriptedMethods } from "./scripted-service";
import { chosenParts, offeredParts, parseChoices, parseReadingIn, togglePart, withReadingIn, type WrittenParts } from "../src/recordings/export/choices";
import { MAIL_LINK_MAX, mailLink } from "../src/recordings/export/mail";
import { plainName } from "../src/recordings/export/save";
import { EXPORT_LIMIT_MS, TRANSLATION_LIMIT_MS, runExport, type ExportClient, type ExportRequest } from "../src/recordings/export/run";

const ID = "0190a6c2-4b1e-7000-8000-000000000001";

/** A service whose methods answer from `answers` (a function gets the input and the clock's time); every call is logged. */
function service(clock: Clock, answers: Record<string, Answer>) {
  const { method, calls, of } = scriptedMethods(clock, answers);
  const client: ExportClient = {
    recordings: { exportText: method("exportText"), exportPdf: method("exportPdf"), exportSlides: method("exportSlides"), exportStatus: method("exportStatus") },
    translations: { list: method("list"), request: method("request") },
  };
  return { client, calls, of };
}

const request = (over: Partial<ExportRequest> = {}): ExportRequest => ({ id: ID, format: "pdf", parts: ["summary", "todos"], layout: "report", unbranded: false, ...over });

describe("remembered export choices", () => {
  it.each([
    ["a format that isn't offered (docx)", '{"format":"docx","layout":"band","unbranded":true}', { format: "pdf", layout: "band", unbranded: true }],
    ["unknown values everywhere", '{"format":1,"layout":"poster","unbranded":"yes","parts":[]}', { format: "pdf", layout: "report", unbranded: false, parts: {} }],
    ["text that isn't JSON", "{format", { format: "pdf", layout: "report", unbranded: false, parts: {} }],
    ["a JSON array", "[]", { format: "pdf", layout: "report", unbranded: false, parts: {} }],
    ["nothing stored", null, { format: "pdf", layout: "report", unbranded: false, parts: {} }],
    ["parts of an unknown format or part", '{"format":"csv","parts":{"docx":["summary"],"csv":["transcript","minutes","todos"]}}', { format: "csv", parts: { csv: ["todos", "transcript"] } }],
  ])("%s", (_name, stored, expected) => {
    expect(parseChoices(stored)).toMatchObject(expected);
  });
});

describe("the parts offered and ticked", () => {
  const written = (over: Partial<WrittenParts> = {}): WrittenParts => ({
    summaryMarkdown: "Summary",
    notesMarkdown: "Notes",
    actionItems: [{ text: "Send it" }],
    transcript: [{ s: 0 }],
    yourNotes: "",
    ...over,
  });

  it("CSV of a recording without a transcript offers only the to-dos; ticking nothing leaves nothing", () => {
    const offered = offeredParts(written({ transcript: [], liveTranscript: [] }));
    const choices = parseChoices(null);
    expect(chosenParts(choices, "csv", offered)).toEqual(["todos"]);
    expect(chosenParts(togglePart(choices, "csv", "todos", offered), "csv", offered)).toEqual([]);
  });

  it("live lines count as a transcript; blank notes and summary don't count", () => {
    expect(offeredParts(written({ transcript: [], liveTranscript: [{}], summaryMarkdown: "  ", notesMarkdown: null, actionItems: [], yourNotes: "0:12 mine" }))).toEqual(["transcript", "yourNotes"]);
  });

  it("a ticked part takes its place in the canonical order, per format", () => {
    const offered = offeredParts(written({ yourNotes: "mine" }));
    let choices = togglePart(parseChoices(null), "pdf", "yourNotes", offered);
    choices = togglePart(choices, "pdf", "transcript", offered);
    choices = togglePart(choices, "pdf", "summary", offered);
    expect(chosenParts(choices, "pdf", offered)).toEqual(["todos", "notes", "transcript", "yourNotes"]);
    expect(chosenParts(choices, "markdown", offered)).toEqual(["summary", "todos", "notes"]);
    // the stored form reads back the same
    expect(parseChoices(JSON.stringify(choices))).toEqual(choices);
  });
});

describe("making the file", () => {
  it.each([
    ["markdown", "text/markdown;charset=utf-8"],
    ["csv", "text/csv;charset=utf-8"],
  ] as const)("%s comes back as text at once, with its MIME type", async (format, mime) => {
    const clock = jumpingClock();
    const s = service(clock, { exportText: { text: "# Standup", filename: "Standup.md" } });
    expect(await runExport(s.client, request({ format }), { clock })).toEqual({ kind: "text", text: "# Standup", filename: "Standup.md", mime });
    expect(s.of("exportText")[0]!.input).toEqual({ id: ID, format, parts: ["summary", "todos"] });
  });

  it("a PDF job is looked at every 1.2 s until it is done, and a slide deck without a name gets the default one", async () => {
    const clock = jumpingClock();
    const done = (at: number) => (at >= 6000 ? { status: "done", url: "https://files.example/x", filename: "" } : { status: "running", url: null });
    const s = service(clock, { exportPdf: { jobId: "j1" }, exportSlides: { jobId: "j2" }, exportStatus: (_: unknown, at: number) => done(at) });
    expect(await runExport(s.client, request({ layout: "band", unbranded: true }), { clock })).toEqual({ kind: "file", url: "https://files.example/x", filename: "recording.pdf" });
    expect(s.of("exportPdf")[0]!.input).toEqual({ id: ID, parts: ["summary", "todos"], layout: "band", unbranded: true });
    expect(s.of("exportStatus").map((c) => c.at)).toEqual([1200, 2400, 3600, 4800, 6000]);
    clock.t = 0;
    expect(await runExport(s.client, request({ format: "powerpoint" }), { clock })).toMatchObject({ filename: "recording.pptx" });
    expect(s.of("exportSlides")[0]!.input).toEqual({ id: ID, parts: ["summary", "todos"] });
  });

  it("a job still running after 120 s ends as taking longer than usual, with no look past the limit", async () => {
    const clock = jumpingClock();
    const s = service(clock, { exportPdf: { jobId: "j1" }, exportStatus: { status: "running", url: null } });
    const result = await runExport(s.client, request(), { clock });
    expect(result).toEqual({ kind: "failed", failure: { title: "recordingExport.failedTitle", body: "recordingExport.slow" } });
    const looks = s.of("exportStatus");
    expect(looks).toHaveLength(100);
    expect(looks.at(-1)!.at).toBe(EXPORT_LIMIT_MS);
  });

  it.each([
    ["a failed job", { exportPdf: { jobId: "j" }, exportStatus: { status: "failed", url: null } }, { body: "recordingExport.tryAgainSoon" }],
    ["nothing written to export", { exportPdf: { error: "invalid", message: "parts: nothing to export" } }, { body: "recordingExport.nothingWritten" }],
    ["another refusal keeps its text", { exportPdf: { error: "forbidden", message: "Not your recording." } }, { text: "Not your recording." }],
    ["an unreachable service", { exportPdf: () => Promise.reject(new TypeError("fetch failed")) }, { body: "recordingExport.unreachable" }],
  ])("%s", async (_name, answers, failure) => {
    const clock = jumpingClock();
    const result = await runExport(service(clock, answers).client, request(), { clock });
    expect(result).toMatchObject({ kind: "failed", failure: { title: "recordingExport.failedTitle", ...failure } });
  });

  it("a cancelled run stops looking and answers cancelled", async () => {
    const clock = jumpingClock();
    const stop = new AbortController();
    const s = service(clock, {
      exportPdf: { jobId: "j" },
      exportStatus: (_: unknown, at: number) => {
        if (at < 3600) return { status: "running", url: null };
        // closed while this look was on its way: its answer is not used
        stop.abort();
        return { status: "done", url: "https://files.example/x" };
      },
    });
    expect(await runExport(s.client, request(), { clock, signal: stop.signal })).toEqual({ kind: "cancelled" });
    expect(s.of("exportStatus")).toHaveLength(3);
  });
});

describe("translating first", () => {
  const info = (status: string, readable: boolean) => ({ language: "de", status, progress: 0, readable, stale: false, updatedAt: new Date(0) });

  it("asks once for a missing translation, looks every 2 s, and exports in it once readable", async () => {
    const clock = jumpingClock();
    const s = service(clock, {
      list: (_: unknown, at: number) => (at === 0 ? [] : [info(at >= 6000 ? "ready" : "working", at >= 6000)]),
      request: info("queued", false),
      exportText: { text: "# Besprechung", filename: "Besprechung.md" },
    });
    const steps: string[] = [];
    const result = await runExport(s.client, request({ format: "markdown", language: "de", languageName: "German" }), { clock, onStep: (step) => steps.push(step) });
    expect(result).toMatchObject({ kind: "text", text: "# Besprechung" });
    expect(s.of("request").map((c) => c.input)).toEqual([{ recordingId: ID, language: "de" }]);
    expect(s.of("list").map((c) => c.at)).toEqual([0, 2000, 4000, 6000]);
    expect(s.of("exportText")[0]!.input).toMatchObject({ language: "de" });
    expect(steps).toEqual(["translating"]);
  });

  it("gives up when it is never readable within 600 s", async () => {
    const clock = jumpingClock();
    const s = service(clock, { list: [info("working", false)], exportPdf: { jobId: "j" } });
    const result = await runExport(s.client, request({ language: "de", languageName: "German" }), { clock });
    expect(result).toMatchObject({ kind: "failed", failure: { body: "recordingExport.slow" } });
    expect(s.of("list").at(-1)!.at).toBeLessThanOrEqual(TRANSLATION_LIMIT_MS);
    // looks at 0, 2, …, 600 s
    expect(s.of("list")).toHaveLength(TRANSLATION_LIMIT_MS / 2000 + 1);
    expect(s.of("request")).toHaveLength(0);
    expect(s.of("exportPdf")).toHaveLength(0);
  });

  it("a translation that fails after it was asked for is not asked for again", async () => {
    const clock = jumpingClock();
    const s = service(clock, { list: [info("failed", false)], request: info("queued", false) });
    const result = await runExport(s.client, request({ language: "de", languageName: "German" }), { clock });
    expect(result).toMatchObject({ kind: "failed", failure: { body: "recordingExport.translateFailed", args: ["German"] } });
    expect(s.of("request")).toHaveLength(1);
  });

  it.each([
    ["rate", "recordingExport.translateRate"],
    ["limit", "recordingExport.translateLimit"],
    ["invalid", "recordingExport.translateNotReady"],
    ["unavailable", "recordingExport.translateFailed"],
  ])("a %s refusal to translate", async (error, body) => {
    const clock = jumpingClock();
    const s = service(clock, { list: [], request: { error } });
    expect(await runExport(s.client, request({ language: "de", languageName: "German" }), { clock })).toMatchObject({ kind: "failed", failure: { body } });
  });
});

describe("the mail link of a draft", () => {
  const decoded = (url: string) => new URL(url).searchParams;

  it.each([
    ["plain words", "Weekly sync", "Hi all,\nthanks.", "mailto:?subject=Weekly%20sync&body=Hi%20all%2C%0D%0Athanks."],
    ["a title that tries to add recipients", "Plan&bcc=eve@example.com", "x", "mailto:?subject=Plan%26bcc%3Deve%40example.com&body=x"],
    ["a body that tries to add a header", "Plan", "ok&cc=eve@example.com\r\nmore", "mailto:?subject=Plan&body=ok%26cc%3Deve%40example.com%0D%0Amore"],
    ["a line break in the subject", "Plan\r\nBcc: eve@example.com", "x", "mailto:?subject=Plan%20Bcc%3A%20eve%40example.com&body=x"],
    ["Persian, a hash and a question mark", "جلسه #2?", "بله", `mailto:?subject=${encodeURIComponent("جلسه #2?")}&body=${encodeURIComponent("بله")}`],
  ])("%s", (_name, subject, body, url) => {
    const link = mailLink(subject, body);
    expect(link).toEqual({ url, bodyLeftOut: false });
    const params = decoded(link.url);
    expect([...params.keys()]).toEqual(["subject", "body"]);
  });

  it("a 2,000-character body leaves the link with only the subject", () => {
    const link = mailLink("Launch & bcc", "a".repeat(2_000));
    expect(link).toEqual({ url: "mailto:?subject=Launch%20%26%20bcc", bodyLeftOut: true });
  });

  it("the limit counts the encoded link, not the raw text", () => {
    // 600 Persian letters are 600 characters but 3,600 once encoded
    expect(mailLink("s", "ب".repeat(600)).bodyLeftOut).toBe(true);
    const head = "mailto:?subject=s&body=".length;
    expect(mailLink("s", "a".repeat(MAIL_LINK_MAX - head))).toMatchObject({ bodyLeftOut: false });
    expect(mailLink("s", "a".repeat(MAIL_LINK_MAX - head + 1))).toMatchObject({ bodyLeftOut: true });
    // a line break is two encoded characters more than it looks
    expect(mailLink("s", `${"a".repeat(MAIL_LINK_MAX - head - 5)}\n`)).toMatchObject({ bodyLeftOut: true });
  });
});

describe("the reading language per recording", () => {
  it("keeps the 200 newest, dropping the oldest first, and a changed one becomes the newest", () => {
    let map: Record<string, string> = {};
    for (let i = 0; i < 200; i++) map = withReadingIn(map, `rec-${i}`, "de");
    map = withReadingIn(map, "rec-0", "fr");
    map = withReadingIn(map, "rec-200", "es");
    expect(Object.keys(map)).toHaveLength(200);
    expect(map["rec-1"]).toBeUndefined();
    expect(map["rec-0"]).toBe("fr");
    expect(Object.keys(map).at(-1)).toBe("rec-200");
    expect(withReadingIn(map, "rec-0", null)["rec-0"]).toBeUndefined();
  });

  it.each([["{"], ["[1]"], ['{"a":1,"b":"de"}']])("reads %s without failing", (text) => {
    expect(parseReadingIn(text)).toEqual(text === '{"a":1,"b":"de"}' ? { b: "de" } : {});
  });
});

describe("the name a made file is saved under", () => {
  it.each([
    ["Launch.md", "Launch.md"],
    ["../x", "x"],
    ["..\\..\\Windows\\x.pdf", "x.pdf"],
    ["/etc/passwd", "passwd"],
    ["../", "recording"],
    ["..", "recording"],
    [".hidden.csv", "hidden.csv"],
  ])("%s is saved as %s", (given, name) => {
    expect(plainName(given)).toBe(name);
  });
});
