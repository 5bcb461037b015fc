// The calendar, to-dos and places pages and the places settings section in Debian's Chromium,
// against the loopback fake service, which checks every call against the contract: a place added
// where the page's geolocation says the computer is, a denied lookup, editing and deleting a
// place, the week's lanes and a click on its grid, a suggestion added, and to-dos added and ticked.
import type { FakeService } from "@zuvo/fake-service";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PageRig } from "../src/index";
import { startFixtureRig, type FixtureRig } from "./fixture-rig";
import { eventually, has, rpcInputs, shown } from "./shown";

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
