// @vitest-environment happy-dom
// The preferences, notifications and network sections of the settings overlay, against the fake
// service on loopback.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ServiceProvider, createRpcClient, type ServiceClient } from "@zuvo/api-client";
import { defaultPrefs, type FakeService } from "@zuvo/fake-service";
import { TrafficMeter, rpcTransferObserver } from "@zuvo/recorder/traffic";
import { resetToasts, setTextSize } from "@zuvo/ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppPlatform, Link, RouterProvider, Shell, describeRefusal, unreachableText, usePathname, useRouter, type PlatformAdapter, type ThemeChoice } from "../src/index";
import { diagnosticsText, forgetRecentErrors, logRecentError, recentErrorLines } from "../src/diagnostics";
import { formatBytes } from "../src/i18n/format";
import { NetworkSection } from "../src/settings/sections/network";
import { channelsOf, withChannel } from "../src/settings/sections/notifications";
import { DICTIONARY_MAX, TERM_MAX, addTerms } from "../src/settings/sections/preferences";
import { REFETCH_FOR_MS, refetchWhileWriting, requestProblems } from "../src/settings/sections/support";
import { moved, templateToSave } from "../src/settings/sections/templates";
import { loopbackService } from "./loopback";

const service = loopbackService();
let fake: FakeService;
let client: ServiceClient;

beforeEach(() => {
  ({ fake, client } = service);
  fake.state.prefs = defaultPrefs();
  fake.state.templates = [];
  fake.state.recipes = [];
  fake.state.tickets = [];
  fake.state.supportWriting = false;
  resetToasts();
  setTextSize("default");
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  fake.refuse("me.savePrefs", null);
  fake.refuse("me.updateProfile", null);
  cleanup();
  vi.restoreAllMocks();
});

const named = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]")}$`);
const sent = (key: string) => fake.log.filter((r) => r.method === "POST" && r.path === `/rpc/${key.replace(".", "/")}`).map((r) => r.input);

function mount(path: string, theme: { theme: ThemeChoice; setTheme: (v: ThemeChoice) => void } = { theme: "system", setTheme: () => {} }) {
  const adapter: PlatformAdapter = {
    Link,
    usePathname,
    useRouter,
    useTheme: () => ({ ...theme, resolvedTheme: "light" }),
    client,
    reportError: vi.fn(),
  };
  render(
    <RouterProvider initial={path}>
      <AppPlatform value={adapter}>
        <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
          <Shell chrome={{ drag: false, controls: null }} />
        </ServiceProvider>
      </AppPlatform>
    </RouterProvider>,
  );
}

describe("dictionary entry", () => {
  const long = "x".repeat(TERM_MAX + 5);
  const many = Array.from({ length: DICTIONARY_MAX - 1 }, (_, i) => `w${i}`);
  it.each([
    ["repeats in other case are one term", [], "Orbit, orbit, Bolt", ["Orbit", "Bolt"]],
    ["a term already there, in any case, is dropped", ["orbit"], " ORBIT ,Zuvo", ["orbit", "Zuvo"]],
    ["Arabic and CJK commas separate too", [], "مدار، پیچ，Bolt、Kit", ["مدار", "پیچ", "Bolt", "Kit"]],
    ["empty pieces add nothing", ["a"], " , ,, ", ["a"]],
    ["a long term is cut to 80 characters", [], long, ["x".repeat(TERM_MAX)]],
    ["a cut never halves a character", [], `${"x".repeat(TERM_MAX - 1)}😀`, ["x".repeat(TERM_MAX - 1)]],
  ])("%s", (_, words, typed, expected) => {
    expect(addTerms(words, typed)).toEqual(expected);
  });

  it("keeps at most 200 words", () => {
    const out = addTerms(many, "new1, new2, new3");
    expect(out).toHaveLength(DICTIONARY_MAX);
    expect(out.at(-1)).toBe("new1");
  });
});

describe("preferences section", () => {
  it("sends only the changed field, and adds dictionary terms once each", async () => {
    mount("/app/settings/preferences");
    fireEvent.change(await screen.findByRole("combobox", { name: named("Summary shape") }), { target: { value: "standup" } });
    await waitFor(() => expect(fake.state.prefs.summaryShape).toBe("standup"));
    const field = screen.getByRole("textbox", { name: named("Add a name or term, then Enter") });
    fireEvent.change(field, { target: { value: "Orbit, orbit, Bolt" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(fake.state.prefs.dictionary).toEqual(["Orbit", "Bolt"]));
    expect(screen.getByText("2 of 200")).toBeTruthy();
    expect(sent("me.savePrefs")).toEqual([{ summaryShape: "standup" }, { dictionary: ["Orbit", "Bolt"] }]);
  });

  it("saves the instructions on leaving the field only when they changed, and counts down near the limit", async () => {
    mount("/app/settings/preferences");
    const box = await screen.findByRole("textbox", { name: named("Standing instructions") });
    fireEvent.blur(box);
    fireEvent.change(box, { target: { value: "y".repeat(1801) } });
    expect(screen.getByText("199 left")).toBeTruthy();
    fireEvent.change(box, { target: { value: "Decisions first." } });
    expect(screen.queryByText(/ left$/)).toBeNull();
    fireEvent.blur(box);
    await waitFor(() => expect(fake.state.prefs.summaryInstructions).toBe("Decisions first."));
    expect(sent("me.savePrefs")).toEqual([{ summaryInstructions: "Decisions first." }]);
  });

  it("puts a refused change back, with the reason under its row", async () => {
    const themes: ThemeChoice[] = [];
    mount("/app/settings/preferences", { theme: "system", setTheme: (v) => themes.push(v) });
    const shape = await screen.findByRole("combobox", { name: named("Summary shape") });
    fake.refuse("me.savePrefs", { error: "invalid", message: "no" });
    fireEvent.change(shape, { target: { value: "interview" } });
    expect((shape as HTMLSelectElement).value).toBe("interview");
    await waitFor(() => expect((shape as HTMLSelectElement).value).toBe("auto"));
    const row = shape.closest("[data-settings-row]") as HTMLElement;
    expect(within(row).getByRole("alert").textContent).toBe(describeRefusal({ error: "invalid", message: "no" }));
    // the theme is shown at once and put back when the save fails
    fireEvent.change(screen.getByRole("combobox", { name: named("Theme") }), { target: { value: "dark" } });
    // (the frame applies the account's theme once, first)
    await waitFor(() => expect(themes.slice(-2)).toEqual(["dark", "system"]));
    expect(fake.state.prefs.summaryShape).toBe("auto");
  });

  it("stops offering languages at six, and keeps the app language when the profile refuses it", async () => {
    fake.state.prefs = { ...defaultPrefs(), spokenLanguages: ["en", "fa", "de", "fr", "es"] };
    mount("/app/settings/preferences");
    fireEvent.change(await screen.findByRole("combobox", { name: named("Add a language") }), { target: { value: "it" } });
    await waitFor(() => expect(fake.state.prefs.spokenLanguages).toHaveLength(6));
    await waitFor(() => expect(screen.queryByRole("combobox", { name: named("Add a language") })).toBeNull());
    fake.refuse("me.updateProfile", { error: "invalid", message: "language" });
    const lang = screen.getByRole("combobox", { name: named("App language") }) as HTMLSelectElement;
    fireEvent.change(lang, { target: { value: "fa" } });
    await waitFor(() => expect(within(lang.closest("[data-settings-row]") as HTMLElement).queryByRole("alert")).not.toBeNull());
    expect(lang.value).toBe("en");
    expect(sent("me.updateProfile")).toEqual([{ language: "fa" }]);
  });

  it("shows a retry when the preferences don't load, and the section after it", async () => {
    fake.script("me.prefs", { status: 500 });
    mount("/app/settings/preferences");
    fireEvent.click(await screen.findByRole("button", { name: named("Try again") }));
    expect(await screen.findByRole("combobox", { name: named("Summary shape") })).toBeTruthy();
  });
});

describe("notifications section", () => {
  it.each([
    ["share", { push: true, email: true }],
    ["event_reminder", { push: true, email: false }],
    ["notes_ready", { push: true, email: true }],
  ] as const)("%s defaults to %j when never set", (kind, channels) => {
    expect(channelsOf(defaultPrefs().notifications, kind)).toEqual(channels);
  });

  it("changes one channel of one kind and keeps the others", () => {
    const next = withChannel(defaultPrefs().notifications, "event_reminder", "email", true);
    expect(next.event_reminder).toEqual({ push: true, email: true });
    expect(next.notes_ready).toEqual(defaultPrefs().notifications.notes_ready);
  });

  it("saves the whole notifications record with the one kind changed, and flips back on failure", async () => {
    mount("/app/settings/notifications");
    const email = await screen.findByRole("switch", { name: named("Event reminders: email") });
    expect(email.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(email);
    await waitFor(() => expect(fake.state.prefs.notifications.event_reminder).toEqual({ push: true, email: true }));
    expect(sent("me.savePrefs")).toEqual([{ notifications: { ...defaultPrefs().notifications, event_reminder: { push: true, email: true } } }]);
    expect(screen.getByRole("switch", { name: named("Sign-ins and devices: push") }).hasAttribute("disabled")).toBe(true);
    fake.refuse("me.savePrefs", { error: "rate" });
    const digest = screen.getByRole("switch", { name: named("Weekly summary by email") });
    fireEvent.click(digest);
    await waitFor(() => expect(within(digest.closest("[data-settings-row]") as HTMLElement).queryByRole("alert")).not.toBeNull());
    expect(digest.getAttribute("aria-checked")).toBe("false");
  });
});

describe("network section", () => {
  it("counts the RPC client's real transfers and shows them under Everything else", async () => {
    localStorage.clear();
    const meter = new TrafficMeter({ local: localStorage, session: sessionStorage, events: new EventTarget() as never });
    const counted = createRpcClient({ baseUrl: fake.url, onTransfer: rpcTransferObserver(meter) });
    await counted.me.prefs({});
    await counted.me.get({});
    const up = fake.log.reduce((n, r) => n + new TextEncoder().encode(r.body).length, 0);
    const totals = meter.totals(1);
    expect(totals.other.up).toBe(up);
    expect(totals.other.down).toBeGreaterThan(JSON.stringify(defaultPrefs()).length);
    expect(totals.total).toEqual(totals.other);
    expect(meter.rate().up).toBeCloseTo(up / 10);
    render(<NetworkSection meter={meter} />);
    const spaced = (text: string | null) => (text ?? "").replace(/[\u00a0\u202f]/g, " ");
    const row = document.querySelector('[data-traffic="other"]') as HTMLElement;
    expect(spaced(row.textContent)).toContain(spaced(`↑ ${formatBytes("en", up)} · ↓ ${formatBytes("en", totals.other.down)}`));
    expect(spaced(document.querySelector('[data-settings-row="now"]')!.textContent)).toContain(spaced(`${formatBytes("en", up / 10)} a second`));
    act(() => fireEvent.click(screen.getByRole("button", { name: named("Start counting again") })));
    expect(meter.totals(30).total).toEqual({ up: 0, down: 0 });
    expect(screen.getByText("Counting again from now")).toBeTruthy();
    meter.write();
  });
});

describe("templates and recipes", () => {
  it("saves trimmed texts and leaves out sections without a heading", () => {
    const draft = {
      id: "t1",
      name: "  Weekly sync ",
      kind: "meeting" as const,
      sections: [
        { title: " Decisions ", about: " who made them " },
        { title: "   ", about: "lost without a heading" },
        { title: "Next steps", about: "" },
      ],
      instructions: "  Short.  ",
      organizationId: null,
    };
    expect(templateToSave(draft)).toEqual({
      id: "t1",
      name: "Weekly sync",
      kind: "meeting",
      sections: [
        { title: "Decisions", about: "who made them" },
        { title: "Next steps", about: "" },
      ],
      instructions: "Short.",
      organizationId: null,
    });
  });

  it.each([
    [0, -1, ["a", "b", "c"]],
    [0, 1, ["b", "a", "c"]],
    [2, 1, ["a", "b", "c"]],
    [2, -1, ["a", "c", "b"]],
  ] as const)("moves section %i by %i", (i, by, expected) => {
    expect(moved(["a", "b", "c"], i, by)).toEqual(expected);
  });

  it("makes a template of three sections, one blank, stores two, and uses it for meetings", async () => {
    mount("/app/settings/templates");
    fireEvent.click(await screen.findByRole("button", { name: named("New template") }));
    fireEvent.change(screen.getByPlaceholderText("Weekly sync"), { target: { value: "Sync" } });
    fireEvent.click(screen.getByRole("button", { name: named("Add a section") }));
    fireEvent.click(screen.getByRole("button", { name: named("Add a section") }));
    fireEvent.change(screen.getByRole("textbox", { name: named("Heading 1") }), { target: { value: "Decisions" } });
    fireEvent.change(screen.getByRole("textbox", { name: named("Heading 3") }), { target: { value: "Next steps" } });
    fireEvent.click(screen.getByRole("button", { name: named("Save") }));
    await waitFor(() => expect(fake.state.templates).toHaveLength(1));
    expect(fake.state.templates[0]!.sections.map((x) => x.title)).toEqual(["Decisions", "Next steps"]);
    expect(await screen.findByText("Any recording · 2 sections")).toBeTruthy();
    const meetings = screen.getByRole("combobox", { name: named("Meetings") });
    fireEvent.change(meetings, { target: { value: fake.state.templates[0]!.id } });
    await waitFor(() => expect(fake.state.prefs.templates).toEqual({ meeting: fake.state.templates[0]!.id }));
    fireEvent.click(screen.getByRole("button", { name: named("Delete template") }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: named("Delete template") }));
    await waitFor(() => expect(fake.state.templates).toEqual([]));
    expect(await screen.findByText("No templates yet")).toBeTruthy();
  });

  it("saves a recipe and lists it with where it runs", async () => {
    mount("/app/settings/recipes");
    fireEvent.click(await screen.findByRole("button", { name: named("New recipe") }));
    fireEvent.change(screen.getByPlaceholderText("Weekly brief"), { target: { value: " Brief " } });
    fireEvent.change(screen.getByPlaceholderText("List every decision, with who made it."), { target: { value: "Decisions?" } });
    fireEvent.change(screen.getByRole("combobox", { name: named("Runs on") }), { target: { value: "recordings" } });
    fireEvent.click(screen.getByRole("button", { name: named("Save") }));
    await waitFor(() => expect(fake.state.recipes.map((r) => [r.name, r.prompt, r.over])).toEqual([["Brief", "Decisions?", "recordings"]]));
    expect(await screen.findByText("Across recordings")).toBeTruthy();
  });
});

describe("support", () => {
  afterEach(() => {
    vi.useRealTimers();
    forgetRecentErrors();
  });

  it("keeps the last 10 errors, each on one line of at most 200 characters", () => {
    forgetRecentErrors();
    expect(diagnosticsText({ app: "Zuvo", version: "0.2.0", userAgent: "UA", language: "en", timeZone: "UTC", width: 800, height: 600, ratio: 2 })).toBe(
      ["App: Zuvo", "Version: 0.2.0", "System: UA", "Language: en", "Time zone: UTC", "Window: 800×600 at 2x", "Recent errors: none"].join("\n"),
    );
    for (let i = 1; i <= 11; i++) logRecentError(new Error(`boom ${i}\n  at line`), new Date(Date.UTC(2026, 0, 1, 0, 0, i)));
    logRecentError("z".repeat(300), new Date(Date.UTC(2026, 0, 1, 0, 1)));
    const lines = recentErrorLines();
    expect(lines).toHaveLength(10);
    expect(lines[0]).toBe("- 2026-01-01T00:00:03.000Z boom 3 at line");
    expect(lines.at(-1)).toBe(`- 2026-01-01T00:01:00.000Z ${"z".repeat(200)}`);
  });

  it.each([
    [{ subject: " ab ", category: "bug", body: "x" }, ["subject"]],
    [{ subject: "abc", category: "", body: " " }, ["category", "body"]],
    [{ subject: "abc", category: "idea", body: "x" }, []],
  ] as const)("a request %j lacks %j", (draft, problems) => {
    expect(Object.keys(requestProblems(draft))).toEqual(problems);
  });

  it("reads a request again every 2.5 s while it is being answered, for at most 120 s", async () => {
    vi.useFakeTimers();
    let reads = 0;
    refetchWhileWriting(async () => {
      reads++;
      return true;
    });
    await vi.advanceTimersByTimeAsync(REFETCH_FOR_MS + 10_000);
    expect(reads).toBe(REFETCH_FOR_MS / 2_500);
    reads = 0;
    refetchWhileWriting(async () => ++reads < 3);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reads).toBe(3);
  });

  it("sends a new request with this device's details, then shows it being answered", async () => {
    fake.state.supportWriting = true;
    mount("/app/settings/support");
    expect(await screen.findByText(/^Nothing here yet/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("New request") }));
    fireEvent.change(screen.getByRole("textbox", { name: named("Subject") }), { target: { value: "No" } });
    fireEvent.click(screen.getByRole("button", { name: named("Send") }));
    expect(screen.getByText("Give it a subject of at least three letters.")).toBeTruthy();
    expect(screen.getByText("Choose what it is about.")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: named("Subject") }), { target: { value: "No sound" } });
    fireEvent.change(screen.getByRole("combobox", { name: named("It's about") }), { target: { value: "bug" } });
    fireEvent.change(screen.getByRole("textbox", { name: named("Your message") }), { target: { value: "Silent recording." } });
    fireEvent.click(screen.getByRole("button", { name: named("Send") }));
    await waitFor(() => expect(fake.state.tickets).toHaveLength(1));
    expect(fake.state.tickets[0]!.diagnostics).toMatch(/^App: Zuvo\nVersion: web\nSystem: .+\nLanguage: en\n[^]*Recent errors: none$/);
    expect(await screen.findByText("Zuvo's AI is reading your request…")).toBeTruthy();
    expect(screen.getByText("#1 No sound")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: named("Your reply") }), { target: { value: "More: it was muted." } });
    fireEvent.click(screen.getByRole("button", { name: named("Send") }));
    await waitFor(() => expect(fake.state.tickets[0]!.messages.map((m) => m.body)).toEqual(["Silent recording.", "More: it was muted."]));
  });
  it("names who wrote each message, and links only web addresses from the Help Center", async () => {
    const at = new Date("2026-01-01T10:00:00Z");
    fake.state.tickets = [
      {
        id: "0190a3b4-0000-7000-8000-0000000000f1",
        number: 7,
        subject: "Export",
        category: "other",
        status: "resolved",
        organizationId: null,
        createdAt: at,
        lastMessageAt: at,
        unread: true,
        assistant: null,
        messages: [
          { id: "0190a3b4-0000-7000-8000-0000000000a1", from: "you", body: "How do I export?", at },
          {
            id: "0190a3b4-0000-7000-8000-0000000000a2",
            from: "support",
            body: "Like this.",
            at,
            automated: true,
            sources: [
              { title: "Exporting", url: "https://help.example/export" },
              { title: "Sneaky", url: "javascript:alert(1)" },
            ],
          },
          { id: "0190a3b4-0000-7000-8000-0000000000a3", from: "support", body: "Done?", at, author: "Sam", via: "email" },
        ],
      },
    ];
    mount("/app/settings/support");
    expect(await screen.findByText("Solved · New reply")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Open") }));
    expect(await screen.findByText("Zuvo AI · automated")).toBeTruthy();
    expect(screen.getByText("Sam, Zuvo support · by email")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Exporting" }).getAttribute("href")).toBe("https://help.example/export");
    expect(screen.queryByText("Sneaky")).toBeNull();
    expect(screen.queryByRole("button", { name: named("Close request") })).toBeNull();
  });
});
