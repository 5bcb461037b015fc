// The calendar, to-dos and places pages and the places settings section in Debian's Chromium,
// against the loopback fake service, which checks every call against the contract: a place added
// where the page's geolocation says the computer is, a denied lookup, editing and deleting a
// place, the week's lanes and a click on its grid, a suggestion added, and to-dos added and ticked.
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { eventually, has, plain, rpcInputs, shown } from "./shown";

const shots = process.env.ZUVO_SCREENSHOTS;
const PLACE = "0190a6c2-4b1e-7000-8000-00000000d001";
let rig: PageRig;
let fake: FakeService;
let started: FixtureRig | undefined;
type CalendarEvent = FakeService["state"]["calendar"][number];
type Todo = FakeService["state"]["todos"][number];

beforeAll(async () => {
  started = await startFixtureRig("calendar");
  ({ rig, fake } = started);
});
afterAll(async () => {
  await started?.close();
});
beforeEach(async () => {
  fake.log.length = 0;
  fake.problems.length = 0;
  fake.state.places = [];
  fake.state.calendar = [];
  fake.state.todos = [];
  fake.state.calendarConnections = [];
  fake.state.recordingRows = [];
  fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
  await rig.browser.context.clearPermissions();
});

async function open(path: string): Promise<Page> {
  const page = await rig.browser.page();
  await page.goto(`${rig.origin}/calendar.html?service=${encodeURIComponent(fake.url)}&path=${encodeURIComponent(path)}`);
  await page.locator("[data-path]").waitFor();
  return page;
}

const calls = (method: string) => rpcInputs(fake, method);

/** The local day `n` days from today, as the page counts days. */
function dayFromToday(n: number): string {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

let serial = 0;
const id = () => `0190a6c2-4b1e-7000-8000-${String(++serial).padStart(12, "0")}`;
function event(more: Partial<CalendarEvent>): CalendarEvent {
  return {
    id: id(),
    title: "Event",
    day: dayFromToday(0),
    start: "10:00",
    end: "11:00",
    category: "meeting",
    notes: null,
    recurrence: null,
    seriesId: null,
    alerts: [],
    travelMinutes: 0,
    organizationId: null,
    placeId: null,
    source: "user",
    recordingId: null,
    saidAtMs: null,
    suggested: false,
    updatedAt: new Date(),
    ...more,
  };
}

describe("places", () => {
  it("adds a place where the page's geolocation puts the computer", async () => {
    await rig.browser.context.grantPermissions(["geolocation"], { origin: rig.origin });
    await rig.browser.context.setGeolocation({ latitude: 52.5163, longitude: 13.3777, accuracy: 10 });
    const page = await open("/app/places");
    await page.getByText(shown("No places yet")).waitFor();
    await page.getByRole("button", { name: "Add place" }).click();
    const dialog = page.getByRole("alertdialog", { name: "New place" });
    await dialog.getByText("Saved where you are now.").waitFor();
    await dialog.getByLabel("Name: Office, Home…").fill("Office");
    await dialog.getByLabel("Tags, separated by commas").fill("work, Work, study, \u3001 lab");
    await dialog.getByLabel("Radius").selectOption({ label: "2 km" });
    await expect.poll(() => dialog.getByRole("button", { name: "Save" }).isEnabled()).toBe(true);
    await dialog.getByRole("button", { name: "Save" }).click();

    await eventually(() => calls("me.savePlace").length).toBe(1);
    expect(calls("me.savePlace")[0]).toMatchObject({ name: "Office", tags: ["work", "Work", "study", "lab"], lat: 52.5163, lng: 13.3777, radiusM: 2000, organizationId: null });
    expect(fake.problems).toEqual([]);
    const card = page.locator("[data-place]");
    await card.getByText("Within 2 km").waitFor();
    await expect.poll(() => card.locator(".rounded-chip").allTextContents()).toEqual(["work", "Work", "study", "lab"]);
    await page.getByText(shown("Place added")).waitFor();
    await page.close();
  });

  it("says to allow location when the lookup is denied, and saves nothing", async () => {
    const page = await open("/app/places");
    await page.getByRole("button", { name: "Add place" }).click();
    const dialog = page.getByRole("alertdialog", { name: "New place" });
    await dialog.getByText("Allow location to add a place where you are.").waitFor();
    await dialog.getByLabel("Name: Office, Home…").fill("Home");
    expect(await dialog.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);

    // allowed now: "Try again" finds the computer and the place can be saved
    await rig.browser.context.grantPermissions(["geolocation"], { origin: rig.origin });
    await rig.browser.context.setGeolocation({ latitude: -33.86, longitude: 151.21 });
    await dialog.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => dialog.getByRole("button", { name: "Save" }).isEnabled()).toBe(true);
    expect(calls("me.savePlace")).toEqual([]);
    await dialog.getByRole("button", { name: "Save" }).click();
    await eventually(() => calls("me.savePlace").map((p) => [p.name, p.lat, p.lng, p.radiusM])).toEqual([["Home", -33.86, 151.21, 100]]);
    await page.close();
  });

  it("edits a place in the settings section, keeping where it is, and brings a deleted one back", async () => {
    fake.state.places = [{ id: PLACE, name: "Campus", tags: ["study"], lat: 35.7, lng: 51.4, radiusM: 300, organizationId: null }];
    const page = await open("/app/settings/places");
    await page.getByText("Within 300 m · study").waitFor();
    await page.getByRole("button", { name: "Edit" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Place" });
    // a stored radius that isn't a choice stays chosen
    expect(await dialog.getByLabel("Radius").inputValue()).toBe("300");
    await dialog.getByLabel("Tags, separated by commas").fill("study\uff0clab");
    await dialog.getByRole("button", { name: "Save" }).click();
    await eventually(() => calls("me.savePlace")).toEqual([{ id: PLACE, name: "Campus", tags: ["study", "lab"], lat: 35.7, lng: 51.4, radiusM: 300, organizationId: null }]);
    await page.getByText("Within 300 m · study · lab").waitFor();

    await page.getByRole("button", { name: "Delete Campus" }).click();
    const ask = page.getByRole("alertdialog", { name: "Delete Campus?" });
    await ask.getByText("Recordings made there keep the name they have; new ones won't get it.").waitFor();
    await ask.getByRole("button", { name: "Delete" }).click();
    await eventually(() => calls("me.deletePlace")).toEqual([{ id: PLACE }]);
    await page.getByText(shown("No places yet")).waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await eventually(() => fake.state.places.map((p) => p.name)).toEqual(["Campus"]);
    await page.getByText("Within 300 m · study · lab").waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

describe("calendar week", () => {
  it("shares the column between overlapping events, opens the editor at the clicked hour and adds a suggestion", async () => {
    const today = dayFromToday(0);
    const a = event({ title: "Standup", start: "10:00", end: "11:00" });
    const b = event({ title: "Design review", start: "10:30", end: "11:30", source: "recording" });
    const c = event({ title: "Lunch with Sam", start: "11:00", end: "12:00" });
    const late = event({ title: "Late call", start: "23:30", end: null });
    const found = event({ title: "Budget sync", start: "10:15", end: "10:45", suggested: true, source: "recording", recordingId: id() });
    fake.state.calendar = [a, b, c, late, found, event({ title: "Offsite", start: null, end: null })];
    fake.state.calendarMoods = [{ day: today, mood: { label: "Upbeat", tone: 2, why: "Lots of laughter" }, recordingIds: [] }];
    const page = await open("/app/calendar");
    await page.locator(`[data-event="${a.id}"]`).waitFor();
    const lanes = async (e: CalendarEvent) => page.locator(`[data-event="${e.id}"]`).getAttribute("data-lane");
    expect([await lanes(a), await lanes(b), await lanes(c), await lanes(late)]).toEqual(["0/2", "1/2", "0/2", "0/1"]);
    const box = async (e: CalendarEvent) => (await page.locator(`[data-event="${e.id}"]`).boundingBox())!;
    expect((await box(late)).height).toBeCloseTo(24, 0); // 30 minutes, cut at midnight
    expect((await box(a)).width).toBeCloseTo((await box(b)).width, 0);
    // opened scrolled to 7:30
    expect(await page.locator("[data-week-scroll]").evaluate((el) => el.scrollTop)).toBe(360);
    await page.getByText("Mood: Upbeat").waitFor({ state: "attached" });

    // the suggestion overlaps the standup: it says so and offers "Add anyway"
    const suggestion = page.locator(`[data-suggestion="${found.id}"]`);
    await suggestion.getByText(has("You already have Standup at 10:00 AM")).waitFor();
    if (shots) await page.screenshot({ path: `${shots}/calendar-week.png` });
    await suggestion.getByRole("button", { name: "Add anyway" }).click();
    await eventually(() => calls("calendar.decide")).toEqual([{ id: found.id, accept: true }]);
    await page.getByText(shown("Added to your calendar")).waitFor();
    await page.locator(`[data-event="${found.id}"]`).waitFor();

    // a click far down the grid opens the editor at 23:00
    const grid = page.locator(`[data-day-grid="${today}"]`);
    await page.locator("[data-week-scroll]").evaluate((el) => (el.scrollTop = el.scrollHeight));
    const gridBox = (await grid.boundingBox())!;
    await page.mouse.click(gridBox.x + 4, gridBox.y + 23 * 48 + 20);
    const editor = page.getByRole("alertdialog", { name: "New event" });
    expect(await editor.locator("[data-event-start]").inputValue()).toBe("23:00");
    await editor.getByLabel("Name").fill("Night shift");
    await editor.getByRole("button", { name: "Save" }).click();
    await eventually(() => calls("calendar.create").length).toBe(1);
    expect(calls("calendar.create")[0]).toMatchObject({ events: [{ title: "Night shift", day: today, start: "23:00", end: "23:59", category: "meeting", recurrence: null }] });
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

describe("to-dos", () => {
  it("groups by due day, adds one with Enter and ticks one off with undo", async () => {
    const todo = (title: string, due: string | null, order: number): Todo => ({
      id: id(),
      title,
      description: null,
      due,
      priority: "medium",
      done: false,
      subtasks: [],
      reminder: "none",
      reminderTimes: [],
      order,
      organizationId: null,
      recordingId: null,
      who: null,
      createdAt: new Date(),
      completedAt: null,
    });
    const inSeven = todo("Send the budget", dayFromToday(7), 0);
    const inEight = todo("Book the room", dayFromToday(8), 1);
    fake.state.todos = [inSeven, inEight, todo("Old promise", dayFromToday(-2), 2)];
    const page = await open("/app/todos");
    const group = (g: string) => page.locator(`[data-todo-group="${g}"] [data-todo]`);
    await eventually(() => group("week").allTextContents()).toEqual([expect.stringContaining("Send the budget")]);
    expect(await group("later").allTextContents()).toEqual([expect.stringContaining("Book the room")]);
    expect(await group("overdue").allTextContents()).toEqual([expect.stringContaining("Overdue, ")]);
    await page.getByText("3 open").waitFor();

    await page.getByLabel("Add a to-do").fill("Call the venue");
    await page.getByLabel("Add a to-do").press("Enter");
    await eventually(() => calls("todos.create").map((c) => [c.title, c.organizationId])).toEqual([["Call the venue", null]]);
    await page.getByText("4 open").waitFor();

    // ticked, it leaves the open list at once; "Undo" brings it back
    await page.getByLabel("Done: Send the budget").click();
    await eventually(() => calls("todos.update")).toEqual([{ id: inSeven.id, patch: { done: true } }]);
    await page.getByText("3 open").waitFor();
    await page.getByRole("button", { name: "Undo" }).click();
    await eventually(() => calls("todos.update").at(-1)).toEqual({ id: inSeven.id, patch: { done: false } });
    await page.getByText("4 open").waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

/** The Monday on or before the first of this month: where the month view starts. */
function monthGridStart(): string {
  const d = new Date();
  d.setDate(1);
  d.setDate(1 - ((d.getDay() + 6) % 7));
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}
const longDay = (day: string) => new Intl.DateTimeFormat("en", { weekday: "long", day: "numeric", month: "long" }).format(new Date(`${day}T12:00:00`));

describe("calendar month", () => {
  it("shows whole weeks with at most three events a day, then shows the week of a pressed day", async () => {
    const first = monthGridStart();
    const busyDay = dayFromToday(0);
    const busy = [
      event({ title: "Late review", start: "17:00", end: "18:00" }),
      event({ title: "Offsite", start: null, end: null }),
      event({ title: "Standup", start: "09:00", end: "09:15" }),
      event({ title: "Lunch", start: "12:00", end: "13:00" }),
      event({ title: "Gym", start: "19:00", end: null }),
    ];
    const early = event({ title: "Early bird", day: first, start: "08:00", end: "09:00" });
    fake.state.calendar = [...busy, early, event({ title: "Maybe", day: busyDay, suggested: true, source: "recording" })];
    const page = await open("/app/calendar");
    await page.locator("[data-week]").waitFor();
    await page.getByRole("group", { name: "Show" }).getByRole("button", { name: "Month", exact: true }).click();
    await page.locator("[data-month]").waitFor();

    // the range asked for is the whole weeks of the month, from a Monday to a Sunday
    const days = await page.locator("[data-month-day]").evaluateAll((els) => els.map((el) => el.getAttribute("data-month-day")!));
    expect(days[0]).toBe(first);
    expect(days.length % 7).toBe(0);
    await eventually(() => calls("calendar.list").some((c) => c.from === first && c.to === days.at(-1))).toBe(true);

    // the busy day: the all-day event first, then by start, three of them and "2 more"; the suggestion isn't one
    const cell = page.locator(`[data-month-day="${busyDay}"]`);
    await eventually(() => cell.locator("[data-event]").allTextContents()).toEqual(["Offsite", "09:00Standup", "12:00Lunch"]);
    await cell.getByText(shown("2 more")).waitFor();
    // a day of the month before still shows its events
    await page.locator(`[data-month-day="${first}"] [data-event="${early.id}"]`).waitFor();
    const empty = [1, 2].map((n) => addDaysText(first, n)).find((d) => d !== busyDay)!;
    await page.getByRole("button", { name: `${longDay(empty)}. Show the week` }).waitFor();
    if (shots) await page.screenshot({ path: `${shots}/calendar-month.png` });

    await page.getByRole("button", { name: `${longDay(busyDay)}, 5 events. Show the week` }).click();
    await page.locator(`[data-day-grid="${busyDay}"]`).waitFor();
    expect(await page.getByRole("button", { name: "Week", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "Next week" }).waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

function addDaysText(day: string, n: number): string {
  const d = new Date(`${day}T12:00:00`);
  d.setDate(d.getDate() + n);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

describe("calendar agenda", () => {
  it("lists the week's days under the grid on a narrow window only", async () => {
    const today = dayFromToday(0);
    const found = event({ title: "Budget sync", start: "10:00", end: "10:30", source: "recording", recordingId: id() });
    const outside = event({
      title: "Dentist",
      start: "15:00",
      end: "16:00",
      source: "connected",
      connected: { provider: "google", calendar: "Home", readOnly: true, url: "https://calendar.example.com/e/1" },
    });
    fake.state.calendar = [outside, found, event({ title: "Offsite", start: null, end: null })];
    const page = await open("/app/calendar");
    await page.setViewportSize({ width: 600, height: 900 });
    const agenda = page.getByRole("region", { name: "Agenda" });
    await agenda.locator(`[data-agenda-event="${found.id}"]`).waitFor();
    const day = agenda.locator(`[data-agenda-day="${today}"]`);
    expect((await day.locator("[data-agenda-event]").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim())).toEqual([
      "All day Offsite",
      "10:00 AM\u201310:30 AM Budget sync",
      "3:00 PM\u20134:00 PM Dentist Google Calendar",
    ]);
    await day.getByLabel("Found in a recording").waitFor();
    // the other six days have nothing
    expect(await agenda.getByText(shown("Nothing planned")).count()).toBe(6);
    if (shots) await page.screenshot({ path: `${shots}/calendar-agenda.png`, fullPage: true });

    // an outside calendar's event opens read-only
    await day.locator(`[data-agenda-event="${outside.id}"]`).click();
    await page.getByRole("alertdialog", { name: "Dentist" }).getByText("Read-only here: change it in Google Calendar.").waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();

    await page.setViewportSize({ width: 1280, height: 800 });
    await agenda.waitFor({ state: "hidden" });
    await page.locator(`[data-day-grid="${today}"] [data-event="${found.id}"]`).waitFor();
    await page.close();
  });
});

describe("event editor", () => {
  const ORG = "0190a6c2-4b1e-7000-8000-00000000a001";
  const CAL_WORK = "0190a6c2-4b1e-7000-8000-00000000c001";
  const CAL_TEAM = "0190a6c2-4b1e-7000-8000-00000000c002";
  const CAL_OLD = "0190a6c2-4b1e-7000-8000-00000000c003";
  const connection = (more: Partial<FakeService["state"]["calendarConnections"][number]> = {}): FakeService["state"]["calendarConnections"][number] => ({
    id: id(),
    provider: "google",
    email: "ana@example.com",
    status: "ok",
    lastSyncedAt: new Date(),
    organizationId: null,
    canWrite: true,
    calendars: [],
    createdAt: new Date(),
    ...more,
  });
  const calendar = (calendarId: string, name: string, more: { writable?: boolean; gone?: boolean; writeTarget?: boolean } = {}) => ({
    id: calendarId,
    name,
    color: null,
    primary: false,
    selected: true,
    writable: more.writable ?? true,
    gone: more.gone ?? false,
    writeTarget: more.writeTarget ?? false,
  });

  it("sends a new event's workspace, place, travel time, calendar and alerts", async () => {
    fake.state.places = [{ id: PLACE, name: "Office", tags: [], lat: 52.5, lng: 13.4, radiusM: 100, organizationId: null }];
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: true },
      { organizationId: ORG, name: "Acme", role: "member", seat: true, active: false },
    ];
    fake.state.calendarConnections = [
      connection({ calendars: [calendar(CAL_WORK, "Work", { writeTarget: true }), calendar(id(), "Birthdays", { writable: false })] }),
      connection({ provider: "microsoft", email: "ana@outlook.com", calendars: [calendar(CAL_TEAM, "Team")] }),
    ];
    const page = await open("/app/calendar");
    await page.locator("[data-week]").waitFor();
    await page.getByRole("button", { name: "New event" }).click();
    const editor = page.getByRole("alertdialog", { name: "New event" });
    await editor.getByLabel("Name").fill("Site visit");
    await editor.getByLabel("Workspace").selectOption({ label: "Acme" });
    // travel time is offered only with a place
    expect(await editor.getByLabel("Travel time").count()).toBe(0);
    await editor.getByLabel("Place").selectOption({ label: "Office" });
    await editor.getByText(shown("Its alerts go off this much earlier, for the way there.")).waitFor();
    expect((await editor.getByLabel("Travel time").locator("option").allTextContents()).map(plain)).toEqual(["None", "5 minutes", "10 minutes", "15 minutes", "20 minutes", "30 minutes", "45 minutes", "1 hour", "90 minutes", "2 hours"]);
    await editor.getByLabel("Travel time").selectOption("30");
    // the calendar Zuvo's events go to is picked at first; each named with its account
    const picked = editor.getByLabel("Calendar");
    expect(await picked.inputValue()).toBe(CAL_WORK);
    expect((await picked.locator("option").allTextContents()).map(plain)).toEqual(["Work · ana@example.com", "Team · ana@outlook.com", "Only in Zuvo"]);
    await picked.selectOption(CAL_TEAM);

    await editor.getByRole("button", { name: "Add an alert" }).click();
    await editor.getByRole("button", { name: "Add an alert" }).click();
    expect(await editor.getByLabel("Alerts 1").inputValue()).toBe("0");
    await editor.getByLabel("Alerts 2").selectOption("custom");
    await editor.getByLabel("How many").fill("8");
    await editor.getByLabel("Before", { exact: true }).selectOption("day");
    await editor.getByText(shown("A whole number, up to a week before")).waitFor();
    // the page may not show notifications here
    await editor.getByText(has("Notifications are off on this device")).waitFor();
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.getByText(shown("A whole number, up to a week before")).first().waitFor();
    expect(calls("calendar.create")).toEqual([]);
    await editor.getByLabel("How many").fill("3");
    await editor.getByLabel("Before", { exact: true }).selectOption("hour");
    await editor.getByRole("button", { name: "Save" }).click();

    await eventually(() => calls("calendar.create").length).toBe(1);
    expect(calls("calendar.create")[0]).toMatchObject({
      events: [{ title: "Site visit", organizationId: ORG, placeId: PLACE, travelMinutes: 30, alerts: [0, 180], pushTo: CAL_TEAM, recurrence: null }],
    });
    expect(fake.problems).toEqual([]);
    await page.close();
  });

  it("picks the day on the editor's month: a day of next month, keeping the times", async () => {
    const today = dayFromToday(0);
    const now = new Date();
    const next = new Date(now.getFullYear(), now.getMonth() + 1, 15, 12);
    const target = `${next.getFullYear()}-${String(next.getMonth() + 1).padStart(2, "0")}-15`;
    const page = await open("/app/calendar");
    await page.locator("[data-week]").waitFor();
    await page.getByRole("button", { name: "New event" }).click();
    const editor = page.getByRole("alertdialog", { name: "New event" });
    await editor.getByLabel("Name").fill("Planning");
    await editor.locator("[data-event-start]").selectOption("14:00");
    const picker = editor.getByRole("group", { name: "Day" });
    // opened on today, marked as chosen and as today
    const chosen = picker.locator("[data-picker-day][aria-pressed=true]");
    expect(await chosen.getAttribute("data-picker-day")).toBe(today);
    expect(await chosen.getAttribute("aria-current")).toBe("date");

    await picker.getByRole("button", { name: "Next month" }).click();
    expect(await picker.locator("[data-picker-month]").getAttribute("data-picker-month")).toBe(target.slice(0, 7));
    // each day is named by its full date
    const name = await page.evaluate((day) => new Intl.DateTimeFormat("en-GB", { weekday: "long", day: "numeric", month: "long", year: "numeric" }).format(new Date(`${day}T12:00:00`)), target);
    await picker.getByRole("button", { name, exact: true }).click();
    expect(await chosen.getAttribute("data-picker-day")).toBe(target);
    if (shots) await page.screenshot({ path: `${shots}/calendar-editor-day.png` });
    await editor.getByRole("button", { name: "Save" }).click();

    await eventually(() => calls("calendar.create").length).toBe(1);
    expect(calls("calendar.create")[0]).toMatchObject({ events: [{ title: "Planning", day: target, start: "14:00", end: "15:00", recurrence: null }] });
    await page.getByText(shown("Added to your calendar")).waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });

  it("says when Zuvo's calendar is gone, and changes an event's place without offering a calendar", async () => {
    await rig.browser.context.grantPermissions(["notifications"], { origin: rig.origin });
    fake.state.places = [{ id: PLACE, name: "Office", tags: [], lat: 52.5, lng: 13.4, radiusM: 100, organizationId: null }];
    fake.state.calendarConnections = [connection({ calendars: [calendar(CAL_WORK, "Work"), calendar(CAL_OLD, "Old", { writeTarget: true, gone: true })] })];
    const visit = event({ title: "Site visit", placeId: PLACE, travelMinutes: 45, alerts: [10, 2880] });
    fake.state.calendar = [visit];
    const page = await open("/app/calendar");
    await page.getByRole("button", { name: "New event" }).click();
    const fresh = page.getByRole("alertdialog", { name: "New event" });
    await fresh.getByLabel("Calendar").waitFor();
    await eventually(async () => plain((await fresh.getByLabel("Calendar").locator("option:checked").textContent()) ?? "")).toBe("Unavailable calendar");
    await fresh.getByRole("button", { name: "Cancel" }).click();

    await page.locator(`[data-event="${visit.id}"]`).click();
    const editor = page.getByRole("alertdialog", { name: "Event" });
    expect(await editor.getByLabel("Calendar").count()).toBe(0);
    expect(await editor.getByLabel("Travel time").inputValue()).toBe("45");
    expect([await editor.getByLabel("Alerts 1").inputValue(), await editor.getByLabel("Alerts 2").inputValue()]).toEqual(["10", "2880"]);
    expect(plain((await editor.getByLabel("Alerts 2").locator("option:checked").textContent()) ?? "")).toBe("2 days before");
    // notifications are allowed: no notice
    expect(await editor.getByText(has("Notifications are off")).count()).toBe(0);
    await editor.getByRole("button", { name: "Remove this alert" }).first().click();
    await editor.getByLabel("Place").selectOption("");
    await editor.getByRole("button", { name: "Save" }).click();
    await eventually(() => calls("calendar.update").length).toBe(1);
    expect(calls("calendar.update")[0]).toMatchObject({ id: visit.id, patch: { placeId: null, travelMinutes: 0, alerts: [2880], organizationId: null }, scope: "one" });
    expect(calls("calendar.update")[0]!.patch).not.toHaveProperty("pushTo");
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

describe("place colours", () => {
  it("marks a colour another place has, saves a picked one and a typed code, and says when it can't", async () => {
    const HOME = "0190a6c2-4b1e-7000-8000-00000000d002";
    fake.state.places = [
      { id: PLACE, name: "Office", tags: [], lat: 52.5, lng: 13.4, radiusM: 100, organizationId: null, color: "blue" },
      { id: HOME, name: "Home", tags: [], lat: 52.4, lng: 13.3, radiusM: 100, organizationId: null },
    ];
    const page = await open("/app/places");
    await page.getByRole("button", { name: "Colour of Home" }).click();
    const panel = page.getByRole("group", { name: "Colour of Home" });
    await panel.getByRole("button", { name: "Blue, another place has it" }).waitFor();
    await panel.getByRole("button", { name: "Green", exact: true }).click();
    await eventually(() => calls("me.savePlace")).toEqual([{ id: HOME, name: "Home", tags: [], lat: 52.4, lng: 13.3, radiusM: 100, organizationId: null, color: "green" }]);
    await page.locator(`[data-place="${HOME}"] [data-place-colour="green"]`).waitFor();
    await panel.waitFor({ state: "detached" });

    // any colour by its code
    await page.getByRole("button", { name: "Colour of Home" }).click();
    await panel.getByRole("button", { name: "More colours" }).click();
    await panel.getByLabel("Colour code").fill("#123ABC");
    expect(await panel.getByLabel("Hue").inputValue()).toBe("226");
    fake.refuse("me.savePlace", { error: "unavailable" });
    await panel.getByRole("button", { name: "Use this colour" }).click();
    await panel.getByText(has("Couldn't change the colour")).waitFor();
    expect(fake.state.places.find((p) => p.id === HOME)?.color).toBe("green");
    await page.locator(`[data-place="${HOME}"] [data-place-colour="green"]`).waitFor();
    fake.refuse("me.savePlace", null);
    await panel.getByRole("button", { name: "Use this colour" }).click();
    await eventually(() => fake.state.places.find((p) => p.id === HOME)?.color).toBe("#123abc");
    await page.locator(`[data-place="${HOME}"] [data-place-colour="#123abc"]`).waitFor();
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});

describe("to-do links", () => {
  it("names a to-do's recording by its title, or \"A recording\" when it isn't known", async () => {
    const rec = id();
    fake.state.recordingRows = [
      { id: rec, title: "Budget review", kind: "meeting", status: "ready", recordedAt: new Date(), durationMs: 60_000, organizationId: null, placeName: null, place: null, fresh: false },
    ];
    const todo = (title: string, recordingId: string): Todo => ({
      id: id(),
      title,
      description: null,
      due: null,
      priority: "medium",
      done: false,
      subtasks: [],
      reminder: "none",
      reminderTimes: [],
      order: 0,
      organizationId: null,
      recordingId,
      who: null,
      createdAt: new Date(),
      completedAt: null,
    });
    const known = todo("Send the numbers", rec);
    const other = todo("Call back", id());
    fake.state.todos = [known, other];
    const page = await open("/app/todos");
    await page.locator(`[data-todo="${known.id}"]`).getByRole("link", { name: "Budget review" }).waitFor();
    await page.locator(`[data-todo="${other.id}"]`).getByRole("link", { name: "A recording" }).waitFor();
    expect(calls("recordings.list")).toEqual([{ organizationId: "all", limit: 100, cursor: null }]);
    expect(fake.problems).toEqual([]);
    await page.close();
  });
});
