import { describe, expect, it } from "vitest";
import { calendarChoices, customAlert, durationParts, eventFields, storedCalendar, type ConnectionRow, type EditorForm } from "../src/calendar/editor-model";
import { agendaOf, monthCell, monthStart, monthWeeks } from "../src/calendar/layout";
import { colourCode, colourTaken, hexToHsv, hsvToHex } from "../src/places/model";

describe("month view", () => {
  it.each([
    // month, first shown day, last shown day, weeks
    ["2026-12-16", "2026-11-30", "2027-01-03", 5], // starts on a Tuesday: the last day of November shows
    ["2027-02-10", "2027-02-01", "2027-02-28", 4], // Monday 1st to Sunday 28th: nothing of the months around
    ["2026-08-31", "2026-07-27", "2026-09-06", 6], // Saturday 1st to Monday 31st
    ["2026-03-01", "2026-02-23", "2026-04-05", 6], // Sunday 1st
    ["2028-02-29", "2028-01-31", "2028-03-05", 5], // a leap year's February: the 29th is a Tuesday
  ])("covers the month of %s with whole weeks from %s to %s (%i weeks)", (day, first, last, count) => {
    const weeks = monthWeeks(day);
    expect(weeks).toHaveLength(count);
    expect(weeks[0]![0]).toBe(first);
    expect(weeks.at(-1)![6]).toBe(last);
    // consecutive days, Monday first
    const days = weeks.flat();
    expect(new Set(days).size).toBe(count * 7);
    expect(days.every((d, i) => i === 0 || Date.parse(d) - Date.parse(days[i - 1]!) === 86_400_000)).toBe(true);
  });

  it.each([
    ["2026-12-16", 1, "2027-01-01"],
    ["2026-01-31", -1, "2025-12-01"],
    ["2026-03-31", -1, "2026-02-01"],
    ["2026-05-15", 0, "2026-05-01"],
    ["2028-02-29", 12, "2029-02-01"],
  ])("moves from %s by %i months to %s", (day, by, first) => {
    expect(monthStart(day, by)).toBe(first);
  });

  const e = (title: string, start: string | null) => ({ title, start });
  it.each([
    [[e("a", "09:00"), e("b", "10:00"), e("c", "11:00")], ["a", "b", "c"], 0],
    [[e("d", "12:00"), e("c", "11:00"), e("b", "10:00"), e("a", "09:00")], ["a", "b", "c"], 1],
    [[e("late", "18:00"), e("x", "08:00"), e("Offsite", null), e("y", "08:00"), e("z", "20:00")], ["Offsite", "x", "y"], 2],
    [[], [], 0],
  ])("shows at most three events of a day, all-day ones first, and counts the rest", (events, shown, more) => {
    const cell = monthCell(events);
    expect(cell.shown.map((x) => x.title)).toEqual(shown);
    expect(cell.more).toBe(more);
  });
});

describe("agenda", () => {
  it("lists every day of the week in order, empty days too, each day's events all-day first then by start", () => {
    const days = ["2026-12-14", "2026-12-15", "2026-12-16"];
    const ev = (day: string, title: string, start: string | null) => ({ day, title, start });
    const agenda = agendaOf(days, [ev("2026-12-16", "Review", "15:00"), ev("2026-12-14", "Standup", "09:00"), ev("2026-12-16", "Offsite", null), ev("2026-12-16", "Call", "08:30"), ev("2026-12-21", "Next week", "09:00")]);
    expect(agenda.map((d) => [d.day, d.events.map((x) => x.title)])).toEqual([
      ["2026-12-14", ["Standup"]],
      ["2026-12-15", []],
      ["2026-12-16", ["Offsite", "Call", "Review"]],
    ]);
  });
});

describe("event editor fields", () => {
  const form = (more: Partial<EditorForm>): EditorForm => ({
    title: "  Site visit ",
    day: "2026-12-16",
    allDay: false,
    start: "10:00",
    end: "11:00",
    category: "meeting",
    notes: "",
    workspace: "personal",
    placeId: null,
    travelMinutes: 0,
    alerts: [],
    ...more,
  });
  const PLACE = "0190a6c2-4b1e-7000-8000-00000000d001";
  const ORG = "0190a6c2-4b1e-7000-8000-00000000a001";

  it.each([
    ["a timed event at a place, with travel time", form({ placeId: PLACE, travelMinutes: 30 }), { start: "10:00", end: "11:00", placeId: PLACE, travelMinutes: 30 }],
    ["travel time without a place", form({ travelMinutes: 30 }), { placeId: null, travelMinutes: 0 }],
    ["an all-day event at a place", form({ allDay: true, placeId: PLACE, travelMinutes: 45 }), { start: null, end: null, placeId: PLACE, travelMinutes: 0 }],
    ["the personal space", form({}), { organizationId: null }],
    ["a workspace", form({ workspace: ORG }), { organizationId: ORG }],
    ["alerts given twice and out of order", form({ alerts: [60, 0, 60, 10] }), { alerts: [0, 10, 60] }],
    ["blank notes", form({ notes: "  \n " }), { notes: null }],
    ["a name with spaces around it", form({}), { title: "Site visit" }],
  ])("sends %s", (_, given, sent) => {
    expect(eventFields(given)).toMatchObject(sent);
  });

  it("cuts the name at 200 characters and the notes at 4,000", () => {
    const fields = eventFields(form({ title: "😀".repeat(201), notes: "n".repeat(4001) }));
    expect(Array.from(fields.title)).toHaveLength(200);
    expect(fields.notes).toHaveLength(4000);
  });

  it.each([
    ["15", "minute", 15],
    [" 2 ", "hour", 120],
    ["7", "day", 10_080], // a week: the most
    ["168", "hour", 10_080],
    ["8", "day", null],
    ["10081", "minute", null],
    ["0", "minute", null],
    ["1.5", "hour", null],
    ["-1", "day", null],
    ["", "minute", null],
    ["1e2", "minute", null],
  ] as const)("reads a custom alert of %j %s as %j minutes", (typed, unit, minutes) => {
    expect(customAlert(typed, unit)).toBe(minutes);
  });

  it.each([
    [5, 5, "minute"],
    [90, 90, "minute"],
    [120, 2, "hour"],
    [1440, 1, "day"],
    [2880, 2, "day"],
    [10_080, 1, "week"],
  ])("names %i minutes as %i %s", (minutes, value, unit) => {
    expect(durationParts(minutes)).toEqual({ value, unit });
  });
});

describe("calendars a new event can go to", () => {
  const cal = (id: string, more: Partial<ConnectionRow["calendars"][number]> = {}) => ({ id, name: id, writable: true, gone: false, writeTarget: false, ...more });
  const conn = (email: string, calendars: ConnectionRow["calendars"], more: Partial<ConnectionRow> = {}): ConnectionRow => ({ id: email, provider: "google", email, status: "ok", canWrite: true, calendars, ...more });

  it("offers only writable calendars of working connections that may write, naming accounts only when there are several", () => {
    const one = [conn("ana@example.com", [cal("Work"), cal("Holidays", { writable: false }), cal("Old", { gone: true })])];
    expect(calendarChoices(one)).toEqual([{ id: "Work", name: "Work", account: null }]);

    const several = [
      ...one,
      conn("ana@outlook.com", [cal("Calendar")], { provider: "microsoft" }),
      conn("broken@example.com", [cal("Broken")], { status: "broken" }),
      conn("read@example.com", [cal("Read")], { canWrite: false }),
    ];
    expect(calendarChoices(several)).toEqual([
      { id: "Work", name: "Work", account: "ana@example.com" },
      { id: "Calendar", name: "Calendar", account: "ana@outlook.com" },
    ]);
  });

  it.each([
    ["no connection", [], { id: "zuvo", gone: false }],
    ["no calendar Zuvo's events go to", [conn("a@x.io", [cal("Work")])], { id: "zuvo", gone: false }],
    ["the calendar Zuvo's events go to", [conn("a@x.io", [cal("Work"), cal("Team", { writeTarget: true })])], { id: "Team", gone: false }],
    ["a calendar that is gone", [conn("a@x.io", [cal("Work"), cal("Team", { writeTarget: true, gone: true })])], { id: "Team", gone: true }],
    ["a calendar whose connection broke", [conn("a@x.io", [cal("Team", { writeTarget: true })], { status: "broken" })], { id: "Team", gone: true }],
  ])("starts a new event with %s", (_, connections, stored) => {
    expect(storedCalendar(connections)).toEqual(stored);
  });
});

describe("place colours", () => {
  it.each([
    ["#3B82F6", "#3b82f6"],
    ["3b82f6", "#3b82f6"],
    ["#abc", "#aabbcc"],
    [" #0f9f8f ", "#0f9f8f"],
    ["#12345", null],
    ["#ggg000", null],
    ["blue", null],
  ])("reads the colour code %j as %j", (typed, code) => {
    expect(colourCode(typed)).toBe(code);
  });

  it.each([
    [0, 100, 100, "#ff0000"],
    [120, 100, 100, "#00ff00"],
    [240, 100, 50, "#000080"],
    [0, 0, 100, "#ffffff"],
    [30, 50, 80, "#cc9966"],
  ])("makes hue %i, shade %i, brightness %i into %s and back", (hue, shade, brightness, hex) => {
    expect(hsvToHex(hue, shade, brightness)).toBe(hex);
    expect(hexToHsv(hex)).toEqual({ hue, shade, brightness });
  });

  it("marks a colour another place has, not the place's own", () => {
    const places = [
      { id: "a", color: "blue" },
      { id: "b", color: "#AABBCC" },
      { id: "c" },
    ];
    expect(colourTaken(places, "a", "blue")).toBe(false);
    expect(colourTaken(places, "c", "blue")).toBe(true);
    expect(colourTaken(places, "a", "#aabbcc")).toBe(true);
    expect(colourTaken(places, "a", "green")).toBe(false);
  });
});
