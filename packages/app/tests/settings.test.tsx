// @vitest-environment happy-dom
// The settings overlay: its search and registry, and the account, privacy and about sections
// against the fake service on loopback.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ServiceProvider, type ServiceClient } from "@zuvo/api-client";
import { type FakeService } from "@zuvo/fake-service";
import { resetToasts } from "@zuvo/ui";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppPlatform, Link, RouterProvider, Shell, describeRefusal, translatorFor, unreachableText, usePathname, useRouter, type AppRouter, type PlatformAdapter } from "../src/index";
import { loadCatalog } from "../src/i18n/translator";
import { resolveSections, settingsRoute, type SettingsSectionSpec } from "../src/settings/registry";
import { markMatches, normaliseSearch, searchSettings, splitKeywords } from "../src/settings/search";
import { BUILT_IN_SECTIONS } from "../src/settings/sections";
import { countryCodes, countryMatches, nameToSave } from "../src/settings/sections/account";
import { countryName } from "../src/welcome/countries";
import { updateCheckOf } from "../src/settings/sections/about";
import { canManage } from "../src/settings/sections/workspaces";
import { loopbackService } from "./loopback";

const service = loopbackService();
let fake: FakeService;
let client: ServiceClient;

beforeEach(() => {
  ({ fake, client } = service);
  resetToasts();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const Empty = () => null;
// A host's section shaped like the desktop's "Recording".
const hostSection: SettingsSectionSpec = {
  id: "recording",
  title: "Recording",
  group: "This computer",
  keywords: ["meeting", "call", "zoom", "detect", "microphone"],
  rows: [
    { id: "detect-meetings", label: "Notice meetings", keywords: ["meeting detection", "call", "prompt"] },
    { id: "respect-focus", label: "Quiet during Focus", keywords: ["do not disturb", "focus"] },
  ],
  Content: Empty,
};
const bare = { about: { version: "0.2.0", checkForUpdates: async () => ({ status: "current" }) }, oauth: {} } as unknown as PlatformAdapter;

describe("settings search", () => {
  it.each([
    ["Arabic yeh and kaf", "\u064A\u0643", "\u06CC\u06A9"],
    ["curly and modifier apostrophes", "Don\u2019t Don\u02BCt", "don't don't"],
    ["non-joiner, joiner and direction marks", "\u0645\u06CC\u200C\u0634\u0648\u062F\u200F\u2060", "\u0645\u06CC\u0634\u0648\u062F"],
    ["accents and Arabic diacritics", "Café \u0643\u064E\u062A\u064E\u0628\u064E", "cafe \u06A9\u062A\u0628"],
  ])("folds %s", (_, text, folded) => {
    expect(normaliseSearch(text)).toBe(folded);
  });

  it.each([
    ["Quiet during Focus", "focus", ["Quiet during ", "[Focus]"]],
    ["\u200F\u062D\u0631\u06CC\u0645 \u0627\u0645\u0646\u06CC\u062A\u200F", "\u0627\u0645\u0646\u06CC\u062A", ["\u200F\u062D\u0631\u06CC\u0645 ", "[\u0627\u0645\u0646\u06CC\u062A]", "\u200F"]],
    ["Café crème", "cafe", ["[Café]", " crème"]],
    ["Sign out", "zz", ["Sign out"]],
  ])("marks the matches in %j", (text, word, parts) => {
    expect(markMatches(text, [word]).map((p) => (p.match ? `[${p.text}]` : p.text))).toEqual(parts);
  });

  it("splits keywords at Latin, Arabic and CJK commas", () => {
    expect(splitKeywords("a, b\u060C c\uFF0Cd\u3001 e ,,")).toEqual(["a", "b", "c", "d", "e"]);
  });

  const english = () => resolveSections(BUILT_IN_SECTIONS, [hostSection], bare, translatorFor("en"), translatorFor("en"));
  it.each([
    ["Focus", [["recording", ["respect-focus"]]]],
    ["do not disturb", [["recording", ["respect-focus"]]]],
    ["delete account", [["account", ["delete-account"]]]],
    ["  SIGN   out ", [["account", ["sign-out"]], ["privacy", ["sessions"]]]],
    ["invite", [["notifications", ["invitation"]], ["workspaces", ["invite"]]]],
    ["bandwidth", [["network", []]]],
    ["event reminders", [["notifications", ["event_reminder"]]]],
    ["spell", [["preferences", ["dictionary"]]]],
    ["claude", [["connectors", ["mcp"]], ["privacy", ["connected-apps"]]]],
    ["passkeys", []],
    ["version", [["about", ["version", "updates"]]]],
    ["zebra", []],
  ])("%j finds its sections and rows", (query, expected) => {
    const hits = searchSettings(english(), query).map((h) => [h.section.id, h.rows.map((r) => r.id)]);
    expect(hits).toEqual(expected);
  });

  it("finds Persian titles typed with Arabic letters, and English words in a Persian interface", async () => {
    await loadCatalog("fa");
    const persian = resolveSections(BUILT_IN_SECTIONS, [hostSection], bare, translatorFor("fa"), translatorFor("en"));
    // "خصوصي" typed with Arabic yeh; the title is written with Persian yeh
    expect(searchSettings(persian, "\u062E\u0635\u0648\u0635\u064A").map((h) => h.section.id)).toEqual(["notifications", "workspaces", "privacy"]);
    expect(searchSettings(persian, "دستگاه‌هاي ديگر").flatMap((h) => h.rows.map((r) => r.id))).toContain("other-devices");
    expect(searchSettings(persian, "licences").map((h) => h.section.id)).toEqual(["about"]);
  });

  it("keeps host sections that clash or aren't sections out, and files one without a group under This computer", () => {
    const sections = resolveSections(
      BUILT_IN_SECTIONS,
      [{ ...hostSection, id: "about", title: "Impostor" }, { id: "x" }, null, { ...hostSection, id: "extra", group: " " }],
      bare,
      translatorFor("en"),
      translatorFor("en"),
    );
    expect(sections.map((s) => s.id)).toEqual(["usage", "network", "plan", "account", "support", "preferences", "templates", "recipes", "notifications", "workspaces", "devices", "places", "connectors", "calendars", "developers", "privacy", "about", "extra"]);
    expect(sections.find((s) => s.id === "about")!.title).toBe("About");
    expect(sections.find((s) => s.id === "extra")!.group.replace(/\u00a0/g, " ")).toBe("This computer");
  });

  it("hides rows the host can't offer", () => {
    const noUpdates = resolveSections(BUILT_IN_SECTIONS, [], { about: { version: "x" } } as unknown as PlatformAdapter, translatorFor("en"), translatorFor("en"));
    const about = noUpdates.find((s) => s.id === "about")!;
    expect(about.rows.map((r) => r.id)).toEqual(["version", "support", "licences"]);
    // no passkeys in a host without them: search never leads to a row that isn't there
    expect(searchSettings(noUpdates, "passkeys")).toEqual([]);
  });
});

describe("settings routes and fields", () => {
  it.each([
    ["/app/settings", null, null],
    ["/app/settings/account", "account", null],
    ["/app/settings/account/delete-account", "account", "delete-account"],
    ["/app/settings/%E0%A4%A", null, null],
    ["/app/settings/about/%E0%A4%A", "about", null],
    // a query is the section's, not part of its name
    ["/app/settings/plan?checkout=abc", "plan", null],
  ])("%s opens section %s row %s", (path, section, row) => {
    expect(settingsRoute(path)).toEqual({ section, row });
  });

  it.each([
    ["", "Ada", null],
    ["   ", "Ada", null],
    [" Ada ", "Ada", null],
    ["Grace", "Ada", "Grace"],
    ["x".repeat(90), "Ada", "x".repeat(80)],
  ])("leaving the name %j (saved %j) saves %j", (typed, saved, expected) => {
    expect(nameToSave(typed, saved)).toBe(expected);
  });

  it.each([
    ["de", "DE", true],
    ["ger", "DE", true],
    ["many", "DE", false],
    ["erman", "DE", false],
    ["cote", "CI", true],
    ["kingdom", "GB", true],
  ])("country query %j matches %s: %s", (query, code, expected) => {
    expect(countryMatches(query, code, "en")).toBe(expected);
  });

  it("offers each country once, and no withdrawn or alias codes", () => {
    const codes = countryCodes();
    for (const code of ["UK", "SU", "YU", "DD", "ZR", "CS", "AN"]) expect(codes).not.toContain(code);
    expect(codes).toContain("GB");
    const names = codes.map((code) => countryName("en", code));
    expect(new Set(names).size).toBe(names.length);
  });

  it("names the countries of a search from one set of region names per language", () => {
    const Real = Intl.DisplayNames;
    const langs: string[] = [];
    const intl = Intl as { DisplayNames: typeof Intl.DisplayNames };
    intl.DisplayNames = class extends Real {
      constructor(locales: Intl.LocalesArgument, options: Intl.DisplayNamesOptions) {
        super(locales, options);
        langs.push(String(locales));
      }
    };
    try {
      for (const query of ["d", "de", "deu"]) for (const code of ["DE", "FR", "JP"]) countryMatches(query, code, "de");
    } finally {
      intl.DisplayNames = Real;
    }
    expect(langs.filter((l) => l === "de")).toHaveLength(1);
    expect(langs.filter((l) => l === "en").length).toBeLessThanOrEqual(1);
  });

  it.each([
    [{ status: "current" }, { state: "current" }],
    [{ status: "failed", message: "Only in the desktop app." }, { state: "failed", message: "Only in the desktop app." }],
    [null, { state: "failed", message: "" }],
    [{ status: "ready", version: "0.3.0" }, { state: "failed", message: "" }],
  ])("an update answer %j is %j", (answer, state) => {
    expect(updateCheckOf(answer)).toEqual(state);
  });
});

let router!: AppRouter;
function RouterProbe() {
  router = useRouter();
  return null;
}

function mount(path: string, extra: Partial<PlatformAdapter> = {}) {
  const adapter: PlatformAdapter = {
    Link,
    usePathname,
    useRouter,
    useTheme: () => ({ theme: "system", resolvedTheme: "light", setTheme: () => {} }),
    client,
    reportError: vi.fn(),
    ...extra,
  };
  render(
    <RouterProvider initial={path}>
      <RouterProbe />
      <AppPlatform value={adapter}>
        <ServiceProvider client={client} describeRefusal={describeRefusal} unreachableText={unreachableText}>
          <Shell chrome={{ drag: false, controls: null }} />
        </ServiceProvider>
      </AppPlatform>
    </RouterProvider>,
  );
  return adapter;
}

const calls = (key: string) => fake.log.filter((r) => r.method === "POST" && r.path === `/rpc/${key.replace(".", "/")}`);
// role names keep short words together with no-break spaces
const named = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]")}$`);

describe("settings overlay", () => {
  it("shows a missing section's message, and the list from it", async () => {
    mount("/app/settings/nosuch");
    expect(await screen.findByText("This setting doesn't exist, or it moved.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Show all settings") }));
    await waitFor(() => expect(router.pathname).toBe("/app/settings"));
    expect(await screen.findByRole("heading", { name: named("Usage") })).toBeTruthy();
  });

  it("searches, announces the count, and opens a found row", async () => {
    mount("/app/settings/about");
    const field = await screen.findByRole("searchbox", { name: named("Search settings") });
    fireEvent.change(field, { target: { value: "zebra" } });
    expect(screen.getByText("No settings match “zebra”")).toBeTruthy();
    expect(within(screen.getByRole("navigation", { name: named("Settings") })).getByRole("status").textContent?.replace(/\u00a0/g, " ")).toBe("Nothing found");
    fireEvent.change(field, { target: { value: "delete" } });
    expect(within(screen.getByRole("navigation", { name: named("Settings") })).getByRole("status").textContent?.replace(/\u00a0/g, " ")).toBe("1 section found");
    // the wide overlay moves to the first result
    await waitFor(() => expect(router.pathname).toBe("/app/settings/account"));
    fireEvent.click(within(screen.getByRole("navigation", { name: named("Settings") })).getByRole("button", { name: named("Delete account") }));
    await waitFor(() => expect(router.pathname).toBe("/app/settings/account/delete-account"));
    await waitFor(() => expect(document.querySelector('[data-settings-row="delete-account"]')?.hasAttribute("data-found")).toBe(true));
    // Escape in the field clears the query and keeps the overlay open
    field.focus();
    fireEvent.keyDown(field, { key: "Escape" });
    expect((field as HTMLInputElement).value).toBe("");
    expect(router.pathname).toBe("/app/settings/account/delete-account");
    // with the query empty, Escape closes the overlay
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(router.pathname).toBe("/app"));
  });
});

describe("account, privacy and about", () => {
  it("restores an emptied name without a request, and saves a changed one", async () => {
    fake.state.profile = { ...fake.state.profile, name: "Ada Lovelace" };
    mount("/app/settings/account");
    const name = (await screen.findByDisplayValue("Ada Lovelace")) as HTMLInputElement;
    fireEvent.change(name, { target: { value: "  " } });
    fireEvent.blur(name);
    expect(name.value).toBe("Ada Lovelace");
    fireEvent.change(name, { target: { value: "Ada King " } });
    fireEvent.blur(name);
    await waitFor(() => expect(fake.state.profile.name).toBe("Ada King"));
    expect(calls("me.updateProfile").map((c) => c.input)).toEqual([{ name: "Ada King" }]);
  });

  it("refuses to delete the account while recording, and sends nothing", async () => {
    mount("/app/settings/account", { live: { useActive: () => true } });
    fireEvent.click(await screen.findByRole("button", { name: named("Delete account") }));
    expect(await screen.findByText("Finish the recording first")).toBeTruthy();
    expect(calls("me.deletion")).toEqual([]);
  });

  it("blocks deletion by an organization only the user owns, else deletes with the emailed code", async () => {
    fake.state.deletion = { ...fake.state.deletion, blockedBy: [{ id: "00000000-0000-7000-8000-0000000000a1", name: "Acme" }] };
    const deleteAccount = vi.fn(async () => {});
    mount("/app/settings/account", { auth: { signOut: async () => {}, deleteAccount } });
    fireEvent.click(await screen.findByRole("button", { name: named("Delete account") }));
    expect(await screen.findByText("You're the only owner of Acme, and others are in it. Make someone else its owner, or delete it, first.")).toBeTruthy();

    fake.state.deletion = { ...fake.state.deletion, blockedBy: [], deletedWith: [{ id: "00000000-0000-7000-8000-0000000000a2", name: "Solo" }] };
    fireEvent.click(screen.getByRole("button", { name: named("Delete account") }));
    expect(await screen.findByText("Solo, which only you are in, is deleted too.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Send code") }));
    const code = await screen.findByLabelText("Code");
    fireEvent.change(code, { target: { value: "000000" } });
    fireEvent.click(screen.getAllByRole("button", { name: named("Delete account") }).at(-1)!);
    expect(await screen.findAllByText("That code isn't right. Try again")).toBeTruthy();
    fireEvent.change(code, { target: { value: "123456" } });
    fireEvent.click(screen.getAllByRole("button", { name: named("Delete account") }).at(-1)!);
    await waitFor(() => expect(deleteAccount).toHaveBeenCalledTimes(1));
    expect(fake.state.accountDeleted).toBe(true);
  });

  it("disconnects an assistant without reloading the list", async () => {
    const consents = [
      { id: "c1", clientId: "x", scopes: [], createdAt: new Date("2026-01-02") },
      { id: "c2", clientId: "y", scopes: [], createdAt: null },
    ];
    const oauth = { consents: vi.fn(async () => [...consents]), disconnect: vi.fn(async () => ({ ok: true as const })) };
    mount("/app/settings/privacy", { oauth });
    await waitFor(() => expect(screen.getAllByText("An assistant")).toHaveLength(2));
    fireEvent.click(screen.getAllByRole("button", { name: named("Disconnect") })[0]!);
    const asked = await screen.findByRole("alertdialog");
    expect(document.activeElement).toBe(within(asked).getByRole("button", { name: named("Cancel") }));
    fireEvent.click(within(asked).getByRole("button", { name: named("Disconnect") }));
    await waitFor(() => expect(screen.getAllByText("An assistant")).toHaveLength(1));
    expect(oauth.disconnect).toHaveBeenCalledWith("c1");
    expect(oauth.consents).toHaveBeenCalledTimes(1);
  });

  it("shows the version and, after a check that found nothing waiting, says so without claiming the latest", async () => {
    mount("/app/settings/about", { about: { version: "0.2.0", checkForUpdates: async () => ({ status: "current" }) } });
    expect(await screen.findByText("0.2.0")).toBeTruthy();
    expect(screen.getByText("Updates install by themselves; check now if you like.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: named("Check") })));
    expect(await screen.findByText("No update is waiting. Updates install by themselves.")).toBeTruthy();
    expect(screen.queryByText("You have the latest version.")).toBeNull();
  });

  it("offers a ready update and says when it didn't install", async () => {
    const install = vi.fn(async () => {
      throw new Error("no");
    });
    mount("/app/settings/about", { about: { version: "0.2.0", checkForUpdates: async () => ({ status: "ready", version: "0.3.0", install }) } });
    fireEvent.click(await screen.findByRole("button", { name: named("Check") }));
    expect(await screen.findByText("Version 0.3.0 is ready.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Restart to update") }));
    expect(await screen.findByText("The update didn't install. Try again.")).toBeTruthy();
  });

  it("removes another device from the list once the service agrees", async () => {
    fake.state.devices = [
      { id: "00000000-0000-7000-8000-000000000001", name: "This laptop", platform: "linux", lastSeenAt: new Date(), current: true },
      { id: "00000000-0000-7000-8000-000000000002", name: "Old phone", platform: "android", lastSeenAt: new Date(Date.now() - 5 * 60_000), current: false },
    ];
    mount("/app/settings/devices");
    expect(await screen.findByText("Linux · in use now")).toBeTruthy();
    expect(screen.getByText("Android · last seen 5 minutes ago")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Remove") }));
    // asked first, with the focus on Cancel
    const asked = await screen.findByRole("alertdialog", { name: named("Remove Old phone?") });
    expect(document.activeElement).toBe(within(asked).getByRole("button", { name: named("Cancel") }));
    expect(calls("me.removeDevice")).toEqual([]);
    fireEvent.click(within(asked).getByRole("button", { name: named("Remove") }));
    await waitFor(() => expect(screen.queryByText("Old phone")).toBeNull());
    expect(screen.getByText("No other devices")).toBeTruthy();
    expect(fake.state.devices.map((d) => d.name)).toEqual(["This laptop"]);
  });

  it("signs out another device after asking, and refuses to sign out this one while recording", async () => {
    fake.state.devices = [
      { id: "00000000-0000-7000-8000-000000000001", name: "This laptop", platform: "linux", lastSeenAt: new Date(), current: true },
      { id: "00000000-0000-7000-8000-000000000002", name: "Old phone", platform: "android", lastSeenAt: new Date(Date.now() - 5 * 60_000), current: false },
    ];
    mount("/app/settings/privacy", { live: { useActive: () => true } });
    const sessions = () => document.querySelector('[data-settings-row="sessions"]')!.closest("section")!;
    await screen.findByText("Old phone");
    const [here, other] = within(sessions()).getAllByRole("button", { name: named("Sign out") });
    fireEvent.click(here!);
    expect(await within(sessions()).findByText("Finish the recording first")).toBeTruthy();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    fireEvent.click(other!);
    const asked = await screen.findByRole("alertdialog", { name: named("Sign out Old phone?") });
    expect(document.activeElement).toBe(within(asked).getByRole("button", { name: named("Cancel") }));
    fireEvent.click(within(asked).getByRole("button", { name: named("Sign out") }));
    await waitFor(() => expect(screen.queryByText("Old phone")).toBeNull());
    expect(calls("me.removeDevice").map((c) => c.input)).toEqual([{ id: "00000000-0000-7000-8000-000000000002" }]);
  });
});

describe("workspaces", () => {
  it.each([
    ["owner", "owner", false],
    ["owner", "admin", true],
    ["admin", "owner", false],
    ["admin", "admin", true],
    ["admin", "member", true],
    ["member", "member", false],
    [null, "member", false],
  ] as const)("a %s may manage a %s: %s", (role, memberRole, expected) => {
    expect(canManage(role, { role: memberRole })).toBe(expected);
  });

  const ORG = "00000000-0000-7000-8000-0000000000b1";
  const uid = (n: number) => `00000000-0000-7000-8000-00000000000${n}`;
  function organization(role: "owner" | "admin" | "member") {
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: true },
      { organizationId: ORG, name: "Acme", role, seat: true, active: false },
    ];
    fake.state.members.set(ORG, [
      { userId: uid(1), name: "Olive Owner", email: "olive@example.com", role: "owner", seat: true },
      { userId: uid(2), name: "Max Member", email: "max@example.com", role: "member", seat: false },
    ]);
    fake.state.memberRefusal = null;
  }

  it("lets an admin manage members but never the owner", async () => {
    organization("admin");
    mount("/app/settings/workspaces");
    expect(await screen.findByRole("switch", { name: named("Premium seat for Max Member") })).toBeTruthy();
    expect(screen.getByRole("combobox", { name: named("Max Member's role") })).toBeTruthy();
    expect(screen.queryByRole("switch", { name: named("Premium seat for Olive Owner") })).toBeNull();
    expect(screen.queryByRole("combobox", { name: named("Olive Owner's role") })).toBeNull();
    expect(screen.queryByRole("button", { name: named("Remove Olive Owner") })).toBeNull();
    fireEvent.change(screen.getByRole("combobox", { name: named("Max Member's role") }), { target: { value: "admin" } });
    await waitFor(() => expect(fake.state.members.get(ORG)![1]!.role).toBe("admin"));
  });

  it("flips a seat back when the change fails, with the reason under the row", async () => {
    organization("owner");
    fake.state.memberRefusal = { error: "limit" };
    mount("/app/settings/workspaces");
    const seat = await screen.findByRole("switch", { name: named("Premium seat for Max Member") });
    fireEvent.click(seat);
    expect(seat.getAttribute("aria-checked")).toBe("true");
    await waitFor(() => expect(seat.getAttribute("aria-checked")).toBe("false"));
    expect(screen.getByText(describeRefusal({ error: "limit" }).replace(/\u00a0/g, " "))).toBeTruthy();
    expect(calls("workspaces.updateMember")).toHaveLength(1);
  });

  it("shows a member their role without controls, and leaves the organization", async () => {
    organization("member");
    mount("/app/settings/workspaces");
    expect(await screen.findByText("2 people")).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
    expect(screen.queryByRole("textbox", { name: named("Email to invite") })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: named("Leave") }));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: named("Leave") }));
    await waitFor(() => expect(screen.queryByText("2 people")).toBeNull());
    expect(fake.state.workspaces.map((w) => w.name)).toEqual(["Personal"]);
  });
});
