// The home screen's rules: greeting hours, the suggestions' windows and sort, the paused verdict
// and the timer of recordings made elsewhere, the ask scope and the dictated field.
import { describe, expect, it } from "vitest";
import { translatorFor } from "../src/index";
import {
  arrivalMotion,
  askScope,
  dictatedField,
  dictationLimitMs,
  elsewhereItems,
  elsewhereSeconds,
  firstName,
  sortTodos,
  suggestionsFor,
  type LiveElsewhereItem,
  type LiveItemIn,
  type SuggestionEvent,
  type SuggestionTodo,
} from "../src/home/logic";

const t = translatorFor("en");
const plain = (s: string) => s.replace(/\u00a0/g, " ");

describe("greeting", () => {
  it.each([
    [4, "Good evening, Sam"],
    [5, "Good morning, Sam"],
    [11, "Good morning, Sam"],
    [12, "Good afternoon, Sam"],
    [16, "Good afternoon, Sam"],
    [17, "Good evening, Sam"],
    [0, "Good evening, Sam"],
  ])("at %i h says %s", (hour, text) => {
    expect(plain(t("home.greeting", hour, firstName("  Sam  Lee ")))).toBe(text);
  });

  it("leaves the name out when there is none", () => {
    expect(firstName("   ")).toBeNull();
    expect(plain(t("home.greeting", 9, firstName(null)))).toBe("Good morning");
  });
});

const NOW = new Date(2026, 2, 2, 12, 0, 0); // a Monday, local noon
const ev = (id: string, over: Partial<SuggestionEvent> = {}): SuggestionEvent => ({ id, title: id, day: "2026-03-02", start: null, suggested: false, ...over });
const todo = (id: string, over: Partial<SuggestionTodo> = {}): SuggestionTodo => ({ id, title: id, due: null, done: false, order: 0, recordingId: `rec-${id}`, ...over });
const texts = (events: SuggestionEvent[], todos: SuggestionTodo[] = [], now = NOW) => suggestionsFor(events, todos, now, t).map((s) => [s.kind, plain(s.text)]);

describe("suggestions", () => {
  it.each([
    ["13:00", [["record", "Sync starts in 60 minutes. Record it?"]]],
    ["13:01", [["ask", "Brief me for today's Sync: everything said about it so far"]]],
    ["12:01", [["record", "Sync starts in 1 minute. Record it?"]]],
    ["12:00", [["record", "Sync is on now. Record it?"]]],
    ["11:45", [["record", "Sync is on now. Record it?"]]],
    // started 16 minutes ago: neither to record nor to prepare for
    ["11:44", []],
  ])("an event at %s", (start, want) => {
    expect(texts([ev("Sync", { start })])).toEqual(want);
  });

  it("sorts by day then start (no start counts as 00:00), skips suggested events and names the later day", () => {
    const events = [
      ev("Friday", { day: "2026-03-06", start: "09:00" }),
      ev("Offered", { start: "12:30", suggested: true }),
      ev("Tomorrow late", { day: "2026-03-03", start: "18:00" }),
      ev("Tomorrow all day", { day: "2026-03-03" }),
      ev("Soon", { start: "12:20" }),
    ];
    expect(texts(events)).toEqual([
      ["record", "Soon starts in 20 minutes. Record it?"],
      ["ask", "Brief me for tomorrow's Tomorrow all day: everything said about it so far"],
    ]);
    expect(texts([ev("Friday", { day: "2026-03-06", start: "09:00" })])).toEqual([["ask", "Brief me for Friday's Friday: everything said about it so far"]]);
    expect(texts([ev("Planning", { day: "2026-03-09", start: "09:00" })])).toEqual([["ask", "Brief me for the Planning on 9 March: everything said about it so far"]]);
  });

  it("takes the first open to-do tied to a recording; undated ones sort after every date, by order", () => {
    const todos = [
      todo("undated late", { order: 2 }),
      todo("undated first", { order: 1 }),
      todo("far", { due: "2099-01-01" }),
      todo("done", { due: "2026-03-01", done: true }),
      todo("loose", { due: "2026-03-01", recordingId: null }),
    ];
    expect(sortTodos(todos).map((x) => x.id)).toEqual(["far", "undated first", "undated late"]);
    const [first] = suggestionsFor([], todos, NOW, t);
    expect({ ...first, text: plain(first!.text) }).toEqual({ kind: "open", icon: "todo", text: "far, due 1 Jan", recordingId: "rec-far" });
  });

  it.each([
    [null, "Report"],
    ["2026-03-01", "Report, overdue"],
    ["2026-03-02", "Report, due today"],
    ["2026-03-03", "Report, due tomorrow"],
    ["2026-03-08", "Report, due Sunday"],
    ["2026-03-09", "Report, due 9 Mar"],
  ])("a to-do due %s reads %s", (due, text) => {
    expect(texts([], [todo("Report", { due })])).toEqual([["open", text]]);
  });
});

describe("recordings made elsewhere", () => {
  const row = (durationMs: number, heardAt: number, over: Partial<LiveItemIn> = {}): LiveItemIn => ({
    id: "r1",
    title: "Standup",
    durationMs,
    recordingOn: { deviceId: "DEV-OTHER", device: "Laptop", heardAt: new Date(heardAt) },
    ...over,
  });
  const own = { recordingId: "mine", deviceId: "dev-here" };

  it("infers a pause between polls and resumes when the duration grows", () => {
    let items: LiveElsewhereItem[] = [];
    const verdicts: boolean[] = [];
    for (const [duration, heard] of [
      [10_000, 1_000], // first sighting: running
      [10_000, 1_000], // nothing new: the verdict stands
      [10_000, 6_000], // heard later, no longer: paused
      [10_000, 6_000], // the verdict stands
      [15_000, 11_000], // grown: running again
    ] as const) {
      items = elsewhereItems([row(duration, heard)], items, own);
      verdicts.push(items[0]!.paused);
    }
    expect(verdicts).toEqual([false, false, true, true, false]);
  });

  it("keeps only others' recordings on other devices", () => {
    const answer = [
      row(1, 1, { id: "mine" }),
      row(1, 1, { id: "here", recordingOn: { deviceId: "DEV-HERE", device: null, heardAt: new Date(1) } }),
      row(1, 1, { id: "nowhere", recordingOn: null }),
      row(1, 1, { id: "there" }),
    ];
    expect(elsewhereItems(answer, [], own).map((i) => i.id)).toEqual(["there"]);
  });

  it("counts time since heard only while running, and never below zero when our clock is behind", () => {
    const item = { durationMs: 61_500, heardAt: 100_000, paused: false };
    expect(elsewhereSeconds(item, 102_000)).toBe(63);
    expect(elsewhereSeconds({ ...item, paused: true }, 102_000)).toBe(61);
    expect(elsewhereSeconds(item, 40_000)).toBe(61);
  });
});

describe("ask box", () => {
  it.each([
    ["all", "any", { organizationId: "all", placeId: null }],
    ["personal", "p1", { organizationId: null, placeId: "p1" }],
    ["org-1", "any", { organizationId: "org-1", placeId: null }],
  ])("scope %s / %s", (about, place, want) => {
    expect(askScope(about, place)).toEqual(want);
  });

  it.each([
    ["", " hello", " wor", "hello wor"],
    ["Summarise", "the call", "", "Summarise the call"],
    ["Line\n", "next", " tail", "Line\nnext tail"],
  ])("the field after %j with kept %j and tail %j", (before, kept, tail, want) => {
    expect(dictatedField(before, kept, tail)).toBe(want);
  });

  it("lets a dictation run for the key's allowance, at most five minutes", () => {
    expect([dictationLimitMs(42), dictationLimitMs(300), dictationLimitMs(18_000)]).toEqual([42_000, 300_000, 300_000]);
  });
});

describe("arrival from the welcome screen", () => {
  const at = 10_000;
  it.each([
    ["greeting", at, { delay: 800, from: "translateY(-16px) scale(0.96)" }],
    ["firstRun", at, { delay: 1_050, from: "translateY(18px)" }],
    ["askBox", at, { delay: 1_200, from: "translateY(18px)" }],
    // drawn late: what already passed of the wait is taken off, never below 0
    ["askBox", at + 1_000, { delay: 200, from: "translateY(18px)" }],
    ["greeting", at + 5_000, { delay: 0, from: "translateY(-16px) scale(0.96)" }],
  ] as const)("%s drawn at %i ms", (block, now, expected) => {
    expect(arrivalMotion(block, { at, now: false }, now, false)).toEqual({ ...expected, duration: 900, blur: true, easing: "cubic-bezier(0.22, 1, 0.36, 1)" });
  });

  it("no hand-over or a landing at once shows the blocks as they are; reduced motion fades them in 300 ms", () => {
    expect(arrivalMotion("greeting", null, 0, false)).toBeNull();
    expect(arrivalMotion("askBox", { at, now: true }, at, false)).toBeNull();
    expect(arrivalMotion("askBox", { at, now: false }, at, true)).toEqual({ delay: 0, duration: 300, from: "none", blur: false, easing: "ease-out" });
  });
});
