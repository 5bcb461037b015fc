// @vitest-environment happy-dom
// The frame's inbox, account menu and overlays against the fake service on loopback.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { ServiceProvider, type ServiceClient } from "@zuvo/api-client";
import { type FakeService, defaultPrefs } from "@zuvo/fake-service";
import { cn, currentToasts, resetToasts } from "@zuvo/ui";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import {
  AppPlatform,
  INBOX_POLL_MS,
  Link,
  RouterProvider,
  SIGN_OUT_UPLOAD_MS,
  Shell,
  describeRefusal,
  notificationTarget,
  relativeTime,
  translatorFor,
  unreachableText,
  usePathname,
  useRouter,
  type AppRouter,
  type LiveAdapter,
  type PlatformAdapter,
  type ThemeChoice,
} from "../src/index";
import { railLinkClass } from "../src/frame/app-frame";
import { workspaceInitials } from "../src/frame/workspace";
import { loopbackService } from "./loopback";

const service = loopbackService();
let fake: FakeService;
let client: ServiceClient;

let hidden = false;
beforeEach(() => {
  ({ fake, client } = service);
  fake.state.notifications = [];
  fake.state.unread = 0;
  hidden = false;
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  resetToasts();
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A theme the test can read: the page's own provider lives in the desktop entry.
let theme: ThemeChoice = "system";
const themeListeners = new Set<() => void>();
const themeState = {
  setTheme(x: string) {
    theme = x === "light" || x === "dark" ? x : "system";
    for (const l of themeListeners) l();
  },
};
function useTestTheme() {
  const current = useSyncExternalStore(
    (l) => (themeListeners.add(l), () => themeListeners.delete(l)),
    () => theme,
  );
  return { theme: current, resolvedTheme: current === "dark" ? ("dark" as const) : ("light" as const), setTheme: themeState.setTheme };
}

let router!: AppRouter;
function RouterProbe() {
  router = useRouter();
  return null;
}

function mount(options: { path?: string; extra?: Partial<PlatformAdapter> } = {}) {
  const adapter: PlatformAdapter = {
    Link,
    usePathname,
    useRouter,
    useTheme: useTestTheme,
    client,
    websiteUrl: "https://site.test",
    openExternal: vi.fn(),
    reportError: vi.fn(),
    ...options.extra,
  };
  render(
    <RouterProvider initial={options.path ?? "/app"}>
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

let serial = 0;
function notification(extra: { title?: string; link?: string | null; kind?: string } = {}) {
  serial += 1;
  const id = `00000000-0000-7000-8000-${String(serial).padStart(12, "0")}`;
  const item = {
    id,
    kind: (extra.kind ?? "notes_ready") as "notes_ready",
    title: extra.title ?? `Note ${serial}`,
    body: `Body ${serial}`,
    link: extra.link === undefined ? null : extra.link,
    createdAt: new Date(),
    readAt: null,
  };
  fake.state.notifications.unshift(item);
  return item;
}

/** Retries `check` until it passes (the inbox tests fake setInterval, which waitFor polls with). */
async function until(check: () => void, ms = 15_000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await act(() => new Promise((r) => setTimeout(r, 20)));
  }
}
// The texts keep short words to the next with no-break spaces.
const named = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "[ \u00a0]")}$`);
const textOf = (el: Element | null) => (el?.textContent ?? "").replace(/\u00a0/g, " ");

const calls = (key: string) => fake.log.filter((r) => r.method === "POST" && r.path === `/rpc/${key.replace(".", "/")}`);
const toastTitles = () => currentToasts().map((t) => t.title.replace(/\u00a0/g, " "));
const toastIds = () => currentToasts().map((t) => t.id);

describe("notification links", () => {
  const SHARE = "/s/AbCdEfGhIjKlMnOpQrStUv";
  it.each([
    ["https://elsewhere.test/a", { open: "browser", url: "https://elsewhere.test/a" }],
    ["HTTP://elsewhere.test", { open: "browser", url: "HTTP://elsewhere.test" }],
    [SHARE, { open: "browser", url: `https://site.test${SHARE}` }],
    ["/app", { open: "route", path: "/app" }],
    ["/app/recordings/r1", { open: "route", path: "/app/recordings/r1" }],
    // only the application's own routes reach the router
    ["/appx", null],
    ["/settings", null],
    ["//evil.test/app", null],
    ["javascript:alert(1)", null],
    ["zuvo://auth?code=1", null],
    ["app/recordings", null],
    ["/s/short", null],
    ["", null],
    [null, null],
  ])("%s", (link, want) => {
    expect(notificationTarget(link, "https://site.test", "zuvo-app://localhost")).toEqual(want);
  });

  it("opens a share link in place on the website's own origin, and not at all without a website", () => {
    expect(notificationTarget(SHARE, "https://site.test", "https://site.test")).toEqual({ open: "here", url: `https://site.test${SHARE}` });
    expect(notificationTarget(SHARE, "", "https://site.test")).toBeNull();
  });
});

describe("notification times", () => {
  const now = new Date(2026, 4, 20, 15, 30);
  it.each([
    [new Date(2026, 4, 20, 15, 29, 31), "Just now"],
    [new Date(2026, 4, 20, 15, 29), "1 minute ago"],
    [new Date(2026, 4, 20, 14, 31), "59 minutes ago"],
    [new Date(2026, 4, 20, 0, 5), "15 hours ago"],
    [new Date(2026, 4, 19, 23, 59), "Yesterday"],
    [new Date(2026, 4, 19, 0, 0), "Yesterday"],
    [new Date(2026, 4, 18, 23, 59), "18 May"],
    [new Date(2025, 11, 31, 12, 0), "31 Dec 2025"],
  ])("%s", (at, want) => {
    expect(relativeTime(translatorFor("en"), at, now).replace(/\u00a0/g, " ")).toBe(want);
  });
});

describe("notifications inbox", () => {
  // One poll tick. A tick that lands while the previous check is still finishing is skipped by
  // the inbox, so under load the tick is given again until its request arrives (a request is
  // logged before it is answered, so a check still running never makes a second one here).
  const check = async (n: number) => {
    const end = Date.now() + 15_000;
    for (;;) {
      await act(async () => void vi.advanceTimersByTime(INBOX_POLL_MS));
      const tick = Date.now() + 2_000;
      while (calls("notifications.unreadCount").length < n && Date.now() < tick) {
        await act(() => new Promise((r) => setTimeout(r, 20)));
      }
      if (calls("notifications.unreadCount").length >= n || Date.now() > end) break;
    }
    expect(calls("notifications.unreadCount")).toHaveLength(n);
  };

  it("announces nothing on the first check, then a toast each for two and one summary for three", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    notification();
    notification();
    mount();
    await until(() => expect(calls("notifications.list")).toHaveLength(1));
    await until(() => expect(screen.getByRole("button", { name: named("Notifications, 2 unread") })).toBeTruthy());
    expect(toastIds().filter((id) => id.startsWith("notification"))).toEqual([]);

    const a = notification({ title: "Notes are ready", link: "/app/recordings/r1" });
    const b = notification({ title: "Invited", kind: "invitation" });
    const recordingReads = calls("recordings.list").length;
    await check(2);
    await until(() => expect(toastIds()).toEqual(expect.arrayContaining([`notification-${a.id}`, `notification-${b.id}`])));
    const shown = currentToasts().filter((t) => t.id.startsWith("notification-"));
    expect(shown.map((t) => [t.title.replace(/\u00a0/g, " "), t.action?.label ?? null]).sort()).toEqual([["Invited", null], ["Notes are ready", "Open"]]);
    // new notifications make the recordings be read again
    await until(() => expect(calls("recordings.list").length).toBeGreaterThan(recordingReads));

    resetToasts();
    notification();
    notification();
    notification();
    await check(3);
    await until(() => expect(toastTitles()).toEqual(["3 new notifications"]));

    // an unchanged count reads nothing more
    const lists = calls("notifications.list").length;
    await check(4);
    expect(calls("notifications.list")).toHaveLength(lists);

    // a list that failed to come is read again at the next check, and its news still announced
    resetToasts();
    const late = notification({ title: "Late" });
    fake.script("notifications.list", { status: 500, body: "down" });
    await check(5);
    await until(() => expect(calls("notifications.list")).toHaveLength(lists + 1));
    expect(toastIds()).toEqual([]);
    await check(6);
    await until(() => expect(toastIds()).toEqual([`notification-${late.id}`]));
  });

  it("checks only while the window is visible, at once when it shows again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    mount();
    await until(() => expect(calls("notifications.unreadCount")).toHaveLength(1));
    // a count of 0 reads no list
    expect(calls("notifications.list")).toHaveLength(0);
    hidden = true;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => void vi.advanceTimersByTime(3 * INBOX_POLL_MS));
    expect(calls("notifications.unreadCount")).toHaveLength(1);
    const item = notification({ title: "While away" });
    hidden = false;
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    await until(() => expect(calls("notifications.unreadCount")).toHaveLength(2));
    await until(() => expect(toastIds()).toContain(`notification-${item.id}`));
    await check(3);
  });

  it("follows only the application's own routes from the panel and marks what it opens read", async () => {
    const outside = notification({ title: "Outside", link: "/elsewhere/page" });
    const script = notification({ title: "Script", link: "javascript:alert(1)" });
    const own = notification({ title: "Own", link: "/app/recordings/r9" });
    const web = notification({ title: "Web", link: "https://elsewhere.test/x" });
    const adapter = mount();
    fireEvent.click(await screen.findByRole("button", { name: named("Notifications, 4 unread") }));
    const panel = await screen.findByRole("dialog", { name: named("Notifications") });
    const open = async (title: string) => fireEvent.click(await within(panel).findByText(title));
    await open("Outside");
    await open("Script");
    expect(router.pathname).toBe("/app");
    await open("Web");
    expect(adapter.openExternal).toHaveBeenCalledWith("https://elsewhere.test/x");
    await open("Own");
    expect(router.pathname).toBe("/app/recordings/r9");
    await until(() => expect(calls("notifications.markRead")).toHaveLength(4));
    expect(calls("notifications.markRead").map((r) => (r.input as { ids: string[] }).ids[0]).sort()).toEqual(
      [outside.id, script.id, own.id, web.id].sort(),
    );
    await until(() => expect(screen.getByRole("button", { name: named("Notifications") })).toBeTruthy());
  });

  it("shows the empty, refused and failed panels", async () => {
    const panelText = async () => {
      fireEvent.click(await screen.findByRole("button", { name: /^Notifications/ }));
      const panel = await screen.findByRole("dialog", { name: named("Notifications") });
      await until(() => expect(textOf(panel)).not.toBe("Notifications" + "Notification settings"));
      const text = textOf(panel);
      fireEvent.keyDown(document, { key: "Escape" });
      return text;
    };
    mount();
    expect(await panelText()).toContain("No notifications yet");
    fake.script("notifications.list", { answer: { error: "unavailable" }, unchecked: true });
    expect(await panelText()).toContain("Notifications show here once the server sends them.");
    fake.script("notifications.list", { status: 500, body: "down" });
    expect(await panelText()).toContain("Couldn't load your notifications");
  });
});

describe("account menu", () => {
  const PREFS = { ...defaultPrefs(), theme: "dark", textSize: "large" } as const;

  function testLive(active: boolean, unsent: () => Promise<number>): LiveAdapter & { asked: number[] } {
    const asked: number[] = [];
    return {
      asked,
      useActive: () => active,
      beforeSignOut: (ms) => {
        asked.push(ms);
        return unsent();
      },
    };
  }
  const openMenu = async () => fireEvent.click(await screen.findByRole("button", { name: named("Test User. Theme, text size and language") }));
  const signOut = async () => {
    await openMenu();
    fireEvent.click(await screen.findByRole("button", { name: named("Sign out") }));
  };

  it("refuses to sign out while recording", async () => {
    const live = testLive(true, async () => 0);
    const auth = { signOut: vi.fn(async () => {}) };
    mount({ extra: { live, auth } });
    await signOut();
    await waitFor(() => expect(toastTitles()).toContain("Finish the recording first"));
    expect(live.asked).toEqual([]);
    expect(auth.signOut).not.toHaveBeenCalled();
  });

  it("asks about unsent recordings, with Stay signed in focused, and signs out anyway on request", async () => {
    let answer: () => Promise<number> = async () => 2;
    const live = testLive(false, () => answer());
    const auth = { signOut: vi.fn(async () => {}) };
    mount({ extra: { live, auth } });
    await signOut();
    const dialog = await screen.findByRole("alertdialog");
    expect(textOf(dialog)).toContain("Some recordings aren't sent yet");
    expect(textOf(dialog)).toContain("They stay on this device and are sent the next time you sign in here.");
    await waitFor(() => expect(textOf(document.activeElement)).toBe("Stay signed in"));
    expect(live.asked).toEqual([SIGN_OUT_UPLOAD_MS]);
    fireEvent.click(screen.getByText("Stay signed in"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(auth.signOut).not.toHaveBeenCalled();

    // a failed upload pass counts as one unsent recording
    answer = () => Promise.reject(new Error("offline"));
    await signOut();
    fireEvent.click((await screen.findByRole("alertdialog")).querySelector("button:last-child")!);
    await waitFor(() => expect(auth.signOut).toHaveBeenCalledTimes(1));
  });

  it("signs out at once with nothing unsent, and says so when signing out fails", async () => {
    const live = testLive(false, async () => 0);
    const auth = { signOut: vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("refused")) };
    mount({ extra: { live, auth } });
    await signOut();
    await waitFor(() => expect(auth.signOut).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await signOut();
    await waitFor(() => expect(toastTitles()).toContain("Couldn't sign out. Try again"));
  });

  it("applies the account's theme and text size once, and saves a choice or says it wasn't saved", async () => {
    theme = "system";
    // the account's own prefs (a late read of the test before answers them as well)
    const before = fake.state.prefs;
    fake.state.prefs = PREFS as typeof before;
    onTestFinished(() => void (fake.state.prefs = before));
    mount();
    await waitFor(() => expect(theme).toBe("dark"));
    // (counted from here: the test before may still have a read on its way)
    const reads = calls("me.prefs").length;
    expect(document.documentElement.getAttribute("data-text-size")).toBe("large");
    await openMenu();
    fireEvent.click(screen.getByRole("radio", { name: named("Light") }));
    expect(theme).toBe("light");
    await waitFor(() => expect(calls("me.savePrefs").map((r) => r.input)).toEqual([{ theme: "light" }]));
    fake.script("me.savePrefs", { status: 500, body: "down" });
    fireEvent.click(screen.getByRole("radio", { name: named("Small") }));
    await waitFor(() => expect(toastTitles()).toContain("The text size wasn't saved to your account"));
    expect(document.documentElement.getAttribute("data-text-size")).toBe("small");
    expect(calls("me.prefs")).toHaveLength(reads);
    expect(fake.problems).toEqual([]);
  });

  it("has no sign-out where the host has no sign-in", async () => {
    mount();
    await openMenu();
    expect(textOf(screen.getByRole("dialog"))).toContain("Theme");
    expect(screen.queryByRole("button", { name: named("Sign out") })).toBeNull();
  });
});

describe("overlays", () => {
  it("keeps the screen behind the settings and goes back to it on close", async () => {
    mount({ path: "/app/chats/r1" });
    // the service knows no such chat
    expect(await screen.findByText("This chat isn't here")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Settings") }));
    expect(router.pathname).toBe("/app/settings");
    const overlay = screen.getByRole("dialog", { name: named("Settings") });
    expect(await within(overlay).findByRole("searchbox", { name: named("Search settings") })).toBeTruthy();
    expect(screen.getByText("This chat isn't here")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: named("Close settings") }));
    expect(router.pathname).toBe("/app/chats/r1");
    expect(router.canGoForward).toBe(true); // closed by going back
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("replaces a route it did not push with the screen behind", () => {
    mount({ path: "/app/plans" });
    expect(screen.getByRole("dialog", { name: named("The plans page") })).toBeTruthy();
    expect(document.querySelector("[data-home-screen]")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(router.pathname).toBe("/app");
    expect([router.canGoBack, router.canGoForward]).toEqual([false, false]);
  });

  it.each([
    [{ key: ",", ctrlKey: true }, "/app/settings"],
    [{ key: ",", metaKey: true }, "/app/settings"],
    [{ key: ",", ctrlKey: true, shiftKey: true }, "/app/chats"],
    [{ key: ",", ctrlKey: true, altKey: true }, "/app/chats"],
    [{ key: "," }, "/app/chats"],
  ])("the shortcut %j leads to %s", (keys, path) => {
    mount({ path: "/app/chats" });
    fireEvent.keyDown(document, keys);
    expect(router.pathname).toBe(path);
  });

  it("opens no settings over a modal dialog", async () => {
    mount({ extra: { live: { useActive: () => false, beforeSignOut: async () => 3 }, auth: { signOut: async () => {} } } });
    fireEvent.click(await screen.findByRole("button", { name: named("Test User. Theme, text size and language") }));
    fireEvent.click(await screen.findByRole("button", { name: named("Sign out") }));
    await screen.findByRole("alertdialog");
    fireEvent.keyDown(document, { key: ",", ctrlKey: true });
    expect(router.pathname).toBe("/app");
  });
});

describe("workspace initials", () => {
  it.each([
    ["Acme Works", "AW"],
    ["beta", "B"],
    ["  Three word name ", "TW"],
    ["\u200fشخصی\u200f", "ش"],
    ["(R&D) Lab", "RL"],
    ["", ""],
  ])("%j gives %j", (name, want) => expect(workspaceInitials(name)).toBe(want));
});

describe("rail links", () => {
  it("carry the classes the kit's merge gives, current and not", () => {
    const base = "press flex size-10 items-center justify-center rounded-rail text-[20px] text-soft hover:bg-hover hover:text-fg";
    expect(railLinkClass(false)).toBe(cn(base));
    expect(railLinkClass(true)).toBe(cn(base, "bg-card text-fg shadow-quiet"));
  });
});

// The workspaces and recordings the frame's sidebar and top bar show.
const ACME = "0190a6c2-4b1e-7000-8000-00000000ac01";
const BETA = "0190a6c2-4b1e-7000-8000-00000000be01";
const rowId = (n: number) => `0190a6c2-4b1e-7000-8000-${String(n).padStart(12, "0")}`;
function recordingRows(count: number, organizationId: string | null, from = 1) {
  return Array.from({ length: count }, (_, i) => ({
    id: rowId(from + i),
    title: `${organizationId === null ? "Mine" : "Team"} ${from + i}`,
    kind: "meeting" as const,
    status: "ready" as const,
    recordedAt: new Date(Date.UTC(2026, 0, 5) - i * 60_000),
    durationMs: 60_000,
    organizationId,
    placeName: null,
    place: null,
    fresh: false,
  }));
}
const sidebar = () => screen.getByRole("complementary", { name: named("Recordings and folders") });
const listed = () => Array.from(sidebar().querySelectorAll("[data-recent-recordings] a")).map((a) => textOf(a));
const listInputs = () => calls("recordings.list").map((r) => r.input as { organizationId: string | null; limit: number; cursor: string | null });

describe("workspaces", () => {
  beforeEach(() => {
    fake.state.workspaces = [
      { organizationId: null, name: "Personal", role: null, seat: false, active: true },
      { organizationId: ACME, name: "Acme Works", role: "member", seat: true, active: false },
      { organizationId: BETA, name: "Beta", role: "owner", seat: true, active: false },
    ];
    fake.state.recordingRows = [...recordingRows(2, null, 1), ...recordingRows(3, ACME, 101)];
  });
  const switcher = (name: string) => screen.getByRole("button", { name: named(`Workspace: ${name}. Switch workspace`) });
  const pick = async (from: string, to: string) => {
    fireEvent.click(await screen.findByRole("button", { name: named(`Workspace: ${from}. Switch workspace`) }));
    const menu = await screen.findByRole("dialog", { name: named("Workspaces") });
    fireEvent.click(within(menu).getByRole("button", { name: new RegExp(to) }));
  };

  it("lists the recordings of the active workspace, and a pick switches at once, tells the service and lists its recordings", async () => {
    fake.state.workspaces[0]!.active = false;
    fake.state.workspaces[1]!.active = true;
    fake.state.recordingRows.push(...recordingRows(1, BETA, 201));
    mount({ path: "/app/calendar" });
    await waitFor(() => expect(listed()).toEqual(["Team 101", "Team 102", "Team 103"]));
    // read once, for the active workspace (an earlier test's late request may be logged too)
    expect(listInputs().filter((i) => i.organizationId !== null)).toEqual([{ organizationId: ACME, limit: 20, cursor: null }]);
    await pick("Acme Works", "Personal");
    expect(switcher("Personal")).toBeTruthy();
    await waitFor(() => expect(listed()).toEqual(["Mine 1", "Mine 2"]));
    await waitFor(() => expect(calls("workspaces.setActive").map((r) => r.input)).toEqual([{ organizationId: null }]));
    expect(fake.state.workspaces.map((w) => w.active)).toEqual([true, false, false]);
    // the service's mark is read again once it took the pick
    await waitFor(() => expect(calls("workspaces.list")).toHaveLength(2));
    await pick("Personal", "Beta");
    await waitFor(() => expect(listed()).toEqual(["Team 201"]));
    // a workspace shown again reads its recordings afresh
    fake.state.recordingRows.unshift(...recordingRows(1, ACME, 100));
    await pick("Beta", "Acme Works");
    await waitFor(() => expect(listed()).toEqual(["Team 100", "Team 101", "Team 102", "Team 103"]));
    expect(toastIds()).not.toContain("workspace-switch");
    expect(fake.problems).toEqual([]);
  });

  it.each([
    ["refused", { answer: { error: "forbidden", message: "Only members can do that" } }, "Only members can do that"],
    ["failed", { status: 500, body: "down" }, "Couldn't reach the server"],
  ])("a %s switch puts the previous workspace back and says why", async (_, step, reason) => {
    mount();
    await waitFor(() => expect(listed()).toEqual(["Mine 1", "Mine 2"]));
    fake.script("workspaces.setActive", step);
    await pick("Personal", "Acme Works");
    expect(switcher("Acme Works")).toBeTruthy();
    await waitFor(() => expect(switcher("Personal")).toBeTruthy());
    const toast = currentToasts().find((t) => t.id === "workspace-switch");
    expect([toast?.title, toast?.body].map((x) => x?.replace(/\u00a0/g, " "))).toEqual(["Couldn't switch workspace", reason]);
    await waitFor(() => expect(listed()).toEqual(["Mine 1", "Mine 2"]));
  });

  it("keeps the second of two quick picks when the first fails, without a toast, telling the service in order", async () => {
    mount();
    await waitFor(() => expect(listed()).toEqual(["Mine 1", "Mine 2"]));
    fake.script("workspaces.setActive", { delayMs: 300, answer: { error: "forbidden" } });
    await pick("Personal", "Acme Works");
    await pick("Acme Works", "Beta");
    await waitFor(() => expect(calls("workspaces.setActive")).toHaveLength(2));
    expect(calls("workspaces.setActive").map((r) => r.input)).toEqual([{ organizationId: ACME }, { organizationId: BETA }]);
    await waitFor(() => expect(fake.state.workspaces.find((w) => w.active)?.name).toBe("Beta"));
    expect(switcher("Beta")).toBeTruthy();
    expect(toastIds()).not.toContain("workspace-switch");
  });
});

describe("recent recordings", () => {
  beforeEach(() => {
    fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
    fake.state.recordingRows = [];
  });

  it("shows 20 at first and 20 more with each Show more, until there are no more", async () => {
    fake.state.recordingRows = recordingRows(45, null);
    mount({ path: "/app/calendar" });
    await waitFor(() => expect(listed()).toHaveLength(20));
    fireEvent.click(within(sidebar()).getByRole("button", { name: named("Show more") }));
    await waitFor(() => expect(listed()).toHaveLength(40));
    fireEvent.click(within(sidebar()).getByRole("button", { name: named("Show more") }));
    await waitFor(() => expect(listed()).toHaveLength(45));
    expect(listed()[44]).toBe("Mine 45");
    expect(within(sidebar()).queryByRole("button", { name: named("Show more") })).toBeNull();
    expect(listInputs().map((i) => [i.limit, i.cursor])).toEqual([[20, null], [20, "20"], [20, "40"]]);
  });

  it.each([
    ["refused", { answer: { error: "unavailable" } }],
    ["failed", { status: 500, body: "down" }],
  ])("a %s load says the recordings couldn't load, not that there are none, and Try again loads them", async (_, step) => {
    fake.state.recordingRows = recordingRows(2, null);
    fake.script("recordings.list", step);
    mount();
    await within(sidebar()).findByText(named("Couldn't load your recordings."));
    expect(textOf(sidebar())).not.toContain("No recordings yet");
    fireEvent.click(within(sidebar()).getByRole("button", { name: named("Try again") }));
    await waitFor(() => expect(listed()).toEqual(["Mine 1", "Mine 2"]));
    expect(textOf(sidebar())).not.toContain("Couldn't load");
  });

  it("keeps what it shows when Show more fails, and Try again asks for the same page", async () => {
    fake.state.recordingRows = recordingRows(25, null);
    mount({ path: "/app/calendar" });
    await waitFor(() => expect(listed()).toHaveLength(20));
    fake.script("recordings.list", { status: 500, body: "down" });
    fireEvent.click(within(sidebar()).getByRole("button", { name: named("Show more") }));
    await within(sidebar()).findByText(named("Couldn't load your recordings."));
    expect(listed()).toHaveLength(20);
    fireEvent.click(within(sidebar()).getByRole("button", { name: named("Try again") }));
    await waitFor(() => expect(listed()).toHaveLength(25));
    expect(listInputs().map((i) => i.cursor)).toEqual([null, "20", "20"]);
  });

  it("says there are none yet when the workspace has none", async () => {
    mount();
    await within(sidebar()).findByText(named("No recordings yet. They'll gather here as you record."));
  });
});

function liveRecording(title: string, seconds: number): LiveAdapter {
  return { useActive: () => true, useSeconds: () => seconds, useInfo: () => ({ title }) as never, beforeSignOut: async () => 0 };
}

describe("now", () => {
  it("leads back to the recording under way from another screen, with its title and time", async () => {
    mount({ path: "/app/calendar", extra: { live: liveRecording("Standup", 75) } });
    const now = within(sidebar()).getByRole("region", { name: named("Now") });
    const link = within(now).getByRole("link");
    expect(textOf(link)).toBe("Standup1:15");
    expect(link.getAttribute("aria-current")).toBeNull();
    fireEvent.click(link);
    expect(router.pathname).toBe("/app/record");
    expect(within(sidebar()).getByRole("link", { name: /Standup/ }).getAttribute("aria-current")).toBe("page");
  });

  it("is not there while nothing records", () => {
    mount({ path: "/app/calendar", extra: { live: { useActive: () => false } } });
    expect(within(sidebar()).queryByRole("region", { name: named("Now") })).toBeNull();
  });
});

describe("breadcrumb", () => {
  const PARENT = "0190a6c2-4b1e-7000-8000-0000000f0001";
  const CHILD = "0190a6c2-4b1e-7000-8000-0000000f0002";
  beforeEach(() => {
    fake.state.workspaces = [{ organizationId: null, name: "Personal", role: null, seat: false, active: true }];
    fake.state.recordingRows = recordingRows(2, null);
    const folder = (id: string, name: string, parentId: string | null) => ({
      id,
      organizationId: null,
      parentId,
      name,
      icon: null,
      color: null,
      description: "",
      rules: [],
      count: 0,
      createdAt: new Date(),
      updatedAt: new Date(),
    });
    fake.state.folders = [folder(PARENT, "Clients", null), folder(CHILD, "Northwind", PARENT)];
  });
  const crumbs = () => {
    const nav = screen.getByRole("navigation", { name: named("Breadcrumb") });
    return Array.from(nav.querySelectorAll("li:not([aria-hidden])")).map((li) => {
      const a = li.querySelector("a");
      return a ? `${textOf(a)} -> ${a.getAttribute("href")}` : textOf(li);
    });
  };

  it.each([
    ["/app/record", ["Recordings -> /app/recordings", "Standup"]],
    [`/app/recordings/${rowId(2)}`, ["Recordings -> /app/recordings", "Mine 2"]],
    [`/app/folders/${CHILD}`, ["Recordings -> /app/recordings", `Clients -> /app/folders/${PARENT}`, "Northwind"]],
    [`/app/folders/${PARENT}`, ["Recordings -> /app/recordings", "Clients"]],
    ["/app/chats/0190a6c2-4b1e-7000-8000-0000000c0001", ["Chats -> /app/chats"]],
    ["/app/calendar", []],
  ])("at %s shows %j", async (path, want) => {
    mount({ path, extra: { live: liveRecording("Standup", 3) } });
    await waitFor(() => expect(crumbs()).toEqual(want));
    // a recording's title comes from what is already read: the breadcrumb asks for nothing more
    // (the recording page itself reads its own recording)
    const own = path.startsWith("/app/recordings/") ? path.slice("/app/recordings/".length) : null;
    expect(calls("recordings.get").filter((c) => (c.input as { id: string }).id !== own)).toEqual([]);
    expect(fake.problems).toEqual([]);
  });

  it("marks the current title, separated from the links by a slash", async () => {
    mount({ path: `/app/folders/${CHILD}` });
    const nav = screen.getByRole("navigation", { name: named("Breadcrumb") });
    await waitFor(() => expect(textOf(nav)).toBe("Recordings/Clients/Northwind"));
    expect(textOf(nav.querySelector("[aria-current=page]"))).toBe("Northwind");
  });
});

describe("hidden sidebar", () => {
  it("keeps a way to start a recording in the top bar", async () => {
    mount();
    fireEvent.click(within(sidebar()).getByRole("button", { name: named("Hide sidebar") }));
    expect(screen.queryByRole("complementary")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: named("New recording") }));
    const dialog = await screen.findByRole("alertdialog");
    expect(textOf(dialog)).toContain("Start recording?");
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: named("Show sidebar") }));
    expect(sidebar()).toBeTruthy();
  });
});
