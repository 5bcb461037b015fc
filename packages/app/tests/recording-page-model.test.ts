import { describe, expect, it } from "vitest";
import { placeInRuns } from "../src/recordings/audio";
import { parseYourNotes, speakerCount } from "../src/recordings/page";
import {
  durationText,
  failureReason,
  freeMinutes,
  metaParts,
  newTodoIds,
  pictureFileName,
  pictureIsLarge,
  pictureLabel,
  stepStates,
  todoOffers,
  type ProgressInput,
  type UsageRow,
} from "../src/recordings/page-model";
import { cleanFocus } from "../src/recordings/summary";

// Thursday 15 January 2026, noon, local time.
const NOW = new Date(2026, 0, 15, 12, 0);
const format = {
  time: (d: Date) => `${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`,
  weekday: (d: Date) => ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"][d.getDay()]!,
  day: (d: Date, year: boolean) => `${d.getDate()}/${d.getMonth() + 1}${year ? `/${d.getFullYear()}` : ""}`,
};

describe("meta line", () => {
  it.each([
    ["today", new Date(2026, 0, 15, 9, 5), ["recordingPage.recordedToday", "9:05"]],
    ["yesterday", new Date(2026, 0, 14, 23, 59), ["recordingPage.recordedYesterday", "23:59"]],
    ["Monday of this week", new Date(2026, 0, 12, 8, 0), ["recordingPage.recordedOnWeekday", "Mon", "8:00"]],
    ["Sunday of last week", new Date(2026, 0, 11, 8, 0), ["recordingPage.recordedOn", "11/1", "8:00"]],
    ["last year", new Date(2025, 11, 31, 8, 0), ["recordingPage.recordedOn", "31/12/2025", "8:00"]],
  ])("%s", (_name, recordedAt, when) => {
    const parts = metaParts(recordedAt, NOW, 90 * 60_000, 3, format);
    expect(parts.map((p) => [p.key, ...p.args])).toEqual([when, ["recordings.hoursMinutes", 1, 30], ["recordingPage.speakerCount", 3]]);
  });

  it("leaves out an unknown date and no speakers", () => {
    expect(metaParts(null, NOW, 20_000, 0, format).map((p) => p.key)).toEqual(["recordings.underMinute"]);
    expect(metaParts(new Date(Number.NaN), NOW, 20_000, 0, format).map((p) => p.key)).toEqual(["recordings.underMinute"]);
  });

  it("counts voices once merges are followed, and not the unknown one", () => {
    const seg = (sp: number | null) => ({ s: 0, e: 1, sp, t: "x" });
    expect(speakerCount({ transcript: [seg(1), seg(2), seg(3), seg(null), seg(2)], merges: [{ from: 3, into: 1 }] })).toBe(2);
  });
});

describe("times", () => {
  it.each([
    [0, false, "0:00"],
    [59_999, false, "0:59"],
    [61_000, false, "1:01"],
    [3_600_000, false, "1:00:00"],
    [65_000, true, "0:01:05"],
    [-5, false, "0:00"],
  ])("%d ms (hours %s) is %s", (ms, long, text) => {
    expect(durationText(ms, long)).toBe(text);
  });

  it("places a time of the whole recording in its run, the end of the last run included", () => {
    const runs = [{ durationMs: 4000 }, { durationMs: 3000 }];
    expect(placeInRuns(0, runs)).toEqual({ index: 0, offsetMs: 0, withinMs: 0 });
    expect(placeInRuns(3999, runs)).toEqual({ index: 0, offsetMs: 0, withinMs: 3999 });
    expect(placeInRuns(4000, runs)).toEqual({ index: 1, offsetMs: 4000, withinMs: 0 });
    expect(placeInRuns(9000, runs)).toEqual({ index: 1, offsetMs: 4000, withinMs: 3000 });
    expect(placeInRuns(0, [])).toBeNull();
  });
});

describe("progress", () => {
  const p = (status: ProgressInput["status"], error: ProgressInput["error"] = null, notesFailed = false): ProgressInput => ({ status, error, notesFailed });
  it.each([
    ["recording", p("recording"), "running pending pending pending"],
    ["transcribing", p("transcribing"), "done running pending pending"],
    ["speakers", p("speakers"), "done done running pending"],
    ["writing", p("writing"), "done done done running"],
    ["ready", p("ready"), "done done done done"],
    ["notes failed", p("ready", null, true), "done done done failed"],
    ["transcription failed", p("failed", "transcribe_failed"), "done failed pending pending"],
    ["no audio", p("failed", "no_audio"), "failed pending pending pending"],
    ["over the limit", p("failed", "over_limit"), "failed pending pending pending"],
  ])("%s", (_name, input, states) => {
    expect(Object.values(stepStates(input)).join(" ")).toBe(states);
  });

  it.each([
    [p("ready", null, true), { key: "recordingPage.failNotes", retry: "notes" }],
    [p("failed", "transcribe_failed"), { key: "recordingPage.failTranscribe", retry: "transcribe" }],
    [p("failed", "over_limit"), { key: "recordingPage.failOverLimit", retry: null }],
    [p("failed", "no_audio"), { key: "recordingPage.failNoAudio", retry: null }],
    [p("writing"), null],
  ])("a failure gives its reason and retry: %o", (input, reason) => {
    expect(failureReason(input)).toEqual(reason);
  });
});

describe("pictures", () => {
  it("labels pictures and clips and names their files with colons made dashes", () => {
    expect(pictureLabel({ kind: "picture", atMs: 65_000, durationMs: 0 })).toEqual({ key: "recordingPage.pictureAt", args: ["1:05"] });
    expect(pictureLabel({ kind: "clip", atMs: 5_000, durationMs: 12_000 })).toEqual({ key: "recordingPage.clipFrom", args: ["0:05", "0:12"] });
    expect(pictureFileName("Clip from 1:05 · 0:12", "video/webm")).toBe("Clip from 1-05 · 0-12.webm");
    expect(pictureFileName("Picture at 1:05", "image/jpeg")).toBe("Picture at 1-05.jpg");
    expect(pictureFileName("Picture at 1:05", "image/webp")).toBe("Picture at 1-05.webp");
  });

  it("gives two by two cells to clips and every fifth item", () => {
    const kinds = ["picture", "picture", "clip", "picture", "picture", "picture"] as const;
    expect(kinds.map((kind, i) => pictureIsLarge({ kind }, i))).toEqual([true, false, true, false, false, true]);
  });
});

describe("notes and rewrite input", () => {
  it("reads the user's notes as timed lines; an untimed line joins the one before", () => {
    expect(parseYourNotes("0:05 Start\n1:02:03  Budget\nstill the budget\n\n12:00 End")).toEqual([
      { at: "0:05", text: "Start" },
      { at: "1:02:03", text: "Budget\nstill the budget" },
      { at: "12:00", text: "End" },
    ]);
    expect(parseYourNotes("no time here")).toEqual([{ at: null, text: "no time here" }]);
    expect(parseYourNotes("  \n")).toEqual([]);
  });

  it("makes white space single in a focus and keeps at most 300 characters", () => {
    expect(cleanFocus("  the   budget\n\tonly ")).toBe("the budget only");
    expect(cleanFocus(`${"a".repeat(299)}  b`)).toHaveLength(299);
    expect(cleanFocus("x".repeat(400))).toHaveLength(300);
  });
});

describe("minutes, rating and to-do offers", () => {
  const ORG = "0190a6c2-4b1e-7000-8000-00000000aa01";
  const row = (over: Partial<UsageRow>): UsageRow => ({ organizationId: null, plan: "free", limitMs: 60 * 60_000, usedMs: 0, boughtMs: 0, ...over });
  it.each([
    ["nothing used", [row({})], null, { left: 60, total: 60 }],
    ["bought time adds to the total", [row({ boughtMs: 30 * 60_000, usedMs: 10 * 60_000 })], null, { left: 80, total: 90 }],
    ["part minutes round down on both sides", [row({ limitMs: 60 * 60_000 + 59_999, usedMs: 60_001 })], null, { left: 59, total: 60 }],
    ["a second short of the last minute is 0 left", [row({ usedMs: 59 * 60_000 + 1 })], null, { left: 0, total: 60 }],
    ["over the limit shows 0 left, never less", [row({ usedMs: 75 * 60_000 })], null, { left: 0, total: 60 }],
    ["the recording's own workspace is read", [row({ usedMs: 60 * 60_000 }), row({ organizationId: ORG, usedMs: 0, limitMs: 120 * 60_000 })], ORG, { left: 120, total: 120 }],
    ["a paid plan shows no line", [row({ plan: "individual" })], null, null],
    ["an organization's plan shows no line", [row({ organizationId: ORG, plan: "organization" })], ORG, null],
    ["no row for the workspace shows no line", [row({ organizationId: ORG })], null, null],
  ] as const)("free minutes: %s", (_name, rows, org, expected) => {
    expect(freeMinutes(rows, org)).toEqual(expected);
  });

  const item = (todoId: string | null) => ({ text: "Send the deck", who: null, todoId });
  it.each([
    ["none", [], { addAll: null, inTodos: false }],
    ["one unlinked: its own Add only", [item(null)], { addAll: null, inTodos: false }],
    ["two unlinked among linked", [item(null), item("a"), item(null)], { addAll: [0, 2], inTodos: false }],
    ["all linked", [item("a"), item("b")], { addAll: null, inTodos: true }],
  ] as const)("to-do offers: %s", (_name, items, expected) => {
    expect(todoOffers(items)).toEqual(expected);
  });

  it("finds the to-dos made for the asked items only, not those linked before", () => {
    const before = [item(null), item("old"), item(null), item(null)];
    const after = [item("n0"), item("old"), item("n2"), item("n3")];
    expect(newTodoIds(before, after, [0, 1, 2])).toEqual(["n0", "n2"]);
    // an item the service did not link gives nothing
    expect(newTodoIds(before, [item(null), item("old"), item(null), item(null)], [0])).toEqual([]);
  });
});
