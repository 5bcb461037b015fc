// @vitest-environment happy-dom
// The main window's notice card and required-update gate, driven by the bridge's events and
// answers over a fake transport.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import {
  AppPlatform,
  RequiredUpdateGate,
  UpdateToasts,
  createLiveRunner,
  setLanguage,
  type NoticeHost,
  type PlatformAdapter,
  type UploadOutcome,
} from "@zuvo/app";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBridge } from "../src/bridge";
import { bridgeRecorder } from "../src/shell/adapter";
import { DesktopNotices, createNoticeHost } from "../src/shell/notices";
import { UploadStateQueue } from "../src/upload";
import { FakeTransport } from "./fake-transport";

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const UPDATE = { version: "2.0.0", notes: "Faster uploads.", required: false };
const REQUIRED = { version: "2.0.0", notes: null, required: true };
const STATUS = { dir: "/rec/a", recordingId: "r", startedAtMs: 1, source: "mic" };

let fake: FakeTransport;
let pushed: string[];

function platform(): PlatformAdapter {
  return {
    Link: ({ href, ...rest }) => <a href={href} {...rest} />,
    usePathname: () => "/app",
    useRouter: () => ({
      pathname: "/app",
      push: (p: string) => void pushed.push(p),
      replace: () => {},
      back: () => {},
      forward: () => {},
      canGoBack: false,
      canGoForward: false,
    }),
    useTheme: () => ({ theme: "system", resolvedTheme: "light", setTheme: () => {} }),
    reportError: vi.fn(),
  };
}

interface Mount {
  shell?: boolean;
  ua?: string;
  website?: string;
  which?: "toasts" | "gate" | "both";
  outcomes?: Array<(o: UploadOutcome) => void>;
}

async function mount(o: Mount = {}) {
  const bridge = createBridge(fake);
  const inShell = () => o.shell ?? true;
  // Saved and stopped notices hear of a stop through the live runner, as in the page.
  const live = createLiveRunner({ recorder: bridgeRecorder(bridge), productName: "Zuvo", inShell, client: null, queue: new UploadStateQueue({ bridge, storage: null }), sendWaiting: () => undefined });
  void live.ensureRecorderEvents();
  const options = {
    bridge,
    inShell,
    website: o.website ?? "https://zuvo.example",
    userAgent: () => o.ua ?? LINUX_UA,
    onRecordingStopped: live.onRecordingStopped,
  };
  const host: NoticeHost = { ...createNoticeHost(options) };
  if (o.outcomes) {
    const listeners = o.outcomes;
    host.onUploadOutcome = (h) => {
      listeners.push(h);
      return () => void listeners.splice(listeners.indexOf(h), 1);
    };
  }
  const which = o.which ?? "both";
  const view = render(
    <AppPlatform value={platform()}>
      <div data-testid="app">
        <button>Inside the app</button>
      </div>
      {which === "both" ? (
        <DesktopNotices {...options} />
      ) : which === "gate" ? (
        <RequiredUpdateGate host={host} />
      ) : (
        <UpdateToasts host={host} />
      )}
    </AppPlatform>,
  );
  await settle();
  return view;
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function emit(event: string, payload: unknown = null) {
  await act(async () => fake.emit(event, payload));
  await settle();
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const card = () => document.querySelector("[data-notices] [data-notice]");
const cardText = () => card()?.textContent?.replace(/\u00a0/g, " ") ?? "";
const gate = () => document.querySelector("[data-required-update]");
const calls = (command: string) => fake.calls.filter((c) => c.command === command);

beforeEach(() => {
  fake = new FakeTransport();
  pushed = [];
  document.documentElement.setAttribute("data-reduced-motion", "true");
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-reduced-motion");
  setLanguage("en");
});

describe("notice card", () => {
  it("offers a ready update found at start, installs it, and after a refusal offers the download page", async () => {
    fake.answers.set("update_status", UPDATE);
    fake.failures.set("update_install", "No update is ready.");
    await mount({ which: "toasts" });
    expect(card()?.getAttribute("data-notice")).toBe("update-2.0.0");
    expect(cardText()).toContain("Zuvo 2.0.0 is ready");
    expect(cardText()).toContain("Faster uploads.");
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    await settle();
    expect(calls("update_install")).toHaveLength(1);
    expect(cardText()).toContain("The update didn't install");
    expect(cardText()).toContain("No update is ready.");
    fireEvent.click(screen.getByRole("button", { name: "Download from zuvo.example" }));
    await settle();
    expect(calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://zuvo.example/download" }]);
    // Closed by the user; nothing else removes it.
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(card()).toBeNull();
  });

  it("follows the recorder for the install button and hides the close button of a required update", async () => {
    await mount({ which: "toasts" });
    expect(card()).toBeNull();
    await emit("recorder:started", STATUS);
    await emit("update:ready", { ...REQUIRED, notes: "n" });
    expect(cardText()).toContain("Update required: Zuvo 2.0.0");
    expect(cardText()).toContain("It installs after this recording: updating restarts the app.");
    const install = screen.getByRole("button", { name: "Restart to update" }) as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    await emit("recorder:stopped", { dir: "/rec/a", durationMs: 1000, pieces: [{}], error: null });
    // The stop makes its own notice; a new update replaces it and can be installed now.
    await emit("update:ready", { version: "2.0.1", notes: null, required: false });
    expect(card()?.getAttribute("data-notice")).toBe("update-2.0.1");
    expect(cardText()).toContain("Restart to update.");
    expect((screen.getByRole("button", { name: "Restart to update" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["one piece, singular", { durationMs: 3_723_999, pieces: [{}] }, "01:02:03 in 1 piece, encrypted on this computer."],
    ["no pieces, plural", { durationMs: 0, pieces: [] }, "00:00:00 in 0 pieces, encrypted on this computer."],
    ["hours past 99", { durationMs: 360_005_000, pieces: [{}, {}] }, "100:00:05 in 2 pieces, encrypted on this computer."],
  ])("a saved recording: %s", async (_name, summary, text) => {
    await mount({ which: "toasts" });
    await emit("recorder:stopped", { dir: "/rec/b", error: null, ...summary });
    expect(cardText()).toContain("Saved");
    expect(cardText()).toContain(text);
    fireEvent.click(screen.getByRole("button", { name: "Show folder" }));
    await settle();
    expect(calls("plugin:opener|reveal_item_in_dir").map((c) => c.args)).toEqual([{ paths: ["/rec/b"] }]);
  });

  it("names the file manager Finder only on a Mac", async () => {
    await mount({ which: "toasts", ua: MAC_UA });
    await emit("recorder:stopped", { dir: "/rec/b", durationMs: 1, pieces: [], error: null });
    expect(screen.getByRole("button", { name: "Show in Finder" })).toBeTruthy();
  });

  it("tells of a lost side while the run goes on, drops the card when the side is back, and says stopped only for a run that ended", async () => {
    await mount({ which: "toasts" });
    await emit("recorder:started", STATUS);
    await emit("update:ready", UPDATE);
    for (const status of [
      { kind: "channelReady", channel: "mic", device: null },
      { kind: "ended", error: null },
    ]) {
      await emit("recorder:status", status);
      expect(card()?.getAttribute("data-notice")).toBe("update-2.0.0");
    }
    // The capture keeps trying: the card tells so, in words, never with the recorder's code.
    await emit("recorder:status", { kind: "channelFailed", channel: "mic", error: "mic_open_failed" });
    expect(cardText()).toContain("The microphone was lost");
    expect(cardText()).toContain("Zuvo keeps trying.");
    expect(cardText()).not.toContain("Recording stopped");
    expect(cardText()).not.toContain("mic_open_failed");
    await emit("recorder:status", { kind: "channelFailed", channel: "system", error: "The system sound went away." });
    expect(cardText()).toContain("The microphone and the computer's sound were lost");
    await emit("recorder:status", { kind: "channelReady", channel: "mic", device: "Mic" });
    expect(cardText()).toContain("The computer's sound was lost");
    await emit("recorder:status", { kind: "channelReady", channel: "system", device: null });
    expect(card()).toBeNull();

    // A side lost again, then the run ends: the lost card goes with the run.
    await emit("recorder:status", { kind: "channelFailed", channel: "system", error: "x" });
    expect(cardText()).toContain("The computer's sound was lost");
    await emit("recorder:stopped", { dir: "/rec/c", durationMs: 5, pieces: [], error: "The disk is full." });
    expect(cardText()).toContain("Recording stopped");
    expect(cardText()).toContain("The disk is full.");
    // A side coming back later leaves another card alone.
    await emit("recorder:status", { kind: "channelReady", channel: "system", device: null });
    expect(cardText()).toContain("The disk is full.");
  });

  it("tells of a lost side in Persian when the page is in Persian", async () => {
    await mount({ which: "toasts" });
    act(() => setLanguage("fa"));
    await emit("recorder:status", { kind: "channelFailed", channel: "mic", error: "mic_open_failed" });
    const fa = card()!.firstElementChild!;
    expect(fa.getAttribute("lang")).toBe("fa");
    expect(fa.getAttribute("dir")).toBe("rtl");
    expect(fa.textContent).toContain("میکروفون قطع شد");
  });

  it("shows the folder's path when no file manager opens it", async () => {
    await mount({ which: "toasts" });
    fake.failures.set("plugin:opener|reveal_item_in_dir", "Failed to launch the default handler");
    await emit("recorder:stopped", { dir: "/rec/d", durationMs: 1, pieces: [{}], error: null });
    fireEvent.click(screen.getByRole("button", { name: "Show folder" }));
    await settle();
    expect(cardText()).toContain("Saved");
    expect(cardText()).toContain("No file manager opened.");
    const folder = card()?.querySelector("[data-folder]");
    expect(folder?.textContent).toBe("/rec/d");
    expect(folder?.className).toContain("select-text");
  });

  it("tells an upload once per recording without minutes, and opens an uploaded recording", async () => {
    const outcomes: Array<(o: UploadOutcome) => void> = [];
    await mount({ which: "toasts", outcomes });
    const outcome = async (o: UploadOutcome) => {
      await act(async () => outcomes.forEach((h) => h(o)));
    };
    await outcome({ id: "r1", result: "no_minutes" });
    expect(cardText()).toContain("No minutes left this month");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await outcome({ id: "r1", result: "no_minutes" });
    expect(card()).toBeNull();
    await outcome({ id: "r1", result: "incomplete" });
    expect(card()).toBeNull();
    await outcome({ id: "r2", result: "no_minutes" });
    expect(cardText()).toContain("No minutes left this month");

    await outcome({ id: "r 3", result: "uploaded" });
    expect(cardText()).toContain("Uploaded");
    expect(cardText()).toContain("They show in the recording when they're ready.");
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(card()).toBeNull();
    expect(pushed).toEqual(["/app/recordings/r 3"]);

    // Persian: the card's language and direction follow the interface language.
    act(() => setLanguage("fa"));
    await outcome({ id: "r4", result: "uploaded" });
    const fa = card()!.firstElementChild!;
    expect(fa.getAttribute("lang")).toBe("fa");
    expect(fa.getAttribute("dir")).toBe("rtl");
    expect(fa.textContent).toContain("بارگذاری شد");
  });

  it.each([
    ["fades a replaced card out", "false", 1],
    ["drops it at once under reduced motion", "true", 0],
  ])("%s", async (_name, reduced, leaving) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      document.documentElement.setAttribute("data-reduced-motion", reduced);
      await mount({ which: "toasts" });
      await emit("update:ready", UPDATE);
      await emit("update:ready", { ...UPDATE, version: "2.0.1" });
      const old = () => document.querySelectorAll("[data-notices] > [aria-hidden=true]");
      expect(old()).toHaveLength(leaving);
      expect(old()[0]?.textContent ?? "").toContain(leaving ? "Zuvo 2.0.0 is ready" : "");
      await act(async () => vi.advanceTimersByTime(180));
      expect(old()).toHaveLength(0);
      expect(card()?.getAttribute("data-notice")).toBe("update-2.0.1");
    } finally {
      vi.useRealTimers();
    }
  });

  it("lifts the toast stack above the card while one shows", async () => {
    await mount({ which: "toasts" });
    const offset = () => document.documentElement.style.getPropertyValue("--zuvo-notice-offset");
    expect(offset()).toBe("");
    await emit("update:ready", UPDATE);
    const region = document.querySelector("[data-notices]") as HTMLElement;
    expect(region.getAttribute("aria-live")).toBe("polite");
    vi.spyOn(region, "getBoundingClientRect").mockReturnValue({ height: 120 } as DOMRect);
    await emit("update:ready", { ...UPDATE, version: "2.0.1" });
    expect(offset()).toBe("calc(120px + 0.25rem + 10px)");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(offset()).toBe("");
  });

  it("does nothing outside the desktop shell and drops its listeners when it goes", async () => {
    fake.answers.set("update_status", REQUIRED);
    const outside = await mount({ shell: false });
    expect(fake.calls).toEqual([]);
    expect(card() ?? gate()).toBeNull();
    outside.unmount();

    const inside = await mount();
    expect(fake.listening().length).toBeGreaterThan(0);
    inside.unmount();
    await settle();
    // What stays is the live runner's own grouped listener, which lives as long as the page.
    expect(fake.listening().filter((e) => fake.listeners.get(e)!.size !== 1 || !e.startsWith("recorder:") && !e.startsWith("ui:"))).toEqual([]);
  });
});

describe("required-update gate", () => {
  const inert = () => [...document.body.children].map((c) => c.hasAttribute("inert"));

  it("blocks the window, installs, and after a failure offers the download page; the rest comes back when a recording starts", async () => {
    const install = deferred<unknown>();
    fake.answers.set("update_status", REQUIRED);
    fake.answers.set("recording_status", null);
    fake.answers.set("update_install", () => install.promise);
    // A sibling of the page root that was inert before stays inert afterwards.
    const already = document.createElement("div");
    already.setAttribute("inert", "");
    document.body.append(already);
    await mount({ which: "gate" });

    const g = gate()!;
    expect(g.parentElement).toBe(document.body);
    expect(g.getAttribute("role")).toBe("alertdialog");
    expect(g.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(g.getAttribute("aria-labelledby")!)?.textContent).toBe("Update Zuvo to keep using it");
    expect(g.textContent).toContain("Zuvo 2.0.0 is downloaded");
    expect(g.querySelector("[data-drag-region]")).not.toBeNull();
    expect([...document.body.children].filter((c) => c !== g).every((c) => c.hasAttribute("inert"))).toBe(true);
    const button = screen.getByRole("button", { name: "Restart to update" }) as HTMLButtonElement;
    expect(document.activeElement).toBe(button);

    fireEvent.click(button);
    await settle();
    expect(button.textContent).toBe("Updating…");
    expect(button.disabled).toBe(true);
    await act(async () => install.reject("Finish the recording first; the update restarts the app."));
    await settle();
    expect(g.textContent).toContain("The update didn't install");
    expect(g.textContent).toContain("Download Zuvo again from zuvo.example and open it. Your recordings stay as they are.");
    expect(g.querySelector("[data-install-error]")?.textContent).toBe("Finish the recording first; the update restarts the app.");
    const download = screen.getByRole("button", { name: "Download from zuvo.example" });
    expect(document.activeElement).toBe(download);
    fireEvent.click(download);
    await settle();
    expect(calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://zuvo.example/download" }]);
    expect(calls("update_install")).toHaveLength(1);

    await emit("recorder:started", STATUS);
    expect(gate()).toBeNull();
    expect(already.hasAttribute("inert")).toBe(true);
    expect(inert().filter(Boolean)).toHaveLength(1);
  });

  it("offers the install again instead of a download page when the build names no website", async () => {
    fake.answers.set("update_status", REQUIRED);
    fake.answers.set("recording_status", null);
    fake.failures.set("update_install", "cannot replace /usr/bin/zuvo: Permission denied");
    await mount({ website: "" });
    fireEvent.click(screen.getAllByRole("button", { name: "Restart to update" }).at(-1)!);
    await settle();
    const g = gate()!;
    expect(g.querySelector("[data-install-error]")?.textContent).toBe("cannot replace /usr/bin/zuvo: Permission denied");
    expect(g.textContent).not.toContain("Download");
    fireEvent.click(g.querySelector("button")!);
    await settle();
    expect(calls("update_install")).toHaveLength(2);
    expect(calls("plugin:opener|open_url")).toEqual([]);
    // The notice card behind it (inert) shows the failure without a download button.
    fireEvent.click(card()!.querySelector("button:not([aria-label])")!);
    await settle();
    expect(cardText()).toContain("The update didn't install");
    expect(cardText()).not.toContain("Download");
  });

  it("keeps an event's truth over a start-up read that answers after it", async () => {
    const status = deferred<unknown>();
    const recording = deferred<unknown>();
    fake.answers.set("update_status", () => status.promise);
    fake.answers.set("recording_status", () => recording.promise);
    await mount({ which: "gate" });
    await emit("update:ready", REQUIRED);
    expect(gate()).toBeNull(); // a recording is assumed until the status answers
    await emit("recorder:stopped", { dir: "/rec/a", durationMs: 1, pieces: [], error: null });
    expect(gate()).not.toBeNull();
    await act(async () => {
      status.resolve(null);
      recording.resolve(STATUS);
    });
    await settle();
    expect(gate()).not.toBeNull();
  });

  it.each([
    ["a required update found at start waits for the recording status", REQUIRED, null, true],
    ["a failed recording status counts as not recording", REQUIRED, "fail", true],
    ["a recording at start holds the gate back", REQUIRED, STATUS, false],
    ["an update that is not required never blocks", UPDATE, null, false],
  ])("%s", async (_name, update, recording, shown) => {
    fake.answers.set("update_status", update);
    if (recording === "fail") fake.failures.set("recording_status", "no");
    else fake.answers.set("recording_status", recording);
    await mount({ which: "gate" });
    expect(gate() !== null).toBe(shown);
  });

  it("waits for the end of a recording that runs when a required update arrives", async () => {
    fake.answers.set("recording_status", STATUS);
    await mount({ which: "gate" });
    await emit("update:ready", REQUIRED);
    expect(gate()).toBeNull();
    await emit("recorder:stopped", { dir: "/rec/a", durationMs: 1, pieces: [], error: null });
    expect(gate()).not.toBeNull();
  });
});
