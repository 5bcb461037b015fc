import { describe, expect, it, vi } from "vitest";
import { clashOf, clickedHour, endAfterStartChange, layoutDay, movedEnd, spanOf, suggestionRange, weekDays } from "../src/calendar/layout";
import { locate, parseTags, radiusChoices } from "../src/places/model";
import { groupOf, groupOpen, sortDone } from "../src/todos/groups";

const ev = (start: string | null, end: string | null, title = `${start}-${end}`) => ({ title, start, end });

describe("week grid", () => {
  it("puts 10-11, 10:30-11:30 and 11-12 in two lanes, the third back in the first, each half wide", () => {
    const placed = layoutDay([ev("11:00", "12:00", "c"), ev("10:30", "11:30", "b"), ev("10:00", "11:00", "a")]);
    expect(placed.map((p) => [p.event.title, p.lane, p.lanes])).toEqual([
      ["a", 0, 2],
      ["b", 1, 2],
      ["c", 0, 2],
    ]);
  });

  it("gives the longer of two events starting together the first lane, and starts a new cluster after a gap", () => {
    const placed = layoutDay([ev("09:00", "09:30", "short"), ev("09:00", "10:00", "long"), ev("13:00", null, "alone"), ev(null, null, "all day")]);
    expect(placed.map((p) => [p.event.title, p.lane, p.lanes])).toEqual([
      ["long", 0, 2],
      ["short", 1, 2],
      ["alone", 0, 1],
    ]);
  });

  it.each([
    ["23:30", null, 1410, 1440], // no end: an hour, cut at midnight
    ["09:00", null, 540, 600],
    ["22:00", "08:00", 1320, 1440], // an end before the start runs to midnight
    ["10:00", "10:00", 600, 1440],
    ["10:00", "10:05", 600, 605],
  ])("spans %s to %s as minutes %i..%i", (start, end, from, to) => {
    expect(spanOf(start, end)).toEqual({ from, to });
  });

  it("draws a short event 20 minutes tall, but not past midnight", () => {
    expect(layoutDay([ev("10:00", "10:05")])[0]).toMatchObject({ top: 600, bottom: 620 });
    expect(layoutDay([ev("23:50", null)])[0]).toMatchObject({ top: 1430, bottom: 1440 });
  });

  it.each([
    [0, 0],
    [47, 0],
    [48, 1],
    [1_103, 22],
    [1_200, 23],
    [-5, 0],
  ])("reads a click at y = %i as hour %i", (y, hour) => {
    expect(clickedHour(y)).toBe(hour);
  });

  it.each([
    [{ start: "10:00", end: "11:30" }, "14:00", "15:30"],
    [{ start: "10:00", end: "12:00" }, "23:00", "23:59"],
    [{ start: "10:00", end: null }, "14:00", null],
    [{ start: "10:00", end: "09:00" }, "14:00", null],
  ])("moves %o to %s ending at %s", (event, start, end) => {
    expect(movedEnd(event, start)).toBe(end);
  });

  it("shows weeks from Monday and suggestions from 7 days back to 60 ahead", () => {
    expect(weekDays("2026-12-16")).toEqual(["2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18", "2026-12-19", "2026-12-20"]);
    expect(weekDays("2026-12-14")[0]).toBe("2026-12-14");
    expect(weekDays("2026-12-20")[0]).toBe("2026-12-14");
    expect(suggestionRange("2026-12-30")).toEqual({ from: "2026-12-23", to: "2027-02-28" });
  });
});

describe("suggestions and the editor's times", () => {
  const item = (id: string, title: string, start: string | null, end: string | null, suggested = false, day = "2026-12-16") => ({ id, title, day, start, end, suggested });
  it.each([
    ["the same title at the same time", item("a", " Standup ", "09:00", "09:15"), "duplicate"],
    ["the same title on an all-day event", item("a", "standup", null, null), "duplicate"],
    ["another event it overlaps", item("a", "Review", "09:10", "10:00"), "overlap"],
    ["an event it only touches", item("a", "Review", "08:00", "09:00"), null],
    ["another day", item("a", "Standup", "09:00", "09:15", false, "2026-12-17"), null],
    ["another suggestion", item("a", "Standup", "09:00", "09:15", true), null],
  ])("finds a clash with %s", (_, other, kind) => {
    expect(clashOf(item("s", "Standup", "09:00", null, true), [other])?.kind ?? null).toBe(kind);
  });

  it.each([
    ["09:00", "10:00", "09:30", "10:00"], // still after the new start: kept
    ["09:00", "10:00", "10:00", "11:00"], // moved, same length
    ["09:00", "10:30", "23:00", "23:59"],
  ])("moves the end of %s-%s to start %s as %s", (start, end, next, moved) => {
    expect(endAfterStartChange(start, end, next)).toBe(moved);
  });
});

describe("to-do groups", () => {
  it.each([
    ["2026-12-15", "overdue"],
    ["2026-12-16", "today"],
    ["2026-12-17", "week"],
    ["2026-12-23", "week"], // 7 days
    ["2026-12-24", "later"], // 8 days
    [null, "none"],
  ] as const)("files a to-do due %s under %s", (due, group) => {
    expect(groupOf(due, "2026-12-16")).toBe(group);
  });

  const todo = (id: string, due: string | null, order: number, done = false, completedAt: string | null = null) => ({ id, due, order, done, completedAt });
  it("orders open ones by due day, then order, leaving out empty groups and done ones", () => {
    const groups = groupOpen([todo("b", "2026-12-20", 2), todo("a", "2026-12-20", 1), todo("c", null, 0), todo("d", "2026-12-18", 9), todo("x", "2026-12-17", 0, true)], "2026-12-16");
    expect(groups.map((g) => [g.group, g.items.map((t) => t.id)])).toEqual([
      ["week", ["d", "a", "b"]],
      ["none", ["c"]],
    ]);
  });

  it("lists done ones newest first", () => {
    const done = sortDone([todo("old", null, 0, true, "2026-12-01T10:00:00Z"), todo("new", null, 1, true, "2026-12-10T10:00:00Z"), todo("open", null, 2)]);
    expect(done.map((t) => t.id)).toEqual(["new", "old"]);
  });
});

describe("place tags", () => {
  it.each([
    ["work, Work, study, \u3001 lab", ["work", "Work", "study", "lab"]],
    ["work, Work, study, , lab", ["work", "Work", "study", "lab"]],
    ["a\u060cb\uff0cc\u3001a", ["a", "b", "c"]],
    ["  ", []],
    [`${"x".repeat(40)}, ${"x".repeat(31)}`, ["x".repeat(30)]],
    ["1,2,3,4,5,6,7,8,9,10,11,12", ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]],
  ])("reads %j as %j", (typed, tags) => {
    expect(parseTags(typed)).toEqual(tags);
  });

  it("cuts a tag at 30 characters, not in the middle of one", () => {
    const tag = parseTags("😀".repeat(31))[0]!;
    expect(Array.from(tag)).toHaveLength(30);
  });

  it("keeps a stored radius that isn't one of the choices among them", () => {
    expect(radiusChoices(300)).toEqual([50, 100, 200, 300, 500, 1000, 2000, 5000]);
    expect(radiusChoices(100)).toHaveLength(7);
  });
});

describe("locating", () => {
  const geo = (answer: { lat: number; lng: number } | { code: number } | "never") => ({
    getCurrentPosition: vi.fn((ok: (p: { coords: { latitude: number; longitude: number } }) => void, fail: (e: { code: number }) => void, options?: PositionOptions) => {
      expect(options).toMatchObject({ enableHighAccuracy: true, timeout: 15_000 });
      if (answer === "never") return;
      if ("code" in answer) fail(answer);
      else ok({ coords: { latitude: answer.lat, longitude: answer.lng } });
    }),
  });

  it("falls back to the page's geolocation when the host can't locate", async () => {
    const page = geo({ lat: 52.5, lng: 13.4 });
    expect(await locate(async () => ({ error: "unsupported" }), page)).toEqual({ lat: 52.5, lng: 13.4 });
    expect(page.getCurrentPosition).toHaveBeenCalledOnce();
  });

  it("takes the host's answer when it has one, without asking the page", async () => {
    const page = geo({ lat: 1, lng: 1 });
    expect(await locate(async () => ({ lat: 35.7, lng: 51.4 }), page)).toEqual({ lat: 35.7, lng: 51.4 });
    expect(page.getCurrentPosition).not.toHaveBeenCalled();
  });

  it.each([
    ["a denied lookup", undefined, geo({ code: 1 }), { error: "denied" }],
    ["an unavailable position", undefined, geo({ code: 2 }), { error: "failed" }],
    ["no location service at all", async () => ({ error: "unsupported" }), undefined, { error: "failed" }],
    ["a host that throws", async () => Promise.reject(new Error("bridge gone")), geo({ lat: 1, lng: 1 }), { error: "failed" }],
    ["coordinates out of range", async () => ({ lat: 91, lng: 0 }), undefined, { error: "failed" }],
  ])("reports %s", async (_, host, page, outcome) => {
    expect(await locate(host, page)).toEqual(outcome);
  });

  it("gives up after 15 s when nothing answers", async () => {
    vi.useFakeTimers();
    try {
      const found = locate(undefined, geo("never"));
      await vi.advanceTimersByTimeAsync(14_999);
      let settled = false;
      void found.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await found).toEqual({ error: "failed" });
    } finally {
      vi.useRealTimers();
    }
  });
});
